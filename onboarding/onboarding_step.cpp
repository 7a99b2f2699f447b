#include "onboarding/onboarding_step.h"

namespace vexa {

QSize PageView::sizeHint() const {
  int width = this->width() > 0 ? this->width() : OnboardingStep::kPageWidth;
  return {width, heightForWidth(width)};
}

int PageView::heightForWidth(int width) const { return arrange ? const_cast<PageView*>(this)->arrange(width) : 0; }

void PageView::resizeEvent(QResizeEvent*) {
  if (arrange) arrange(width());
}

OnboardingStep::OnboardingStep(const QString& primaryTitle, bool showsBack)
    : view_(new PageView),
      primary_(new VexaButton(primaryTitle, VexaButton::Style::primary, std::nullopt, 36)) {
  if (showsBack) back_ = new VexaButton("Back", VexaButton::Style::ghost, 110, 36);
  primary_->onClick = weakly(&OnboardingStep::onPrimary);
  if (back_) back_->onClick = weakly(&OnboardingStep::onBack);
}

OnboardingStep::~OnboardingStep() {
  // The window may have taken the view and the buttons into its own widgets;
  // whatever it has not deleted yet goes with the page.
  delete view_.data();
  delete primary_.data();
  delete back_.data();
}

void OnboardingStep::onPrimary() {
  if (auto host = this->host()) host->next();
}

void OnboardingStep::onBack() {
  if (auto host = this->host()) host->back();
}

}  // namespace vexa
