#pragma once
// The status item as a system-tray icon with the status menu; the title is
// drawn into the icon, since a tray shows no text.
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

#include "app/app_delegate.h"

namespace vexa {

class TrayStatusItem : public StatusItem {
 public:
  // Nothing when the desktop offers no tray.
  static std::unique_ptr<StatusItem> create();

  void setTitle(const std::string& title) override;
  void setMenu(const std::vector<StatusMenuItem>& items, std::function<void(const std::string&)> perform) override;

  // The menu and the icon as the tray shows them, for drawing elsewhere.
  static std::unique_ptr<QMenu> buildMenu(const std::vector<StatusMenuItem>& items,
                                          std::function<void(const std::string&)> perform);
  static QImage drawTitle(const std::string& title, int size = 44);

 private:
  TrayStatusItem();

  QSystemTrayIcon tray_;
  std::unique_ptr<QMenu> menu_;
};

}  // namespace vexa
