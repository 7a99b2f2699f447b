#pragma once
// A model file that opened but lacks, or mistypes, what the engine needs.
#include <string>

namespace qtts {

struct ConfigError {
  std::string text;

  std::string printed() const { return "config error: " + text; }
};

}  // namespace qtts
