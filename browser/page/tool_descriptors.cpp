/*
 * Describes page tools to a caller in two ways. buildToolDescriptors works from scan data alone:
 * it pairs each entry of the tool map with its scanned element and derives a readable description
 * and the list of possible operations. toolCatalog instead runs a script in the current tab and
 * passes its answer on, or an error object when there is none.
 */
#include "base/json_fields.h"
#include "base/text.h"
#include "browser/page_scans.h"
#include "browser/runtime_values.h"
#include "resources/resource.h"

namespace vexa {
namespace {

// The name's prefix decides: "fill_email" gives "Fill", and a prefix not listed here gives "Use".
std::string verbOf(const std::string& name) {
  if (name.starts_with("click_") || name.starts_with("navigate_")) return "Click";
  if (name.starts_with("fill_")) return "Fill";
  if (name.starts_with("select_")) return "Select";
  if (name.starts_with("toggle_")) return "Toggle";
  return "Use";
}

// A missing flag counts as false.
bool flag(const json& element, const char* key) { return base::booleanField(element, key).value_or(false); }

json operationsOf(const json& element, const std::string& kind) {
  std::string role = base::asciiLower(base::textField(element, "role").value_or(""));
  std::string inputType = base::asciiLower(base::textField(element, "inputType").value_or(""));
  // A popup alone doesn't make an element a combo box; it needs the searchbox role as well,
  // whereas hasAutocomplete is enough by itself.
  bool comboLike = role == "combobox" || role == "listbox" || flag(element, "hasAutocomplete") ||
                   (flag(element, "hasPopup") && role == "searchbox");
  bool isSubmit = flag(element, "isSubmit");
  if (kind == "button") return isSubmit ? json{"click", "focus", "submit"} : json{"click", "focus"};
  if (kind == "link") return {"click", "focus"};
  if (kind == "input") {
    // Tested before the input type, so a combo-like field offers both typing and selecting
    // whatever its type says.
    if (comboLike) return {"click", "focus", "select", "type"};
    if (inputType == "submit" || inputType == "button")
      return isSubmit || inputType == "submit" ? json{"click", "focus", "submit"} : json{"click", "focus"};
    return {"focus", "type"};
  }
  if (kind == "select") return {"click", "focus", "select"};
  if (kind == "toggle" || kind == "switch" || kind == "radio_group") return {"click", "toggle", "focus"};
  // Also reached when the element has no kind, which arrives here as an empty text.
  return json::array({"click"});
}

}  // namespace

// Descriptors come out in order of tool name, since that is how the map is walked.
json PageScans::buildToolDescriptors(const std::map<std::string, PageTool>& toolMap, const std::vector<json>& elements,
                                     const std::map<std::string, std::string>& signatures) {
  json descriptors = json::array();
  for (const auto& [name, tool] : toolMap) {
    auto element = std::find_if(elements.begin(), elements.end(),
                                [&](const json& e) { return base::integerField(e, "id") == tool.elementId; });
    // A tool whose element is not among the scanned ones is skipped, so the list can be shorter
    // than the tool map.
    if (element == elements.end()) continue;
    std::string label = base::textField(*element, "label").value_or("");
    std::string kind = base::textField(*element, "kind").value_or("");
    // For click_pay with the label Pay the description reads: Click "Pay".
    json descriptor = {{"name", name},
                       {"label", label},
                       {"type", kind},
                       {"description", verbOf(name) + " \"" + label + "\""},
                       {"vexa_id", tool.elementId}};
    if (auto tag = base::textField(*element, "tagName")) descriptor["tag_name"] = *tag;
    auto roleAttr = base::textField(*element, "roleAttr");
    // Written as null when the element has none, unlike tag_name, has_href and container, which
    // are left out.
    descriptor["role_attr"] = roleAttr ? json(*roleAttr) : json(nullptr);
    if (auto hasHref = base::booleanField(*element, "hasHref")) descriptor["has_href"] = *hasHref;
    descriptor["can"] = operationsOf(*element, kind);
    if (auto container = base::textField(*element, "container")) descriptor["container"] = *container;
    if (auto signature = signatures.find(name); signature != signatures.end() && !signature->second.empty())
      descriptor["signature"] = signature->second;
    descriptors.push_back(std::move(descriptor));
  }
  return descriptors;
}

json PageScans::toolCatalog() {
  // Loaded on the first call and kept for the life of the process.
  static const std::string script(resources::resource("page-agent/tool_catalogue.js"));
  auto client = link_.session.currentTab().client;
  if (!client || !client->isConnected()) return json{{"error", "CDP not connected"}};
  json reply = callFunction(*client, script);
  if (auto catalogue = resultObject(reply)) return *catalogue;
  // Reached only without an answer object: the description of what came back, if there is one,
  // says more than the general message below.
  const json* result = base::objectField(reply, "result");
  if (auto description = result ? base::textField(*result, "description") : std::nullopt)
    return json{{"error", "tool_catalog JS error: " + *description}};
  return json{{"error", "tool_catalog returned no data"}};
}

}  // namespace vexa
