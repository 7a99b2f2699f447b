#pragma once
// The first, unnumbered onboarding page: the logo and name, what Vexa is, and
// the disclaimer the user accepts with "I understand" before going on.
#include <QCheckBox>

#include "onboarding/agent_copy_row.h"
#include "onboarding/onboarding_step.h"

namespace vexa {

class WelcomeStep final : public OnboardingStep {
 public:
  static constexpr const char* termsKey = "vexa_terms_agreed";

  WelcomeStep();

  bool showsHeader() const override { return false; }
  qreal contentTopInset() const override { return 24; }
  void didAppear() override;
  void onPrimary() override;

  // The check box's action; turning it off changes nothing stored.
  void agreementToggled();

  QCheckBox* agreementCheckbox() const { return agreementCheckbox_; }
  VexaType::WrappingLabel* gateNote() const { return gateNote_; }
  IconView* logo() const { return logo_; }

 protected:
  void build() override;

 private:
  int arrange(int width);

  QCheckBox* agreementCheckbox_;
  VexaType::WrappingLabel* gateNote_ = nullptr;
  IconView* logo_ = nullptr;
  VexaType::WrappingLabel* title_ = nullptr;
  VexaType::WrappingLabel* tagline_ = nullptr;
  VexaType::WrappingLabel* introduction_ = nullptr;
  std::vector<std::pair<VexaType::WrappingLabel*, VexaType::WrappingLabel*>> features_;
  QWidget* box_ = nullptr;
  VexaType::WrappingLabel* disclaimer_ = nullptr;
};

}  // namespace vexa
