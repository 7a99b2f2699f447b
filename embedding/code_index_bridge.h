#pragma once
// The application's face of the code-index library: arguments in as C
// texts, results back as application values. Holds the library's handle on
// "code_index.bin" in the support folder; the library serialises the rest.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

struct vexa_code_index;

namespace vexa {

struct CodeSearchResult {
  std::string name;
  std::string file;
  int64_t line = 0;
  std::string project;
  std::string project_path;
  std::string doc;
  std::optional<std::string> body;
  float score = 0;

  static std::optional<CodeSearchResult> fromJson(const json& value);
  json toJson() const;
};

class CodeIndex {
 public:
  static CodeIndex& shared();

  // Starts indexing in the library's own thread; the code and its message.
  std::pair<int32_t, std::string> indexFolder(const std::string& path, const std::string& project);

  // Hits best first, or none when the library has no answer (no index, an
  // embedding failure, a malformed answer).
  std::optional<std::vector<CodeSearchResult>> search(const std::string& query, int64_t limit,
                                                      const std::optional<std::string>& project);

  std::optional<json> status();

  static std::string indexMessage(int32_t code, const std::string& path, const std::string& project);

 private:
  using Handle = std::shared_ptr<vexa_code_index>;

  CodeIndex() = default;
  // The handle on the support folder's index file. The folder follows HOME,
  // which only tests change; a new folder gets a handle of its own.
  Handle handle();

  std::mutex handleMutex_;
  std::filesystem::path handlePath_;  // guarded by handleMutex_
  Handle handle_;                     // guarded by handleMutex_
};

}  // namespace vexa
