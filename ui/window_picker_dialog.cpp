/*
 * Lets the user choose one window to record from a modeless list, and shows blocking warning
 * boxes. A present call closes any picker still open, asks the platform for its shareable content,
 * filters and orders the windows, and hands them to a new dialog. The dialog reports its result
 * through onEnding, which the picker turns into a picked or cancelled callback; failures before
 * the dialog exists go to failed instead.
 */
#include "ui/window_picker_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "platform/platform.h"

namespace vexa {

WindowPickerDialog::WindowPickerDialog(std::vector<platform::ShareableWindow> windows, QWidget* parent)
    : QDialog(parent), windows_(std::move(windows)), list_(new QListWidget(this)) {
  setWindowTitle(kTitle);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Pick the window to record:"), this));
  // Adds one row per window in the order of windows_, because selectedWindow() uses the row number
  // as an index; sorting or skipping rows here would return the wrong window. A missing or empty
  // title leaves just the application name.
  for (const auto& window : windows_) {
    QString application = window.owningApplication
                              ? QString::fromStdString(window.owningApplication->applicationName)
                              : QStringLiteral("Unknown application");
    QString title = QString::fromStdString(window.title.value_or(""));
    list_->addItem(title.isEmpty() ? application : application + QStringLiteral(" \u2014 ") + title);
  }
  if (list_->count() > 0) list_->setCurrentRow(0);
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(this);
  share_ = buttons->addButton(QStringLiteral("Share"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  share_->setDefault(true);
  // With no windows there is nothing to accept, so only Cancel stays usable.
  share_->setEnabled(list_->count() > 0);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QListWidget::itemActivated, this, [this] { accept(); });
  layout->addWidget(buttons);
  resize(480, 320);
}

void WindowPickerDialog::done(int result) {
  // Emptying onEnding before the call means a second done(), even one made from inside the
  // callback, reports nothing. It runs ahead of QDialog::done() so the selection can still be
  // read.
  if (auto ending = std::exchange(onEnding, nullptr)) ending(result);
  QDialog::done(result);
}

std::optional<platform::ShareableWindow> WindowPickerDialog::selectedWindow() const {
  int row = list_->currentRow();
  // The current row is -1 when nothing is selected.
  if (row < 0 || row >= static_cast<int>(windows_.size())) return std::nullopt;
  return windows_[static_cast<std::size_t>(row)];
}

std::vector<platform::ShareableWindow> WindowPickerDialog::offered(
    const platform::ShareableContent& content, const std::vector<std::string>& excludedApplicationIds) {
  std::vector<platform::ShareableWindow> out;
  for (const auto& window : content.windows) {
    // A window with no known owner can't match an excluded id, so it stays in the list.
    if (window.owningApplication &&
        std::find(excludedApplicationIds.begin(), excludedApplicationIds.end(),
                  window.owningApplication->bundleIdentifier) != excludedApplicationIds.end())
      continue;
    out.push_back(window);
  }
  // On-screen windows move to the front and each group keeps its order: A (off), B (on), C (off),
  // D (on) becomes B, D, A, C.
  std::stable_partition(out.begin(), out.end(), [](const platform::ShareableWindow& w) { return w.isOnScreen; });
  return out;
}

void QtWindowPicker::present(const std::vector<std::string>& excludedApplicationIds, Callbacks callbacks) {
  dismiss();
  if (!platform::isInstalled<platform::ScreenCapture>()) {
    if (callbacks.failed) callbacks.failed("no screen capture on this system");
    return;
  }
  auto content = platform::get<platform::ScreenCapture>()->shareableContent();
  if (!content) {
    if (callbacks.failed) callbacks.failed(content.error());
    return;
  }
  auto* dialog = new WindowPickerDialog(WindowPickerDialog::offered(*content, excludedApplicationIds));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Only the first ending counts; a dismissal silences the rest.
  dialog->onEnding = [dialog, callbacks = std::move(callbacks)](int result) {
    auto window = dialog->selectedWindow();
    // Accepting without a selected window counts as a cancellation.
    if (result == QDialog::Accepted && window) {
      if (callbacks.picked) callbacks.picked(*window);
    } else if (callbacks.cancelled) {
      callbacks.cancelled();
    }
  };
  dialog_ = dialog;
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

void QtWindowPicker::dismiss() {
  if (!dialog_) return;
  auto* dialog = dialog_.data();
  dialog_.clear();
  // Must come before close(), which ends a visible dialog through done() and would otherwise
  // report a cancellation.
  dialog->onEnding = nullptr;
  dialog->close();
}

void QtAlerts::showWarning(const std::string& message, const std::string& informative) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Vexa"), QString::fromStdString(message));
  box.setInformativeText(QString::fromStdString(informative));
  // Blocks in a nested event loop until the user closes the box.
  box.exec();
}

}  // namespace vexa
