#pragma once
// The base of the onboarding pages: a page owns its content view and its
// footer buttons, answers the window's questions about its header, and
// drives the window through `OnboardingHost`.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "ui/vexa_button.h"
#include "ui/vexa_design.h"

namespace vexa {

// What a page may ask of the window that shows it.
class OnboardingHost {
 public:
  virtual ~OnboardingHost() = default;
  // The following page, or the end of the onboarding on the last one.
  virtual void next() = 0;
  virtual void back() = 0;
  virtual void finish() = 0;
};

// A page's content: its layout function places the children for a width and
// answers the height they take, so the page grows with its text.
class PageView : public QWidget {
 public:
  std::function<int(int width)> arrange;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

class OnboardingStep : public QObject {
 public:
  static constexpr int kPageWidth = 552;

  ~OnboardingStep() override;
  OnboardingStep(const OnboardingStep&) = delete;
  OnboardingStep& operator=(const OnboardingStep&) = delete;

  PageView* view() const { return view_; }
  VexaButton* primary() const { return primary_; }
  VexaButton* back() const { return back_; }

  // Held weakly: a page outlives neither its window nor acts for a gone one.
  std::shared_ptr<OnboardingHost> host() const { return host_.lock(); }
  void setHost(const std::shared_ptr<OnboardingHost>& host) { host_ = host; }

  virtual std::optional<int> stepNumber() const { return std::nullopt; }
  virtual std::optional<StyledText> headline() const { return std::nullopt; }
  virtual std::optional<StyledText> dek() const { return std::nullopt; }
  virtual bool showsHeader() const { return true; }
  virtual qreal contentTopInset() const { return 88; }
  virtual qreal headerGap() const { return 26; }

  virtual void didAppear() {}
  virtual void willDisappear() {}
  virtual void refreshStatus() {}
  virtual void onPrimary();
  virtual void onBack();

 protected:
  // Each page calls `build` once at the end of its own constructor: the base
  // constructor runs before the page's fields exist and cannot reach it.
  OnboardingStep(const QString& primaryTitle, bool showsBack);
  virtual void build() {}

  // A closure that calls the member only while this page exists.
  template <class Step>
  std::function<void()> weakly(void (Step::*member)()) {
    return [page = QPointer<OnboardingStep>(this), member] {
      if (page) (static_cast<Step*>(page.data())->*member)();
    };
  }

 private:
  QPointer<PageView> view_;
  QPointer<VexaButton> primary_;
  QPointer<VexaButton> back_;
  std::weak_ptr<OnboardingHost> host_;
};

}  // namespace vexa
