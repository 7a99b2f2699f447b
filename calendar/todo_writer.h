#pragma once
// Writes a reminder into the text of its item file: the VTODO's modelled
// properties change where the reminder differs from them, and everything else
// the file holds (X- properties, categories, related-to links, components
// Vexa does not model) is kept.
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/calendar_store.h"

namespace vexa::calendar {

// `existing` is the item file's text, none for a new item. Call with
// icalLock() held.
Result<std::string> writeTodo(const std::optional<std::string>& existing, const platform::Reminder& reminder,
                              platform::CalendarTime now);

}  // namespace vexa::calendar
