// The screens' texts of an operation as it is carried out.
#pragma once

#include <string>

#include "conferences/progress.h"
#include "platform/environment.h"

namespace screens {

// The screens' texts of an add and a delete, as they have always been.
class ScreenProgress : public conferences::Progress {
 public:
  explicit ScreenProgress(platform::Env& env) : env_(env) {}
  void Begin(const conferences::Plan& plan) override;
  void Before(const conferences::Step& step) override;
  void After(const conferences::Step& step,
             const conferences::StepOutcome& outcome) override;
  // Where message base files outside the conference folder were left.
  void Done() override;

 private:
  platform::Env& env_;
  std::string closing_;
};

}  // namespace screens
