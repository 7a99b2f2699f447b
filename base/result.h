#pragma once
// A value or an error text: the system's failures travel as values. The
// shape is Expected's with a text for the error, which error() hands out
// directly since callers only show it.
#include <string>

#include "base/expected.h"

namespace vexa {

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result : public Expected<T, Error> {
 public:
  using Expected<T, Error>::Expected;
  const std::string& error() const { return Expected<T, Error>::error().message; }
};

}  // namespace vexa
