#include "plim/source_walk.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "base/file_util.h"
#include "base/thread_stack.h"
#include "base/utf8.h"
#include "plim/regex_fallback.h"
#include "plim/rust_swift_walker.h"
#include "plim/syntax.h"
#include "plim/table_walker.h"

namespace plim {
namespace {

constexpr std::string_view kSkippedFolders[] = {
    ".git", ".claude", "node_modules", "__pycache__", "vendor", "target", "dist",
    "build", "Pods",   ".venv",        ".tox",        ".next",  ".build"};

bool isSkippedFolder(std::string_view name) {
  return std::find(std::begin(kSkippedFolders), std::end(kSkippedFolders), name) !=
         std::end(kSkippedFolders);
}

struct Folder {
  std::string path;
  std::string relative;  // empty for the root
};

struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};

// One parser per thread, reused from file to file.
std::vector<Symbol> extractWith(TSParser* parser, PlimLanguage language, std::string_view source,
                                std::string_view project, std::string_view file) {
  std::vector<Symbol> symbols;
  const TSLanguage* grammar = plimGrammar(language);
  uint32_t abi = ts_language_version(grammar);
  if (abi < 13 || abi > 15) return symbols;
  if (!ts_parser_set_language(parser, grammar)) return symbols;
  std::unique_ptr<TSTree, TreeDeleter> tree(ts_parser_parse_string_encoding(
      parser, nullptr, source.data(), static_cast<uint32_t>(source.size()), TSInputEncodingUTF8));
  // A parse given up would otherwise resume on the next file's text.
  if (!tree) ts_parser_reset(parser);
  FileContext context{source, project, file};
  if (!tree) {
    symbols = plimRegexFallback(language, source, project, file);
  } else if (language == PlimLanguage::Rust) {
    plimWalkRust(ts_tree_root_node(tree.get()), context, std::nullopt, symbols);
  } else if (language == PlimLanguage::Swift) {
    plimWalkSwift(ts_tree_root_node(tree.get()), context, std::nullopt, symbols);
  } else {
    plimWalkTable(ts_tree_root_node(tree.get()), context, std::nullopt,
                  *plimLanguageTable(language), symbols);
  }
  plimSortAndDedup(symbols);
  return symbols;
}

std::vector<Symbol> extractFile(TSParser* parser, const SourceFile& source, const std::string& project) {
  auto text = vexa::base::readFile(source.path);
  if (!text || !vexa::base::isValidUtf8(*text)) return {};
  return extractWith(parser, source.language, *text, project, source.relative);
}

}  // namespace

std::vector<SourceFile> plimListSourceFiles(const std::string& root) {
  std::vector<SourceFile> files;
  struct stat st{};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return files;

  // Folders entered, by device and inode, so a link back to an ancestor
  // cannot send the walk round for ever.
  std::set<std::pair<dev_t, ino_t>> entered{{st.st_dev, st.st_ino}};
  std::vector<Folder> stack{{root, ""}};
  while (!stack.empty()) {
    Folder folder = std::move(stack.back());
    stack.pop_back();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.path.c_str()), ::closedir);
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = folder.path;
      if (path.empty() || path.back() != '/') path.push_back('/');
      path += name;
      // Names that are not UTF-8 keep their readable parts.
      std::string relative = folder.relative.empty() ? vexa::base::validUtf8(name)
                                                     : folder.relative + "/" + vexa::base::validUtf8(name);
      struct stat entrySt{};
      bool known = ::stat(path.c_str(), &entrySt) == 0;
      if (known && S_ISDIR(entrySt.st_mode)) {
        if (isSkippedFolder(name)) continue;
        if (!entered.insert({entrySt.st_dev, entrySt.st_ino}).second) continue;
        stack.push_back({std::move(path), std::move(relative)});
        continue;
      }
      auto extension = plimExtension(name);
      if (!extension || !vexa::base::isValidUtf8(*extension)) continue;
      auto language = plimLanguageForExtension(*extension);
      // Pipes and devices with a source extension would block the walk; a
      // file past the cap is data, not source, and would cost its whole size.
      if (!language || (known && !S_ISREG(entrySt.st_mode))) continue;
      if (known && entrySt.st_size > kMaxSourceBytes) continue;
      files.push_back({std::move(path), std::move(relative), *language});
    }
  }
  return files;
}

std::optional<std::string_view> plimExtension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

void plimSortAndDedup(std::vector<Symbol>& symbols) {
  std::stable_sort(symbols.begin(), symbols.end(), [](const Symbol& a, const Symbol& b) {
    if (a.line != b.line) return a.line < b.line;
    return a.name < b.name;
  });
  auto last = std::unique(symbols.begin(), symbols.end(), [](const Symbol& a, const Symbol& b) {
    return a.line == b.line && a.name == b.name;
  });
  symbols.erase(last, symbols.end());
}

std::vector<Symbol> plimExtractSource(PlimLanguage language, std::string_view source,
                                      std::string_view project, std::string_view file) {
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  return extractWith(parser.get(), language, source, project, file);
}

namespace {

// A worker's parse as the watchdog sees it. The budget counts the worker's
// own processor time, not the clock on the wall, so a machine busy with
// other work gives up the same parses as an idle one.
struct ParseWatch {
  std::mutex mutex;
  bool parsing = false;       // guarded by mutex
  clockid_t clock{};          // guarded by mutex: the worker thread's CPU clock
  int64_t startedNs = 0;      // guarded by mutex
  size_t cancel = 0;          // tree-sitter reads it while parsing
};

int64_t nowNs(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

std::vector<Symbol> plimExtractFileSymbols(const std::string& root, const std::string& project,
                                           const ExtractOptions& options) {
  std::vector<SourceFile> files = plimListSourceFiles(root);
  // Each file's symbols in its own slot, joined in the walk's order after.
  std::vector<std::vector<Symbol>> found(files.size());
  std::atomic<size_t> next{0};
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::clamp<size_t>(files.size(), 1, threads));
  std::vector<ParseWatch> watches(threads);
  const int64_t budgetNs = std::chrono::duration_cast<std::chrono::nanoseconds>(options.parseBudget).count();

  auto work = [&](ParseWatch& watch) {
    std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
    ts_parser_set_cancellation_flag(parser.get(), &watch.cancel);
    clockid_t clock{};
    if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0) clock = CLOCK_THREAD_CPUTIME_ID;
    for (size_t k; (k = next.fetch_add(1)) < files.size();) {
      {
        std::lock_guard lock(watch.mutex);
        __atomic_store_n(&watch.cancel, 0, __ATOMIC_RELAXED);
        watch.clock = clock;
        watch.startedNs = nowNs(CLOCK_THREAD_CPUTIME_ID);
        watch.parsing = true;
      }
      found[k] = extractFile(parser.get(), files[k], project);
      {
        std::lock_guard lock(watch.mutex);
        watch.parsing = false;
      }
      if (options.onFile) options.onFile(k, found[k]);
    }
  };

  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;  // guarded by doneMutex
  // Looks often enough that a parse overruns its budget by a small part.
  const auto period = std::clamp<std::chrono::microseconds>(options.parseBudget / 20, std::chrono::milliseconds(1),
                                                            std::chrono::milliseconds(100));
  std::thread watchdog([&] {
    std::unique_lock lock(doneMutex);
    while (!doneChanged.wait_for(lock, period, [&] { return done; })) {
      for (auto& watch : watches) {
        std::lock_guard parse(watch.mutex);
        if (watch.parsing && nowNs(watch.clock) - watch.startedNs > budgetNs)
          __atomic_store_n(&watch.cancel, 1, __ATOMIC_RELAXED);
      }
    }
  });
  // Syntax trees are walked recursively, as deep as a file nests.
  std::vector<std::thread> workers;
  try {
    for (unsigned t = 1; t < threads; ++t)
      workers.emplace_back([&, t] { vexa::base::runWithStack(kWalkStackBytes, [&] { work(watches[t]); }); });
  } catch (const std::system_error&) {
    // Fewer threads only take longer.
  }
  vexa::base::runWithStack(kWalkStackBytes, [&] { work(watches[0]); });
  for (auto& worker : workers) worker.join();
  {
    std::lock_guard lock(doneMutex);
    done = true;
  }
  doneChanged.notify_all();
  watchdog.join();

  size_t total = 0;
  for (const auto& symbols : found) total += symbols.size();
  std::vector<Symbol> out;
  out.reserve(total);
  for (auto& symbols : found) {
    std::move(symbols.begin(), symbols.end(), std::back_inserter(out));
    symbols = std::vector<Symbol>();
  }
  return out;
}

}  // namespace plim
