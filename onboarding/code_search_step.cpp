/*
 * Lets the user collect folders and feeds them to the code index in the background.
 * FolderPickerView owns the list: choosing and removing change folders_, and reloadList then
 * rebuilds the row widgets from it. CodeSearchStep wraps the picker in an onboarding page and on
 * "Next" copies the folders into a detached thread, so the page moves on at once. That thread
 * talks to the index through the two functions of Indexer, starting a job and polling until it
 * ends before it offers the next folder.
 */
#include "onboarding/code_search_step.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/log.h"
#include "embedding/code_index_bridge.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// Paces both waits of the indexing thread: the retry after a busy answer and the check whether the
// started job has ended.
constexpr auto kIndexPoll = 200ms;
constexpr int kRowHeight = 22;
constexpr int kRowSpacing = 4;
constexpr int kListMargin = 2;

}  // namespace

// Qt's own dialog: the desktop's may not let several folders be chosen.
std::vector<std::string> FolderPickerView::dialogChoice(QWidget* parent) {
  QFileDialog dialog(parent, "Pick folders Vexa should index.");
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setLabelText(QFileDialog::Accept, "Add");
  // Directory mode selects a single folder, so the dialog's inner views are switched by hand. They
  // can be found as child widgets because the native dialog was turned off above.
  for (auto* view : dialog.findChildren<QAbstractItemView*>())
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  if (dialog.exec() != QDialog::Accepted) return {};
  std::vector<std::string> chosen;
  for (const QString& file : dialog.selectedFiles()) chosen.push_back(file.toStdString());
  return chosen;
}

namespace {

StyledText rowText(const QString& text) { return VexaType::body(text, 12, QFont::Normal, VexaUI::textPrimary()); }

// One picked folder: its path, elided in the middle to the room left beside
// its Remove button.
class FolderRow : public QWidget {
 public:
  FolderRow(const std::string& path, FolderPickerView& picker, QWidget* parent)
      : QWidget(parent), text_("\u2713  " + QString::fromStdString(path)) {
    label_ = new QLabel(this);
    StyledText style = rowText(text_);
    label_->setFont(style.font);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, style.colour);
    label_->setPalette(palette);
    remove_ = new QPushButton("Remove", this);
    remove_->setFlat(true);
    // The button carries the full path, since the label may show a shortened one; the click
    // handler reads it back from here.
    remove_->setObjectName(QString::fromStdString(path));
    remove_->setCursor(Qt::PointingHandCursor);
    StyledText removeStyle = VexaType::body("Remove", 11, QFont::Normal, VexaUI::textFaint());
    remove_->setFont(removeStyle.font);
    remove_->setStyleSheet(QString("QPushButton { border: none; background: transparent; color: %1; padding: 0; }")
                               .arg(removeStyle.colour.name(QColor::HexArgb)));
    // removeFolder rebuilds the list and so retires this very row while its button is still
    // sending the signal. That works because reloadList defers the deletion. The path is passed as
    // a fresh string, not as a reference into the vector being erased from.
    QObject::connect(remove_, &QPushButton::clicked, this, [&picker, this] {
      if (!remove_->objectName().isEmpty()) picker.removeFolder(remove_->objectName().toStdString());
    });
  }
  const QString& text() const { return text_; }
  QLabel* label() const { return label_; }
  QPushButton* removeButton() const { return remove_; }

 protected:
  // The button takes its natural width at the right edge and the label gets the rest less a gap of
  // 8: a row 300 wide with a button of 50 leaves 242. Eliding starts from text_, not from the
  // label's current text, so a wider row shows more of the path again.
  void resizeEvent(QResizeEvent*) override {
    int buttonWidth = remove_->sizeHint().width();
    remove_->setGeometry(width() - buttonWidth, 0, buttonWidth, height());
    int room = std::max(0, width() - buttonWidth - 8);
    label_->setGeometry(0, 0, room, height());
    label_->setText(QFontMetrics(label_->font()).elidedText(text_, Qt::ElideMiddle, room));
  }

 private:
  QString text_;
  QLabel* label_;
  QPushButton* remove_;
};

}  // namespace

FolderPickerView::FolderPickerView(Chooser chooser, QWidget* parent)
    : QWidget(parent),
      chooser_(std::move(chooser)),
      chooseButton_(new VexaButton("Choose folders\u2026", VexaButton::Style::ghost, std::nullopt, kChooseHeight, this)),
      emptyLabel_(new VexaType::WrappingLabel(
          VexaType::body("No folders picked yet. You can continue without picking any.", 12, QFont::Normal,
                         VexaUI::textSecondary()),
          Qt::AlignLeft, OnboardingStep::kPageWidth, this)),
      listScroll_(new QScrollArea(this)),
      listDoc_(new QWidget) {
  for (const char* bullet : {"Private \u2014 indexing happens on-device, nothing leaves your computer.",
                             "Faster + cheaper \u2014 the agent jumps to the right symbol instead of re-reading files.",
                             "Optional \u2014 skip for now and add folders later from Settings."})
    bullets_.push_back(new VexaType::WrappingLabel(
        VexaType::body(QString("\u2022  ") + bullet, 12.5, QFont::Normal, VexaUI::textSecondary()), Qt::AlignLeft,
        OnboardingStep::kPageWidth, this));
  chooseButton_->onClick = [picker = QPointer<FolderPickerView>(this)] {
    if (picker) picker->chooseFolders();
  };
  listScroll_->setFrameShape(QFrame::NoFrame);
  listScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The scroll area must not size the document itself, because reloadList sets its size from the
  // number of rows.
  listScroll_->setWidgetResizable(false);
  listScroll_->viewport()->setAutoFillBackground(false);
  listDoc_->setAutoFillBackground(false);
  // The document was made without a parent; from here the scroll area owns it.
  listScroll_->setWidget(listDoc_);
  reloadList();
}

// Measures at kPageWidth, not at the current width. If the labels report no height, it falls back
// on 18 per bullet: three bullets give 3 * 18 + 2 * 6 = 66.
int FolderPickerView::bulletsHeight() const {
  int height = 0;
  for (auto* bullet : bullets_) height += bullet->heightForWidth(OnboardingStep::kPageWidth);
  if (height > 0) return height + (int(bullets_.size()) - 1) * kBulletSpacing;
  int n = std::max<int>(1, int(bullets_.size()));
  return n * 18 + (n - 1) * kBulletSpacing;
}

// The same for every width, with the list's room counted even when no folder is picked, so the
// page keeps its height as folders come and go. With bullets of 66 it is 66 + 20 + 32 + 16 + 140 =
// 274.
int FolderPickerView::heightForWidth(int) const {
  return bulletsHeight() + kGapBulletsToButton + kChooseHeight + kGapButtonToList + kListHeight;
}

void FolderPickerView::resizeEvent(QResizeEvent*) {
  int w = width();
  int y = 0;
  for (auto* bullet : bullets_) {
    int h = bullet->heightForWidth(w);
    bullet->setGeometry(0, y, w, h);
    y += h + kBulletSpacing;
  }
  // Starts again from the measured height, as the loop leaves one bullet spacing too many after
  // the last bullet.
  y = bulletsHeight() + kGapBulletsToButton;
  int buttonWidth = chooseButton_->sizeHint().width() > 0 ? chooseButton_->sizeHint().width() : 160;
  chooseButton_->setGeometry(0, y, buttonWidth, kChooseHeight);
  int listTop = y + kChooseHeight + kGapButtonToList;
  listScroll_->setGeometry(0, listTop, w, kListHeight);
  emptyLabel_->setGeometry(0, listTop, w, kEmptyLabelHeight);
  // Row widths derive from the scroll area's width, so the rows are rebuilt after it changes.
  reloadList();
}

// Each folder is compared with the list as it grows, so a repeat within one choice is dropped as
// well as one from an earlier choice. The comparison is by exact text: "/src/a" and "/src/a/"
// count as two folders. A cancelled dialog adds nothing.
void FolderPickerView::chooseFolders() {
  auto chosen = chooser_(this);
  for (auto& folder : chosen)
    if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) folders_.push_back(folder);
  reloadList();
}

void FolderPickerView::removeFolder(const std::string& path) {
  std::erase(folders_, path);
  reloadList();
}

void FolderPickerView::reloadList() {
  // A row may be in the middle of its own click, so it is deleted later, not here. Taking away its
  // parent at once keeps rows() and the next reload from finding it among the document's children.
  for (auto* row : listDoc_->findChildren<FolderRow*>(Qt::FindDirectChildrenOnly)) {
    row->hide();
    row->deleteLater();
    row->setParent(nullptr);
  }
  int width = std::max(0, listScroll_->width() - 2 * kListMargin);
  int y = kListMargin;
  for (const auto& folder : folders_) {
    auto* row = new FolderRow(folder, *this, listDoc_);
    row->setGeometry(kListMargin, y, width, kRowHeight);
    // A child added to a parent that is already visible stays hidden until it is shown.
    row->show();
    y += kRowHeight + kRowSpacing;
  }
  // Each row takes 22 + 4 = 26, so five rows make 2 + 130 + 2 = 134 and fit the list height of
  // 140, while six make 160 and scroll.
  listDoc_->resize(listScroll_->width(), y + kListMargin);
  emptyLabel_->setVisible(folders_.empty());
  listScroll_->setVisible(!folders_.empty());
}

// Children come back in the order they were created, which is the order of folders_.
std::vector<std::pair<QString, QWidget*>> FolderPickerView::rows() const {
  std::vector<std::pair<QString, QWidget*>> out;
  for (auto* row : listDoc_->findChildren<FolderRow*>(Qt::FindDirectChildrenOnly))
    out.emplace_back(row->label()->text(), row->removeButton());
  return out;
}

// Both functions hold a reference to the index, and the indexing thread keeps copies of them, so
// the index must outlive that thread and not just the page.
CodeSearchStep::Indexer CodeSearchStep::indexerOver(CodeIndex& index) {
  return {[&index](const std::string& path, const std::string& project) { return index.indexFolder(path, project); },
          [&index] {
            auto status = index.status();
            // No status, no job entry or an entry that is not an object all count as idle, so the
            // indexing thread does not wait on them.
            if (!status) return false;
            auto job = status->find("background_indexing");
            return job != status->end() && job->is_object() && job->value("status", "") == "indexing";
          }};
}

CodeSearchStep::CodeSearchStep(Indexer indexer, FolderPickerView::Chooser chooser)
    : OnboardingStep("Next \u2014 Voice", true), indexer_(std::move(indexer)), chooser_(std::move(chooser)) {
  // Called here, after the members are set, because build() passes chooser_ on to the picker.
  build();
}

std::optional<StyledText> CodeSearchStep::headline() const {
  return VexaType::headline("Make your code searchable.", 34);
}

std::optional<StyledText> CodeSearchStep::dek() const {
  return VexaType::body(
      "Pick folders you want Vexa to index. Everything stays on this computer \u2014 embeddings run locally, "
      "nothing is uploaded.",
      13, QFont::Normal, VexaUI::textSecondary());
}

void CodeSearchStep::build() {
  PageView* page = view();
  picker_ = new FolderPickerView(chooser_, page);
  page->arrange = [this](int width) {
    int height = picker_->heightForWidth(width);
    picker_->setGeometry(0, 0, width, height);
    return height;
  };
}

void CodeSearchStep::onPrimary() {
  // The thread gets its own copies of the folders and the indexer, so the page may go away while
  // jobs still run.
  if (picker_ && !picker_->folders().empty()) indexInTurn(picker_->folders(), indexer_);
  if (auto host = this->host()) host->next();
}

void CodeSearchStep::indexInTurn(std::vector<std::string> folders, Indexer index) {
  std::thread([folders = std::move(folders), index = std::move(index)] {
    for (const auto& folder : folders) {
      std::string project = std::filesystem::path(folder).lexically_normal().filename().string();
      // A trailing slash survives normalising and leaves an empty file name: "/src/alpha/" has
      // none, but its parent path "/src/alpha" yields "alpha". For "/" the name stays empty.
      if (project.empty()) project = std::filesystem::path(folder).lexically_normal().parent_path().filename().string();
      for (;;) {
        // Only -2 repeats the loop with the same folder. Any other code but 0 is logged and gives
        // up on this folder alone, and 0 means the job has started and is waited for before the
        // next folder.
        auto [code, message] = index.indexFolder(folder, project);
        if (code == -2) {  // another job still runs: this folder waits its turn
          std::this_thread::sleep_for(kIndexPoll);
          continue;
        }
        if (code != 0) {
          Log::error("onboarding", "code index refused " + folder + ": " + message);
          break;
        }
        while (index.indexing()) std::this_thread::sleep_for(kIndexPoll);
        break;
      }
    }
  }).detach();
}

}  // namespace vexa
