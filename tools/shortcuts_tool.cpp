/*
 * Registers the handlers for listing, running and creating shortcuts. Arguments are checked here,
 * and the work is passed on to ShortcutBuilder, whose answer is returned unchanged.
 */
#include <algorithm>

#include "assist/shortcut_builder.h"
#include "base/error_result.h"
#include "tools/arguments.h"
#include "tools/handler_families.h"
#include "tools/shortcut_file_builder.h"

namespace vexa::tools {
namespace {

using base::error;

json runShortcut(const json& arguments) {
  auto name = textArgument(arguments, "name");
  if (!name) return error("missing 'name'");
  return ShortcutBuilder::runShortcut(*name, textArgument(arguments, "input"));
}

json createShortcut(const json& arguments) {
  auto name = textArgument(arguments, "name");
  if (!name) return error("missing 'name'");
  auto steps = arguments.find("steps");
  // The array check must precede all_of, which walks the elements. One element that is no object
  // rejects the whole list, while an empty array passes, since all_of is true for an empty range.
  bool stepList = steps != arguments.end() && steps->is_array() &&
                  std::all_of(steps->begin(), steps->end(), [](const json& step) { return step.is_object(); });
  if (!stepList) return error("missing 'steps' array");
  return ShortcutBuilder::createShortcut(*name, *steps);
}

}  // namespace

void registerShortcutsHandlers(HandlerRegistry& registry) {
  registry.add("list_shortcuts", [](const Call&) { return ShortcutBuilder::listShortcuts(); });
  registry.add("run_shortcut", [](const Call& call) { return runShortcut(call.arguments); });
  registry.add("create_shortcut", [](const Call& call) { return createShortcut(call.arguments); });
}

}  // namespace vexa::tools
