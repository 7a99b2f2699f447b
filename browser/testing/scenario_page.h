#pragma once
// For benchmarks: the page that the browser and filter benchmarks and the
// other browser MCP servers measure side by side: an order form (a "Full
// name" field, a few more fields, a "Check availability" button that writes
// the status line), 200 links and a 100-row table. Node.js drivers read the
// same file, testdata/scenario_page.html.
#include <string>
#include <string_view>
#include <vector>

namespace vexa::testing {
namespace fixtures {
std::string_view resource(std::string_view name);
std::vector<std::string_view> resourceNames();
}  // namespace fixtures

inline std::string htmlPage(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

inline std::string scenarioPage() { return std::string(fixtures::resource("testing/testdata/scenario_page.html")); }

}  // namespace vexa::testing
