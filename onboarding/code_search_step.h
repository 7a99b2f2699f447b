#pragma once
// The code-search onboarding page: the user picks folders to make
// searchable; "Next" hands them to the code index, one job after another.
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "onboarding/onboarding_step.h"

namespace vexa {

class CodeIndex;

class FolderPickerView : public QWidget {
 public:
  static constexpr int kBulletSpacing = 6;
  static constexpr int kGapBulletsToButton = 20;
  static constexpr int kGapButtonToList = 16;
  static constexpr int kListHeight = 140;
  static constexpr int kChooseHeight = 32;
  static constexpr int kEmptyLabelHeight = 20;

  // The folders the user picks, in the dialog's order; empty when cancelled.
  using Chooser = std::function<std::vector<std::string>(QWidget* parent)>;
  // Qt's own folder dialog.
  static std::vector<std::string> dialogChoice(QWidget* parent);

  explicit FolderPickerView(Chooser chooser, QWidget* parent = nullptr);

  const std::vector<std::string>& folders() const { return folders_; }
  void chooseFolders();
  // Removes every folder with this path.
  void removeFolder(const std::string& path);
  void reloadList();
  int bulletsHeight() const;
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return true; }

  VexaButton* chooseButton() const { return chooseButton_; }
  VexaType::WrappingLabel* emptyLabel() const { return emptyLabel_; }
  QScrollArea* listScroll() const { return listScroll_; }
  // The rows on screen: each one's shown text and its Remove button.
  std::vector<std::pair<QString, QWidget*>> rows() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  const Chooser chooser_;
  std::vector<std::string> folders_;
  std::vector<VexaType::WrappingLabel*> bullets_;
  VexaButton* chooseButton_;
  VexaType::WrappingLabel* emptyLabel_;
  QScrollArea* listScroll_;
  QWidget* listDoc_;
};

class CodeSearchStep final : public OnboardingStep {
 public:
  // The code index as the page uses it: start one folder's job, and whether
  // a job is still running.
  struct Indexer {
    std::function<std::pair<int32_t, std::string>(const std::string& path, const std::string& project)> indexFolder;
    std::function<bool()> indexing;
  };
  // The process's code index as the page uses it.
  static Indexer indexerOver(CodeIndex& index);

  // The folders go to `indexer`, picked through `chooser`.
  explicit CodeSearchStep(Indexer indexer, FolderPickerView::Chooser chooser = FolderPickerView::dialogChoice);
  std::optional<int> stepNumber() const override { return 3; }
  std::optional<StyledText> headline() const override;
  std::optional<StyledText> dek() const override;
  void onPrimary() override;

  FolderPickerView* picker() const { return picker_; }

  // Hands the folders to the index one at a time, off the main thread: the
  // index takes one job at a time and refuses a second while one runs.
  static void indexInTurn(std::vector<std::string> folders, Indexer index);

 protected:
  void build() override;

 private:
  const Indexer indexer_;
  const FolderPickerView::Chooser chooser_;
  FolderPickerView* picker_ = nullptr;
};

}  // namespace vexa
