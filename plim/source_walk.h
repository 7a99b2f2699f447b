#pragma once
// From a folder of source code to the symbols of every file in it.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plim/languages.h"
#include "plim/symbol.h"

namespace plim {

// Files larger than this are skipped unread.
constexpr long kMaxSourceBytes = 8L * 1024 * 1024;

struct SourceFile {
  std::string path;
  std::string relative;
  PlimLanguage language;
};

// The source files under root that an index reads, in the order the walk
// meets them: a folder's files as listed, then its subfolders, the last
// listed first. Links to folders are followed, each folder entered once.
std::vector<SourceFile> plimListSourceFiles(const std::string& root);

struct ExtractOptions {
  // Threads that read and parse files; 0: one per core.
  unsigned threads = 0;
  // A parse that takes more of its thread's processor time is given up and
  // the file read by the regex extractor instead, so one pathological file
  // cannot hold up a job.
  std::chrono::microseconds parseBudget = std::chrono::seconds(10);
  // Given each file's symbols as soon as they are found, on the thread that
  // found them, in no particular order: `file` is the file's place in the
  // walk, so the calls sorted by it give the result's order.
  std::function<void(size_t file, const std::vector<Symbol>& symbols)> onFile = nullptr;
};

// The symbols of every source file under root, in the walk's order whatever
// the number of threads.
std::vector<Symbol> plimExtractFileSymbols(const std::string& root, const std::string& project,
                                           const ExtractOptions& options = {});

// The symbols of one file's text, ordered by line and name, de-duplicated.
std::vector<Symbol> plimExtractSource(PlimLanguage language, std::string_view source,
                                      std::string_view project, std::string_view file);

void plimSortAndDedup(std::vector<Symbol>& symbols);

// "a.b.c" → "c"; ".bashrc" has none; "notes." has the empty one.
std::optional<std::string_view> plimExtension(std::string_view name);

}  // namespace plim
