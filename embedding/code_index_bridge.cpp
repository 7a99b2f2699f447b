/*
 * Wraps the code-index library's C calls for the application and turns its JSON text answers into
 * typed values. Each call borrows the open index through handle(), and any text that comes back is
 * owned, parsed and checked for shape before a caller sees it. A missing, malformed or wrongly
 * shaped answer becomes an empty optional, not an exception. The mutex covers only the stored
 * handle and its path, so library calls run outside it.
 */
#include "embedding/code_index_bridge.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "base/paths.h"
#include "plim/plim.h"

namespace vexa {
namespace {

// Text the library returns goes back through its own free function, on early returns too;
// unique_ptr skips the deleter for null.
struct LibraryText {
  void operator()(char* text) const { vexa_string_free(text); }
};
using OwnedText = std::unique_ptr<char, LibraryText>;

std::optional<json> parseLibraryText(const OwnedText& text) {
  if (!text) return std::nullopt;
  // The last argument turns parse exceptions off: bad text yields a discarded value, which the
  // next line turns into no answer.
  json parsed = json::parse(text.get(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

bool readText(const json& object, const char* key, std::string& into) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  into = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<CodeSearchResult> CodeSearchResult::fromJson(const json& value) {
  if (!value.is_object()) return std::nullopt;
  CodeSearchResult hit;
  if (!readText(value, "name", hit.name) || !readText(value, "file", hit.file) ||
      !readText(value, "project", hit.project) ||
      !readText(value, "project_path", hit.project_path) || !readText(value, "doc", hit.doc))
    return std::nullopt;
  auto line = value.find("line");
  if (line == value.end() || !line->is_number_integer()) return std::nullopt;
  // The parser keeps non-negative integers as unsigned, so 9223372036854775808 passes the integer
  // check yet does not fit int64_t. It is refused here instead of turning negative.
  if (line->is_number_unsigned() &&
      line->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  hit.line = line->get<int64_t>();
  auto score = value.find("score");
  if (score == value.end() || !score->is_number()) return std::nullopt;
  hit.score = score->get<float>();
  // A missing body and a null one both leave the field empty; any other non-string refuses the
  // whole hit.
  if (auto body = value.find("body"); body != value.end() && !body->is_null()) {
    if (!body->is_string()) return std::nullopt;
    hit.body = body->get<std::string>();
  }
  return hit;
}

json CodeSearchResult::toJson() const {
  json out{{"name", name}, {"file", file},       {"line", line},
           {"project", project}, {"project_path", project_path}, {"doc", doc},
           {"score", score}};
  if (body) out["body"] = *body;
  return out;
}

CodeIndex& CodeIndex::shared() {
  // Never deleted, so the handle is not closed by static destruction at process exit.
  static auto* index = new CodeIndex;
  return *index;
}

std::string CodeIndex::indexMessage(int32_t code, const std::string& path,
                                    const std::string& project) {
  switch (code) {
    case 0: return "Indexing " + project + " at " + path + " — poll status to see progress";
    case -1:
      return "Failed to start indexing — check that the embedding model is loaded and the path "
             "is a directory";
    case -2: return "Another indexing job is already running — wait for it to complete";
    default: return "Unexpected result code: " + std::to_string(code);
  }
}

// The file is opened outside the lock, so two threads may both open it; the second to arrive finds
// handle_ set and drops its own. A null handle counts as unset, so a failed open is tried again on
// the next call.
CodeIndex::Handle CodeIndex::handle() {
  auto path = base::supportDir() / "code_index.bin";
  {
    std::lock_guard lock(handleMutex_);
    if (handle_ && path == handlePath_) return handle_;
  }
  Handle fresh(vexa_code_index_open(path.c_str()), vexa_code_index_close);
  Handle previous;
  // Declared last, so the lock is gone before either handle closes (closing
  // waits for a running job).
  std::lock_guard lock(handleMutex_);
  if (handle_ && path == handlePath_) return handle_;
  // The old handle is only released here: a call still holding a reference keeps it open until
  // that call ends.
  previous = std::exchange(handle_, std::move(fresh));
  handlePath_ = path;
  return handle_;
}

std::pair<int32_t, std::string> CodeIndex::indexFolder(const std::string& path,
                                                       const std::string& project) {
  // The temporary shared_ptr lives to the end of the full expression, so the handle cannot close
  // during the library call, even if another thread replaces it.
  int32_t code = vexa_code_index_folder(handle().get(), path.c_str(), project.c_str());
  return {code, indexMessage(code, path, project)};
}

std::optional<std::vector<CodeSearchResult>> CodeIndex::search(
    const std::string& query, int64_t limit, const std::optional<std::string>& project) {
  // A plain cast would keep only the low 32 bits: 4294967298 would become 2, while the clamp gives
  // 2147483647.
  auto clamped = static_cast<int32_t>(std::clamp<int64_t>(
      limit, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  OwnedText answer(
      vexa_code_search(handle().get(), query.c_str(), clamped, project ? project->c_str() : nullptr));
  auto parsed = parseLibraryText(answer);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<CodeSearchResult> hits;
  hits.reserve(parsed->size());
  for (const auto& element : *parsed) {
    auto hit = CodeSearchResult::fromJson(element);
    // One undecodable element discards the whole answer, so callers never get a silently shortened
    // list.
    if (!hit) return std::nullopt;
    hits.push_back(std::move(*hit));
  }
  return hits;
}

std::optional<json> CodeIndex::status() {
  auto parsed = parseLibraryText(OwnedText(vexa_code_index_status(handle().get())));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace vexa
