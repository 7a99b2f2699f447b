// Reading the pages a query selected: over plain HTTP, which is fast and
// leaves no trace in the browser, else in the research window, where pages
// that need scripts render too.
#include "base/http_client.h"
#include "base/log.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"
#include "research/content_cleaning.h"
#include "research/html_to_markdown.h"
#include "research/page_scripts.h"
#include "research/passage_ranking.h"
#include "research/research_pipeline.h"

namespace vexa::research {
namespace {

constexpr size_t kMinimumMarkdown = 500;
constexpr size_t kKeptMarkdown = 20000;

}  // namespace

std::optional<HttpPage> ResearchPipeline::fetchHTTP(const std::string& address) {
  if (!url::parse(address)) return std::nullopt;
  base::HttpRequest request;
  request.url = address;
  request.timeout = std::chrono::seconds(10);
  request.headers = {{"User-Agent", kUserAgent}};
  request.onlyGivenHeaders = true;
  request.webOnly = true;
  guard_.guard(request);
  auto outcome = base::httpExchange(request);
  if (!outcome.response || outcome.response->status != 200 || outcome.response->body.empty()) return std::nullopt;
  // ASCII is a subset of UTF-8: bytes that are not UTF-8 are not ASCII either.
  if (!base::isValidUtf8(outcome.response->body)) return std::nullopt;
  auto page = htmlToMarkdown(outcome.response->body);
  if (base::graphemeCount(base::trimmedUnicodeWhiteSpace(page.markdown)) < kMinimumMarkdown) return std::nullopt;
  return HttpPage{std::move(page.title), base::graphemePrefix(page.markdown, kKeptMarkdown)};
}

std::vector<PageExtract> ResearchPipeline::fetchChromeBatch(const std::vector<std::string>& addresses,
                                                            const Embedding& query) {
  // A page the guard refuses is never opened: it reads as a failed page.
  std::vector<std::string> admitted;
  for (const auto& address : addresses)
    if (guard_.admitsURL(address)) admitted.push_back(address);
  if (admitted.empty()) return {};
  auto tabs = window_.openPages(admitted, waits_.batchLoads);

  std::vector<PageExtract> pages;
  for (size_t i = 0; i < admitted.size() && i < tabs.size(); ++i) {
    if (tabs[i].empty()) continue;
    json answer = window_.executeInTarget(pageContentScript(), tabs[i]);
    PageExtract page;
    page.url = admitted[i];
    std::string body;
    if (answer.is_object() && !answer.contains("raw")) {
      page.title = base::textField(answer, "t").value_or("");
      page.url = base::textField(answer, "u").value_or(admitted[i]);
      body = base::textField(answer, "b").value_or("");
    }
    // The browser follows redirects itself: a page that ended on a local
    // address (or on an error page) never reaches the report.
    if (!guard_.admitsURL(page.url)) continue;
    for (auto& [passage, score] : relevantPassages(body, query, engine_)) page.paragraphs.push_back(std::move(passage));
    if (!page.paragraphs.empty()) pages.push_back(std::move(page));
  }
  return pages;
}

PageExtract ResearchPipeline::fetchPage(const std::string& address, const std::string& fallbackMarker,
                                        const Embedding& query) {
  if (auto page = fetchHTTP(address)) {
    std::string cleaned = cleanContent(page->markdown, query, engine_);
    if (base::graphemeCount(cleaned) >= kEnoughCleanText) {
      Log::info(kTag, "  HTTP fast path: " + base::graphemePrefix(address, 60));
      PageExtract extract;
      extract.title = page->title;
      extract.url = address;
      extract.paragraphs = {std::move(cleaned)};
      return extract;
    }
  }
  Log::info(kTag, "  Chrome fallback: " + base::graphemePrefix(address, 60));
  return extractWithChrome(address, fallbackMarker, query);
}

}  // namespace vexa::research
