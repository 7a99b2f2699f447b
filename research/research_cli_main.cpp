// research-cli: the research component seen from outside, for checks by
// hand and by tests; not part of vexa.
//   research-cli markdown                                HTML on standard input -> {"title", "markdown"}
//   research-cli read URL [--intent TEXT] [--hint TEXT]  one research session on a private automation
//                                                        Chromium -> {"start", "navigate", "tabs", "content", "end"}
//   research-cli run ARGS_JSON [--search-base URL] [--allow-private]
//                                                        the research pipeline on a private automation Chromium
//                                                        -> {"content"} or {"error"}; its log lines go to the log
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "base/file_util.h"
#include "base/json.h"
#include "base/log.h"
#include "browser/cdp_chrome_launcher.h"
#include "embedding/embedding_engine.h"
#include "research/cdp_research_browser.h"
#include "research/html_to_markdown.h"
#include "research/research_coordinator.h"
#include "research/research_pipeline.h"

namespace {

using vexa::json;

int usage() {
  std::fprintf(stderr,
               "usage: research-cli markdown < page.html\n"
               "       research-cli read URL [--intent TEXT] [--hint TEXT]\n"
               "       research-cli run ARGS_JSON [--search-base URL] [--allow-private]\n");
  return 2;
}

void print(const json& value) {
  std::printf("%s\n", value.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
}

int markdown() {
  std::string html(std::istreambuf_iterator<char>(std::cin), {});
  auto page = vexa::research::htmlToMarkdown(html);
  print(json{{"title", page.title}, {"markdown", page.markdown}});
  return 0;
}

// Whether a process still runs with a user data directory in `folder`: the
// browser and each of its helpers carry it on their command line, the
// helpers as a title that joins their arguments with blanks.
bool browserRunsFrom(const std::filesystem::path& folder) {
  const std::string mark = "--user-data-dir=" + folder.string() + "/";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream file(entry.path() / "cmdline");
    std::string arguments((std::istreambuf_iterator<char>(file)), {});
    for (size_t at = arguments.find(mark); at != std::string::npos; at = arguments.find(mark, at + 1))
      if (at == 0 || arguments[at - 1] == '\0' || arguments[at - 1] == ' ') return true;
  }
  return false;
}

// The browser is asked to end; the folder of its profile goes once none of
// its processes is left to write there.
void endBrowser(vexa::CDPChromeLauncher& launcher, const std::filesystem::path& folder) {
  launcher.terminate();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (browserRunsFrom(folder) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// One private automation Chromium for the length of `work`, on a profile in
// a temporary folder removed afterwards; the embedding model where vexa looks
// for it (without one the reading is unfiltered and the pipeline refuses).
int withBrowser(const std::function<json(vexa::CDPResearchBrowser&, vexa::EmbeddingEngine&)>& work) {
  vexa::EmbeddingEngine engine;
  engine.load();

  auto profile = vexa::base::makeTempDir("research-cli-");
  if (!profile) {
    std::fprintf(stderr, "research-cli: %s\n", profile.error().c_str());
    return 1;
  }
  // The launcher keeps its profile under the data folder; pointed at the
  // temporary folder, the browser runs on a profile nothing else uses.
  ::setenv("XDG_DATA_HOME", profile->c_str(), 1);
  vexa::CDPChromeLauncher launcher;
  if (!launcher.launch()) {
    std::fprintf(stderr, "research-cli: %s\n", launcher.lastLaunchError().value_or("the browser did not start").c_str());
    endBrowser(launcher, *profile);
    return 1;
  }
  json answer;
  {
    vexa::CDPResearchBrowser window(launcher.browser());
    answer = work(window, engine);
  }
  endBrowser(launcher, *profile);
  engine.shutdown();
  vexa::Log::flush();
  print(answer);
  return 0;
}

int read(const std::string& url, const std::optional<std::string>& intent, const std::optional<std::string>& hint) {
  return withBrowser([&](vexa::CDPResearchBrowser& window, vexa::EmbeddingEngine& engine) {
    vexa::ResearchCoordinator research(window, engine);
    json steps;
    steps["start"] = research.start(intent.value_or(""));
    steps["navigate"] = research.navigate(url, false);
    steps["tabs"] = research.listTabs();
    steps["content"] = research.extractContent(hint);
    steps["end"] = research.end();
    return steps;
  });
}

int run(int argc, char** argv) {
  auto arguments = vexa::base::parseJson(argv[2]);
  if (!arguments) {
    std::fprintf(stderr, "research-cli: ARGS_JSON is not JSON\n");
    return 2;
  }
  std::string base = vexa::research::SearchEngine::kStandardBase;
  bool allowPrivate = false;
  for (int i = 3; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--allow-private") allowPrivate = true;
    else if (option == "--search-base" && i + 1 < argc) base = argv[++i];
    else return usage();
  }
  return withBrowser([&](vexa::CDPResearchBrowser& window, vexa::EmbeddingEngine& engine) {
    auto search = vexa::research::SearchEngine::at(base);
    auto guard = allowPrivate ? vexa::research::AddressGuard::optedOut() : vexa::research::AddressGuard{};
    if (auto admits = vexa::research::ResearchPipeline::browserRequestGuard(search, guard))
      window.guardRequests(std::move(admits));
    vexa::ResearchCoordinator research(window, engine);
    vexa::research::ResearchPipeline pipeline(research, engine, search, guard);
    return pipeline.run(*arguments);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "markdown" && argc == 2) return markdown();
  if (command == "run" && argc >= 3) return run(argc, argv);
  if (command != "read" || argc < 3) return usage();
  std::string url = argv[2];
  std::optional<std::string> intent, hint;
  for (int i = 3; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    if (option == "--intent") intent = argv[++i];
    else if (option == "--hint") hint = argv[++i];
    else return usage();
  }
  return read(url, intent, hint);
}
