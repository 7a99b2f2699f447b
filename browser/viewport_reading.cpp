/*
 * Builds the viewport reading by taking over its session link.
 */
#include "browser/viewport_reading.h"

#include <utility>

namespace vexa {

ViewportReading::ViewportReading(SessionLink link) : link_(std::move(link)) {}

}  // namespace vexa
