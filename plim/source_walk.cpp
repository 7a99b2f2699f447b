#include "plim/source_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>

#include "base/file_util.h"
#include "base/utf8.h"
#include "plim/regex_fallback.h"
#include "plim/rust_swift_walker.h"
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

void extractFile(const std::string& path, const std::string& relative, PlimLanguage language,
                 const std::string& project, std::vector<Symbol>& out) {
  auto text = vexa::base::readFile(path);
  if (!text || !vexa::base::isValidUtf8(*text)) return;
  auto symbols = plimExtractSource(language, *text, project, relative);
  std::move(symbols.begin(), symbols.end(), std::back_inserter(out));
}

}  // namespace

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
  std::vector<Symbol> symbols;
  const TSLanguage* grammar = plimGrammar(language);
  uint32_t abi = ts_language_version(grammar);
  if (abi < 13 || abi > 15) return symbols;
  std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!ts_parser_set_language(parser.get(), grammar)) return symbols;
  std::unique_ptr<TSTree, TreeDeleter> tree(ts_parser_parse_string_encoding(
      parser.get(), nullptr, source.data(), static_cast<uint32_t>(source.size()),
      TSInputEncodingUTF8));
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

std::vector<Symbol> plimExtractFileSymbols(const std::string& root, const std::string& project) {
  std::vector<Symbol> out;
  struct stat st{};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;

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
      extractFile(path, relative, *language, project, out);
    }
  }
  return out;
}

}  // namespace plim
