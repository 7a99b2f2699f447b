/*
 * Writes scanned elements to a file under the private temp folder, one JSON object per line, and
 * returns its path. The file name comes from the response's url, and each element is first cut
 * down to a fixed set of keys. The result is nullopt when there are no elements, no temp folder,
 * or the write fails.
 */
#include "filter/scan_dump.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/file_util.h"
#include "base/text.h"
#include "filter/element_fields.h"

namespace vexa::ResponseFilter {
namespace {

// A url ending in /list?page=2 gives list_page_2; with no text url the name is scan.
std::string slugOf(const json& response) {
  const std::string* url = filter::textField(response, "url");
  if (!url) return "scan";
  std::string_view last = *url;
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  std::string slug = base::graphemePrefix(last, 40);
  std::replace(slug.begin(), slug.end(), '?', '_');
  std::replace(slug.begin(), slug.end(), '&', '_');
  std::replace(slug.begin(), slug.end(), '=', '_');
  return slug;
}

// Only the keys that say what an element is; values as the scan carries them.
json dumpedElement(const json& element) {
  json out = json::object();
  if (!element.is_object()) return out;
  // The first key present wins, even if its value is null: an element with both label and title
  // dumps label. If none is present, the output key is left out.
  auto copy = [&](std::string_view to, std::initializer_list<std::string_view> from) {
    for (std::string_view key : from)
      if (auto it = element.find(key); it != element.end()) {
        out[std::string(to)] = *it;
        return;
      }
  };
  copy("ax_node_id", {"ax_node_id"});
  copy("role", {"role"});
  copy("label", {"label", "title"});
  copy("description", {"description"});
  copy("tool", {"name", "tool"});
  copy("value", {"value"});
  copy("bbox", {"bbox"});
  if (const std::string* signature = filter::textField(element, "signature"); signature && !signature->empty())
    out["signature"] = *signature;
  if (const std::string* tagName = filter::textField(element, "tag_name")) out["tag_name"] = *tagName;
  // Null is kept so that a reader can tell it from an absent role_attr.
  if (auto it = element.find("role_attr"); it != element.end() && (it->is_string() || it->is_null()))
    out["role_attr"] = *it;
  if (auto it = element.find("has_href"); it != element.end() && it->is_boolean()) out["has_href"] = *it;
  return out;
}

}  // namespace

std::optional<std::filesystem::path> writeScanDump(const json& elements, const json& response) {
  if (!elements.is_array() || elements.empty()) return std::nullopt;

  std::filesystem::path base = base::privateTempDir();
  if (base.empty()) return std::nullopt;
  std::filesystem::path folder = base / "vexa";
  ::mkdir(folder.c_str(), 0700);

  std::filesystem::path path = folder / ("scan_" + slugOf(response) + ".jsonl");
  std::string text;
  bool first = true;
  for (const json& element : elements) {
    auto line = base::writeJson(dumpedElement(element));
    if (!line) continue;
    // The flag follows lines written, not elements seen, so a skipped element leaves no blank
    // line, even at the start.
    if (!first) text += '\n';
    text += *line;
    first = false;
  }
  text += '\n';

  if (!base::writeFileAtomically(path, text, 0600).ok()) return std::nullopt;
  return path;
}

}  // namespace vexa::ResponseFilter
