/*
 * Pulls machine-readable state out of the current page by running one script per reader and
 * shaping each raw value into a result. PageStateReader walks its readers in a fixed order, skips
 * those that find nothing and gathers the rest under their keys, with a list of the keys found.
 * Readers keep no state from one page to the next. A payload over the size limit is swapped for a
 * summary that tells the caller how to fetch parts of it.
 */
#include "filter/page_state_reader.h"

#include "browser/cdp_bridge.h"
#include "resources/resource.h"

namespace vexa {
namespace {

constexpr const char* kNoStateHint =
    "No framework state found on this page. Falls through to `web scan` / `web content` for DOM-based extraction.";
constexpr const char* kPagePropsHint =
    "pageProps exceeded 50KB. Fetch specific keys via `web evaluate` with "
    "JSON.parse(document.getElementById('__NEXT_DATA__').textContent).props.pageProps.<key>";
constexpr const char* kJsonLdHint =
    "JSON-LD payload exceeds 50KB. Fetch specific entries via `web evaluate` with "
    "JSON.parse(document.querySelector(\"script[type='application/ld+json']\").textContent).";

// The limit itself still passes: 50,000 bytes are kept and 50,001 are not. An unknown size counts
// as not too large, so such a payload is returned whole.
bool tooLarge(std::optional<size_t> size) { return size && *size > PageStateReader::kMaxPayloadBytes; }

}  // namespace

const std::string& NextStateReader::script() const {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid.
  static const std::string text(resources::resource("page-agent/next_data.js"));
  return text;
}

// An object always gives a result, if only an empty one; anything else means the page has no such
// state. Fields are copied one at a time, so unknown ones are dropped.
std::optional<json> NextStateReader::parse(const json& raw) const {
  if (!raw.is_object()) return std::nullopt;
  json result = json::object();
  if (raw.contains("page")) result["page"] = raw["page"];
  // An empty query is left out, as is an isFallback that is not a boolean.
  if (auto query = raw.find("query"); query != raw.end() && query->is_object() && !query->empty())
    result["query"] = *query;
  if (raw.contains("buildId")) result["build_id"] = raw["buildId"];
  if (auto fallback = raw.find("isFallback"); fallback != raw.end() && fallback->is_boolean())
    result["is_fallback"] = *fallback;
  if (raw.contains("locale")) result["locale"] = raw["locale"];
  auto props = raw.find("props");
  if (props != raw.end() && props->is_object() && props->contains("pageProps")) {
    const json& pageProps = (*props)["pageProps"];
    auto size = PageStateReader::payloadSize(pageProps);
    if (tooLarge(size)) {
      result["page_props_truncated"] = true;
      result["page_props_size_bytes"] = *size;
      // The key names let the caller pick what to fetch. A large array or string has none, and
      // then just the size and the hint are given.
      if (pageProps.is_object()) {
        json keys = json::array();
        for (const auto& [name, value] : pageProps.items()) keys.push_back(name);
        result["page_props_keys"] = std::move(keys);
      }
      result["page_props_hint"] = kPagePropsHint;
    } else {
      result["page_props"] = pageProps;
    }
  }
  return result;
}

const std::string& JsonLdReader::script() const {
  static const std::string text(resources::resource("page-agent/json_ld.js"));
  return text;
}

// Flattens the blocks into one list: a block with an @graph array is replaced by that array's
// members, and its other fields, such as @context, are dropped. The size is measured after this,
// on what would be returned.
std::optional<json> JsonLdReader::parse(const json& raw) const {
  if (!raw.is_array() || raw.empty()) return std::nullopt;
  json flat = json::array();
  for (const json& entry : raw) {
    auto graph = entry.is_object() ? entry.find("@graph") : entry.end();
    if (entry.is_object() && graph != entry.end() && graph->is_array()) {
      for (const json& member : *graph) flat.push_back(member);
    } else {
      flat.push_back(entry);
    }
  }
  auto size = PageStateReader::payloadSize(flat);
  if (!tooLarge(size)) return flat;
  json types = json::array();
  // Only string types are listed; an entry whose @type is a list, such as ["A","B"], adds nothing,
  // so types may be shorter than the payload.
  for (const json& entry : flat)
    if (auto type = entry.is_object() ? entry.find("@type") : entry.end();
        entry.is_object() && type != entry.end() && type->is_string())
      types.push_back(*type);
  return json{{"truncated", true}, {"size_bytes", *size}, {"types", std::move(types)}, {"hint", kJsonLdHint}};
}

// The order here is the order of evaluation and of the names under "readers".
PageStateReader::PageStateReader() {
  readers_.push_back(std::make_unique<NextStateReader>());
  readers_.push_back(std::make_unique<JsonLdReader>());
}

std::optional<size_t> PageStateReader::payloadSize(const json& value) {
  try {
    // dump() throws on a string that is not valid UTF-8, so one bad text does not end the whole
    // read.
    return value.dump().size();
  } catch (const json::exception&) {
    return std::nullopt;  // text that is not UTF-8
  }
}

json PageStateReader::readState(CDPBridge& session) const {
  return readState([&] { return session.isRunning(); },
                   [&](const std::string& expression) { return session.agentWorld().evaluateExpression(expression); });
}

json PageStateReader::readState(const std::function<bool()>& isRunning, const Evaluate& evaluate) const {
  if (!isRunning()) return json{{"error", "web state requires an active CDP session"}};
  json state = json::object();
  json found = json::array();
  for (const auto& reader : readers_) {
    auto raw = evaluate(reader->script());
    // No value and a null value both skip this reader; the others still run.
    if (!raw || raw->is_null()) continue;
    if (auto result = reader->parse(*raw)) {
      state[reader->key()] = std::move(*result);
      found.push_back(reader->key());
    }
  }
  // The result has either a hint or the list of readers, never both, so "hint" and "readers" must
  // not be used as a reader's key.
  if (found.empty())
    state["hint"] = kNoStateHint;
  else
    state["readers"] = std::move(found);
  return state;
}

}  // namespace vexa
