/*
 * Keeps the folder a browser session downloads into and reads its contents on demand. Setting a
 * folder needs a connected client: the folder is made on disk, stored in the session's state, then
 * sent to the browser. Listing needs no connection, since it only walks the stored folder, and the
 * page summary is built from that same listing.
 */
#include "browser/downloads.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/date_text.h"
#include "base/error_result.h"
#include "base/paths.h"

namespace vexa {
namespace {

using base::error;

// The form of the earliest time, so that an entry without one sorts last.
constexpr const char* kUnknownTime = "0001-01-01T00:00:00Z";

json fileEntry(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  int64_t bytes = 0;
  // Only a regular file reports a size; a folder, or a file whose size cannot be read, keeps 0.
  if (entry.is_regular_file(ec)) {
    auto size = entry.file_size(ec);
    if (!ec) bytes = static_cast<int64_t>(size);
  }
  std::string modified = kUnknownTime;
  auto written = entry.last_write_time(ec);
  if (!ec) modified = base::internetDateTime(std::chrono::file_clock::to_sys(written));
  return json{{"name", entry.path().filename().string()},
              {"path", entry.path().string()},
              {"bytes", bytes},
              {"modified", modified}};
}

// Why the folder is not there after trying to make it, or nothing.
std::optional<std::string> makeFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec.message();
  // A path that exists but is no folder counts as a failure too, with the system's own wording for
  // it.
  if (!std::filesystem::is_directory(folder, ec)) return std::make_error_code(std::errc::not_a_directory).message();
  return std::nullopt;
}

}  // namespace

Downloads::Downloads(SessionLink link) : link_(std::move(link)) {}

json Downloads::setDirectory(const std::optional<std::string>& path) {
  auto client = link_.connectedClient();
  if (!client) return error("CDP not connected");
  if (path) {
    std::string expanded = base::expandingTildeInPath(*path);
    // The browser drops a download it cannot save, so a folder that cannot be
    // made keeps the earlier one, in the browser and here.
    if (auto failure = makeFolder(expanded))
      return error("cannot create download folder " + expanded + ": " + *failure);
    withState([&](State& s) { s.directory = expanded; });
    json reply = client->send("Browser.setDownloadBehavior",
                              json{{"behavior", "allowAndName"}, {"downloadPath", expanded}});
    if (auto message = base::textField(reply, "error")) return error("setDownloadBehavior: " + *message);
  }
  // Read back from the state, so a call without a path reports the folder in use, or null when
  // none is set.
  auto dir = directory();
  return json{{"ok", true}, {"dir", dir ? json(dir->string()) : json(nullptr)}};
}

std::optional<std::filesystem::path> Downloads::directory() {
  return withState([](State& s) { return s.directory; });
}

void Downloads::forget() {
  withState([](State& s) { s.directory.reset(); });
}

json Downloads::list() {
  auto dir = directory();
  if (!dir) return json{{"files", json::array()}, {"dir", nullptr}, {"note", "no downloads dir configured"}};

  std::error_code ec;
  // With an error code, a missing or unreadable folder gives an empty listing without a count
  // instead of throwing.
  std::filesystem::directory_iterator it(*dir, ec);
  if (ec) return json{{"files", json::array()}, {"dir", dir->string()}};
  std::vector<json> files;
  // A failed step ends the walk, and the entries gathered so far are still listed.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    if (entry.path().filename().string().starts_with(".")) continue;
    // A download still in progress; the comparison is exact, as the browser writes it.
    if (entry.path().extension() == ".crdownload") continue;
    files.push_back(fileEntry(entry));
  }
  // The times are text of one width with the year first, so comparing them as text puts the newest
  // first. Entries of the same second keep the order of the walk.
  std::stable_sort(files.begin(), files.end(),
                   [](const json& a, const json& b) { return a["modified"].get<std::string>() > b["modified"].get<std::string>(); });
  return json{{"files", files}, {"dir", dir->string()}, {"count", files.size()}};
}

void Downloads::addToSummary(json& summary) {
  json listing = list();
  auto count = base::integerField(listing, "count");
  auto files = listing.find("files");
  // Listings without a readable folder carry no count, so a missing count and a count of 0 both
  // leave the summary as it was.
  if (count && *count > 0 && files != listing.end() && files->is_array()) summary["downloads"] = *files;
}

}  // namespace vexa
