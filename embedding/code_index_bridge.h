#pragma once
// The application's face of the code-index library: arguments in as C
// texts, results back as application values. Holds no state; the library
// serialises what needs it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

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
  CodeIndex() = default;
};

}  // namespace vexa
