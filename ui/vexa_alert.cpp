/*
 * Builds a modal dialog from an AlertRequest and turns the way it was closed into a button index.
 * Each button stores its index in answer_ and ends the dialog; runModal() waits in exec() and then
 * reads that answer.
 */
#include "ui/vexa_alert.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/vexa_button.h"
#include "ui/vexa_design.h"

namespace vexa {
namespace {

constexpr int kWidth = 380;
constexpr int kInset = 24;

}  // namespace

VexaAlert::VexaAlert(const AlertRequest& request, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Vexa");
  setModal(true);
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kInset, kInset, kInset, 20);
  column->setSpacing(8);
  // 380 - 2 * 24 = 332, the width at which the texts wrap.
  qreal textWidth = kWidth - 2 * kInset;
  column->addWidget(VexaType::wrappingLabel(VexaType::headline(QString::fromStdString(request.message), 17), textWidth)
                        .release());
  column->addWidget(
      VexaType::wrappingLabel(VexaType::body(QString::fromStdString(request.informativeText), 13), textWidth)
          .release());
  column->addSpacing(14);
  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  row->addStretch(1);
  // The default answer sits last in the row, where the eye ends.
  for (int i = static_cast<int>(request.buttons.size()) - 1; i >= 0; --i) {
    auto style = i == 0 ? VexaButton::Style::primary : VexaButton::Style::ghost;
    auto* button = new VexaButton(QString::fromStdString(request.buttons[static_cast<size_t>(i)]), style,
                                  std::nullopt, 32, this);
    // The index is captured by value, since the loop variable is gone by the time of a click.
    button->onClick = [this, i] {
      answer_ = i;
      done(QDialog::Accepted);
    };
    row->addWidget(button);
    // The loop runs backwards, so inserting at the front restores the request's order.
    buttons_.insert(buttons_.begin(), button);
  }
  column->addLayout(row);
}

void VexaAlert::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), VexaUI::background());
  painter.setPen(VexaUI::border());
  // A one-pixel outline reaches past the rectangle's right and bottom, hence the -1.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool QtAlertPresenter::canPresent() { return QGuiApplication::platformName() != "offscreen"; }

int QtAlertPresenter::runModal(const AlertRequest& alert) {
  VexaAlert dialog(alert);
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
  // Blocks until the dialog closes. With two buttons, closing it without a click returns 1.
  dialog.exec();
  // Closing the window some other way is no choice of the first button.
  return dialog.answer() >= 0 ? dialog.answer() : static_cast<int>(alert.buttons.size()) - 1;
}

}  // namespace vexa
