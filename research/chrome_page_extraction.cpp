// One page read in the research window: its title, its final address, the
// paragraphs closest in meaning to the query and the few links whose texts
// are.
#include <algorithm>

#include "base/log.h"
#include "base/text.h"
#include "base/url.h"
#include "research/page_scripts.h"
#include "research/passage_ranking.h"
#include "research/research_pipeline.h"

namespace vexa::research {

namespace {

// What the log shows of a value: a text as it is, anything else as JSON.
std::string plain(const json* value, const char* absent) {
  // A missing value is told apart from a JSON null, which is dumped as null.
  if (!value) return absent;
  if (value->is_string()) return value->get<std::string>();
  // With the replace handler, invalid UTF-8 from a page is substituted in the log; the default
  // handler would throw.
  return value->dump(-1, ' ', false, json::error_handler_t::replace);
}

// The pointer refers into the object and is valid only while that object lives unchanged.
const json* member(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

struct Scored {
  // Position in the list that was ranked. Texts without an embedding are left out, so a place in
  // the result says nothing about the place in the input.
  size_t index;
  float score;
};

// Best first; equal scores keep their order.
std::vector<Scored> ranked(const std::vector<std::string>& texts, const Embedding& query, EmbeddingEngine& engine) {
  std::vector<Scored> scored;
  for (size_t i = 0; i < texts.size(); ++i)
    if (auto embedding = engine.embed(texts[i])) scored.push_back({i, EmbeddingEngine::dot(*embedding, query)});
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  return scored;
}

}  // namespace

// Loads the page in the current tab, runs one script for its content and one for its links, then
// ranks both against the query. Each early return still carries an address, so a caller can tell
// which page gave little or nothing.
PageExtract ResearchPipeline::extractWithChrome(const std::string& url, const std::string& fallbackMarker,
                                                const Embedding& query) {
  PageExtract extract;
  extract.url = url;
  if (!guard_.admitsURL(url)) return extract;
  navigateTab(url, window_.currentTabUrl().value_or(fallbackMarker));
  auto parts = url::parse(url);
  // The host is the pattern that finds the tab again for both scripts. An address that cannot be
  // parsed is used whole.
  std::string host = parts && parts->host ? *parts->host : url;
  json page = window_.executeInTab(pageContentScript(), host);
  json linkAnswer = window_.executeInTab(linkHarvestScript(search_.domain), host);

  std::string keys;
  for (const auto& [key, value] : page.items()) keys += (keys.empty() ? "\"" : ", \"") + key + "\"";
  Log::info(kTag, "  Extract from '" + host + "': keys=[" + keys + "], t=" + plain(member(page, "t"), "nil") +
                      ", err=" + plain(member(page, "error"), "none"));

  std::string body;
  const json* fields = &page;
  // Declared out here because fields may point to it until the title, address and body have been
  // read.
  json fromRaw;
  if (!page.contains("t") || !page["t"].is_string()) {
    // Without a text "t" the content may still sit as JSON text under "raw". If that fails too,
    // fields stays null, the body stays empty and the requested address is kept.
    fields = nullptr;
    if (auto raw = base::textField(page, "raw"))
      if (auto parsed = base::parseJson(*raw); parsed && parsed->is_object()) {
        fromRaw = std::move(*parsed);
        fields = &fromRaw;
      }
  }
  if (fields) {
    extract.title = base::textField(*fields, "t").value_or("");
    extract.url = base::textField(*fields, "u").value_or(url);
    body = base::textField(*fields, "b").value_or("");
  }
  // A redirect the browser followed to a local address gives nothing.
  if (fields && !guard_.admitsURL(extract.url)) {
    // Starting afresh also drops the title already taken from the refused page.
    extract = PageExtract();
    extract.url = url;
    return extract;
  }

  json links = json::array();
  if (auto raw = base::textField(linkAnswer, "raw"))
    if (auto parsed = base::parseJson(*raw); parsed && parsed->is_array()) {
      // The list is taken whole or not at all: one entry that is no object, or has a value that is
      // not text, discards every link.
      bool allTexts = true;
      for (const auto& link : *parsed) {
        allTexts = allTexts && link.is_object();
        if (allTexts)
          for (const auto& [key, value] : link.items()) allTexts = allTexts && value.is_string();
      }
      if (allTexts) links = std::move(*parsed);
    }

  std::vector<std::string> candidates = passageCandidates(body);
  // Links are dropped as well when the page has no candidates, and the count line below is not
  // logged.
  if (candidates.empty()) return extract;

  auto scored = ranked(candidates, query, engine_);
  std::vector<Scored> chosen;
  std::copy_if(scored.begin(), scored.end(), std::back_inserter(chosen), [](const Scored& s) { return s.score >= 0.5f; });
  // With two or fewer at 0.5 or above, the best five are taken whatever their score: 0.8, 0.7,
  // 0.3, 0.25, 0.2, 0.15 keeps the first five.
  if (chosen.size() <= 2) chosen.assign(scored.begin(), scored.begin() + std::min<size_t>(5, scored.size()));
  if (chosen.size() > 10) chosen.resize(10);
  for (const auto& s : chosen) extract.paragraphs.push_back(candidates[s.index]);

  std::vector<std::string> linkTexts;
  // These point into links, which must not change until the chosen ones are copied.
  std::vector<const json*> textLinks;
  for (const auto& link : links)
    if (auto text = base::textField(link, "text")) {
      linkTexts.push_back(*text);
      textLinks.push_back(&link);
    }
  for (const auto& s : ranked(linkTexts, query, engine_)) {
    // The scores fall from here on, so the first one below 0.5 ends the search.
    if (s.score < 0.5f || extract.links.size() >= 3) break;
    extract.links.push_back(*textLinks[s.index]);
  }

  Log::info(kTag, "  " + std::to_string(candidates.size()) + "\u2192" + std::to_string(extract.paragraphs.size()) +
                      " paragraphs, " + std::to_string(links.size()) + "\u2192" + std::to_string(extract.links.size()) +
                      " links");
  return extract;
}

}  // namespace vexa::research
