/*
 * Shows the status item in the system tray: the title becomes a drawn icon and a tooltip, and the
 * list of menu items becomes a Qt menu whose entries report their action name to a callback.
 * Drawing and menu building are static and need no tray, only a running Qt application.
 */
#include "app/tray_status_item.h"

#include <QAction>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeySequence>
#include <QPainter>
#include <QPixmap>

namespace vexa {

TrayStatusItem::TrayStatusItem() = default;

std::unique_ptr<StatusItem> TrayStatusItem::create() {
  // The caller has to cope with null.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  // The constructor is private, out of reach of std::make_unique.
  auto item = std::unique_ptr<TrayStatusItem>(new TrayStatusItem());
  item->tray_.show();
  return item;
}

QImage TrayStatusItem::drawTitle(const std::string& title, int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels until it is filled.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setBold(true);
  QString text = QString::fromStdString(title);
  // The glyph alone fills the icon; marks beside it make the text smaller.
  int pixels = text.size() <= 1 ? size * 3 / 4 : size * 3 / (2 * static_cast<int>(text.size())) + 4;
  // At size 44, one character gets 33 pixels, three get 132 / 6 + 4 = 26 and five get 132 / 10 + 4
  // = 17. An empty title takes the first branch too, which avoids dividing by zero.
  font.setPixelSize(pixels);
  // A mark cut in half at the icon's edge would read as another symbol.
  while (pixels > 6 && QFontMetrics(font).horizontalAdvance(text) > size) font.setPixelSize(--pixels);
  // Set only now because the painter keeps a copy of the font, which would miss the shrinking
  // above.
  painter.setFont(font);
  painter.setPen(QColor(0x20, 0x20, 0x20));
  painter.drawText(image.rect(), Qt::AlignCenter, text);
  return image;
}

void TrayStatusItem::setTitle(const std::string& title) {
  tray_.setIcon(QIcon(QPixmap::fromImage(drawTitle(title))));
  tray_.setToolTip(QString::fromStdString(title));
}

std::unique_ptr<QMenu> TrayStatusItem::buildMenu(const std::vector<StatusMenuItem>& items,
                                                 std::function<void(const std::string&)> perform) {
  auto menu = std::make_unique<QMenu>();
  for (const auto& item : items) {
    // The other fields of a separator are ignored.
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromStdString(item.title));
    action->setEnabled(item.enabled);
    // Must precede setChecked, since only a checkable action can be checked.
    action->setCheckable(item.checkable);
    action->setChecked(item.checked);
    if (!item.keyEquivalent.empty())
      action->setShortcut(QKeySequence(QString::fromStdString("Ctrl+" + item.keyEquivalent)));
    // The name and callback are captured by copy, so the menu may outlive the item list. An item
    // with no action does nothing when chosen.
    if (!item.action.empty())
      QObject::connect(action, &QAction::triggered, [perform, name = item.action] { perform(name); });
  }
  return menu;
}

void TrayStatusItem::setMenu(const std::vector<StatusMenuItem>& items,
                             std::function<void(const std::string&)> perform) {
  auto menu = buildMenu(items, std::move(perform));
  // The tray does not take ownership of the menu; menu_ does. The tray is switched to the new one
  // before the old one is let go.
  tray_.setContextMenu(menu.get());
  // A rebuild may come from an action of the old menu, which must outlive it.
  if (auto old = std::exchange(menu_, std::move(menu))) old.release()->deleteLater();
}

}  // namespace vexa
