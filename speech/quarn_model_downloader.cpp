/*
 * Installs the on-device voice's model files from a manifest, one after another. start queues the
 * files that are missing and posts downloadNext to session_; each file is then downloaded to a
 * temporary name, checked against its SHA-256, renamed into place and, if it is a zip, unpacked.
 * The first failure ends the run. lock_ guards running_, which keeps a second run from starting,
 * and the progress callback, while cancelled_ is read by the loops and handed to the HTTP request.
 * States reach the callback by way of the main queue.
 */
#include "speech/quarn_model_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "base/crypto.h"
#include "base/http_client.h"
#include "base/main_queue.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "base/url.h"
#include "resources/resource.h"
#include "speech/quarn_tts.h"

#include <nlohmann/json.hpp>

namespace vexa {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kDigestReadBytes = 1 << 20;
// Progress is handed to the main thread at most once per this many bytes
// (and at the end), so a large file does not flood the main loop.
constexpr int64_t kProgressStep = 256 << 10;

bool isHttpsUrl(const std::string& text) {
  auto parts = url::parse(text);
  return parts && parts->scheme && base::asciiLower(*parts->scheme) == "https" && parts->host;
}

bool isArchive(const std::string& name) { return name.ends_with(".zip"); }

// A path that stays inside the model folder whatever the manifest says.
bool isPlainRelativePath(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  // Compared part by part: "a..b" passes, while "a/../b" is refused even though it would stay
  // inside.
  for (const auto& part : fs::path(name))
    if (part == "..") return false;
  return true;
}

bool isHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// One bad entry makes parseManifest reject the whole list, so no run works from part of it. An
// empty url is let through here; isConfigured and start look for it.
std::optional<QuarnModelFile> fileEntry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  for (const char* key : {"name", "url", "sha256"})
    if (!entry.contains(key) || !entry[key].is_string()) return std::nullopt;
  if (!entry.contains("size") || !entry["size"].is_number_integer()) return std::nullopt;
  // A larger unsigned number would not fit the signed size and could come out negative.
  if (entry["size"].is_number_unsigned() && entry["size"].get<uint64_t>() > INT64_MAX) return std::nullopt;
  QuarnModelFile file{entry["name"].get<std::string>(), entry["size"].get<int64_t>(), entry["url"].get<std::string>(),
                      entry["sha256"].get<std::string>()};
  if (!isPlainRelativePath(file.name)) return std::nullopt;
  // A download is only ever installed against a digest.
  if (!file.url.empty() && !isHexDigest(file.sha256)) return std::nullopt;
  return file;
}

std::string errnoText(int error) { return std::strerror(error); }

// One write may take only part of the bytes: if 60 of 100 go out, the loop tries the other 40. An
// interrupted call is simply repeated.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Owns both the descriptor and the file on disk, so each early return in downloadFile removes the
// partial download. Clearing path gives the file up, as is done after the rename.
struct TempFile {
  fs::path path;
  int fd = -1;
  ~TempFile() { discard(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void discard() {
    close();
    if (!path.empty()) {
      std::error_code ec;
      fs::remove(path, ec);
      path.clear();
    }
  }
};

}  // namespace

// The state of one attempt, reset before each retry. received is the latest count and reported the
// last one passed on to the callback; writeError tells a disk failure from a network one.
struct QuarnModelDownloader::Transfer {
  long status = 0;
  int64_t received = 0;
  int64_t reported = 0;
  int64_t announced = 0;
  std::optional<int> writeError;
};

QuarnModelDownloader::QuarnModelDownloader(Options options) : options_(std::move(options)) {}

QuarnModelDownloader::~QuarnModelDownloader() { cancel(); }

std::optional<QuarnModelManifest> QuarnModelDownloader::parseManifest(std::string_view text) {
  // With exceptions turned off, malformed JSON comes back as a discarded value instead of
  // throwing.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("files") || !json["files"].is_array())
    return std::nullopt;
  QuarnModelManifest manifest;
  for (const auto& entry : json["files"]) {
    auto file = fileEntry(entry);
    if (!file) return std::nullopt;
    manifest.files.push_back(std::move(*file));
  }
  return manifest;
}

std::optional<QuarnModelManifest> QuarnModelDownloader::loadManifest() const {
  std::string_view text = options_.manifest ? std::string_view(*options_.manifest)
                                            : std::string_view(resources::resource("voice-manifest.json"));
  if (text.empty()) return std::nullopt;
  return parseManifest(text);
}

bool QuarnModelDownloader::isConfigured() const {
  auto manifest = loadManifest();
  if (!manifest) return false;
  for (const auto& file : manifest->files)
    if (file.url.empty()) return false;
  return true;
}

std::optional<int64_t> QuarnModelDownloader::totalBytes() const {
  auto manifest = loadManifest();
  if (!manifest) return std::nullopt;
  int64_t total = 0;
  for (const auto& file : manifest->files) total += file.size;
  return total;
}

// "voice.zip" maps to "voice", the name its contents are expected to have once unpacked. start
// tests for this name, so an archive left on disk does not count as installed.
fs::path QuarnModelDownloader::destination(const QuarnModelFile& file) {
  std::string name = isArchive(file.name) ? file.name.substr(0, file.name.size() - 4) : file.name;
  return QuarnTTS::modelDirectory() / name;
}

bool QuarnModelDownloader::sha256Matches(const fs::path& path, const std::string& expected) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string buffer(kDigestReadBytes, '\0');
  base::Sha256 hasher;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually falls short and fails the stream, yet its bytes count: a 2.5 MiB file
    // is hashed as 1, 1 and 0.5 MiB.
    std::streamsize n = in.gcount();
    if (n <= 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  if (in.bad()) return false;
  return base::asciiLower(hasher.finishHex()) == base::asciiLower(expected);
}

bool QuarnModelDownloader::isRunning() const {
  std::lock_guard lock(lock_);
  return running_;
}

// The downloader must be owned by a shared_ptr, or weak_from_this is empty and the state is
// dropped. The callback is copied under the lock and called outside it, so it may itself call
// start, cancel or isRunning without deadlock.
void QuarnModelDownloader::report(QuarnDownloadState state) {
  base::MainQueue::post([weak = weak_from_this(), state = std::move(state)] {
    auto self = weak.lock();
    if (!self) return;
    Progress callback;
    {
      std::lock_guard lock(self->lock_);
      callback = self->onProgress_;
    }
    if (callback) callback(state);
  });
}

void QuarnModelDownloader::start(Progress onProgress) {
  {
    std::lock_guard lock(lock_);
    // Replaced even while a run is under way, so a second caller takes over that run's reports.
    onProgress_ = std::move(onProgress);
    if (running_) return;
    running_ = true;
  }
  // A cancel left from an earlier run would end downloadNext before its first file.
  cancelled_ = false;

  auto manifest = loadManifest();
  if (!manifest) {
    report(QuarnDownloadState::failed("Model URL manifest missing or invalid."));
    return finishRun();
  }
  for (const auto& file : manifest->files) {
    if (file.url.empty()) {
      report(QuarnDownloadState::failed(
          "Model URLs not configured yet. Contact support or paste a cloud API key instead."));
      return finishRun();
    }
  }
  // ~/.vexa is made closed to others first, never as a mere parent below.
  base::vexaHome();
  modelDirectory_ = QuarnTTS::modelDirectory();
  std::error_code ec;
  fs::create_directories(modelDirectory_, ec);

  // Presence alone decides: a file already in place is not hashed again, so a new start after a
  // failure fetches just what is still missing.
  queue_.clear();
  for (const auto& file : manifest->files)
    if (!fs::exists(destination(file), ec)) queue_.push_back(file);
  if (queue_.empty()) {
    report(QuarnDownloadState::done());
    return finishRun();
  }
  session_.post([this] { downloadNext(); });
}

void QuarnModelDownloader::cancel() {
  {
    std::lock_guard lock(lock_);
    // Set under the lock so that pauseBeforeRetry cannot check the flag, miss the signal and then
    // sleep through its whole pause.
    cancelled_ = true;
  }
  cancelSignal_.notify_all();
}

void QuarnModelDownloader::finishRun() {
  std::lock_guard lock(lock_);
  running_ = false;
}

// A failed file has already reported its reason, so the loop just stops. When cancelled_ ends the
// loop, no final state is reported.
void QuarnModelDownloader::downloadNext() {
  while (!cancelled_) {
    if (queue_.empty()) {
      report(QuarnDownloadState::done());
      break;
    }
    QuarnModelFile file = std::move(queue_.front());
    queue_.erase(queue_.begin());
    if (!downloadFile(file)) break;
  }
  finishRun();
}

bool QuarnModelDownloader::downloadFile(const QuarnModelFile& file) {
  if (!isHttpsUrl(file.url)) {
    report(QuarnDownloadState::failed("Invalid URL for " + file.name));
    return false;
  }
  report(QuarnDownloadState::downloading(file.name, 0, file.size));

  // The body lands beside its final place and takes it only once checked.
  fs::path finalPlace = isArchive(file.name) ? modelDirectory_ / file.name : destination(file);
  std::error_code ec;
  fs::create_directories(finalPlace.parent_path(), ec);
  TempFile temp;
  // The same folder means the same file system, which the rename below needs. mkostemp writes the
  // chosen name back into pattern.
  std::string pattern = (finalPlace.parent_path() / ("." + finalPlace.filename().string() + ".XXXXXX")).string();
  temp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (temp.fd < 0) {
    report(QuarnDownloadState::failed("Move failed for " + file.name + ": " + errnoText(errno)));
    return false;
  }
  temp.path = pattern;

  Transfer got;
  if (auto failure = transfer(file, temp.fd, got)) {
    if (!cancelled_) report(QuarnDownloadState::failed(*failure));
    return false;
  }
  // transfer reports no failure for any status the server answered with, so a 404 has to be caught
  // here.
  if (got.status != 200) {
    report(QuarnDownloadState::failed("Download failed for " + file.name + ": HTTP " + std::to_string(got.status)));
    return false;
  }
  // Sends the tail that the step held back: with no length announced, a last report at 260 KiB and
  // an end at 300 KiB, the callback would otherwise stop at 260.
  if (got.received != got.reported) report(QuarnDownloadState::downloading(file.name, got.received, got.announced));
  // What is installed is never looked at again, so it must be on disk whole.
  if (::fdatasync(temp.fd) != 0) {
    report(QuarnDownloadState::failed("Move failed for " + file.name + ": " + errnoText(errno)));
    return false;
  }
  temp.close();

  report(QuarnDownloadState::verifying(file.name));
  // Hashes the file as read back from disk, so a fault in writing is caught as well as one in the
  // transfer.
  if (!sha256Matches(temp.path, file.sha256)) {
    report(QuarnDownloadState::failed("SHA256 mismatch for " + file.name + " \u2014 download corrupt, please retry."));
    return false;
  }

  fs::remove(finalPlace, ec);
  fs::rename(temp.path, finalPlace, ec);
  if (ec) {
    report(QuarnDownloadState::failed("Move failed for " + file.name + ": " + ec.message()));
    return false;
  }
  temp.path.clear();
  if (isArchive(file.name)) return unpack(file, finalPlace);
  return true;
}

// Attempts the transfer until it answers, retrying while nothing answers at
// all, within the file's limit; the failure text when none succeeded.
std::optional<std::string> QuarnModelDownloader::transfer(const QuarnModelFile& file, int fd, Transfer& got) {
  auto deadline = Clock::now() + options_.fileLimit;
  for (;;) {
    got = Transfer{};
    // Each attempt starts from nothing. Truncating does not move the write position, so without
    // the seek a retry would leave a gap of zeros at the front.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return errnoText(errno);
    base::HttpRequest request;
    request.url = file.url;
    request.httpsOnly = true;
    request.trustedAuthorities = options_.trustedAuthorities;
    // All attempts share one deadline: with a limit of 60 s and 20 s used, the next gets 40 s.
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    request.idleTimeout = options_.stallLimit;
    request.cancelled = &cancelled_;
    request.onData = [&](std::string_view bytes) {
      if (writeAll(fd, bytes)) return true;
      // Kept at once, before a later call can overwrite errno.
      got.writeError = errno;
      return false;
    };
    request.acceptStatus = [](long status) { return status == 200; };
    request.onProgress = [&](int64_t received, int64_t expected) {
      got.received = received;
      got.announced = expected;
      if (received - got.reported < kProgressStep && received != expected) return;
      got.reported = received;
      report(QuarnDownloadState::downloading(file.name, received, expected));
    };
    if (request.timeout.count() <= 0) return "The request timed out.";
    auto outcome = base::httpExchange(request);
    // Checked first, because a failed write also breaks off the exchange, whose own message would
    // hide the cause.
    if (got.writeError) return "Download failed for " + file.name + ": " + errnoText(*got.writeError);
    if (outcome.response) {
      got.status = outcome.response->status;
      return std::nullopt;
    }
    // Only a failure at connection level is tried again, and only if the pause would end before
    // the deadline.
    if (!outcome.failure->connectionLevel || cancelled_) return outcome.failure->description;
    if (Clock::now() + options_.retryPause >= deadline) return "The request timed out.";
    pauseBeforeRetry();
    if (cancelled_) return outcome.failure->description;
  }
}

void QuarnModelDownloader::pauseBeforeRetry() {
  std::unique_lock lock(lock_);
  cancelSignal_.wait_for(lock, options_.retryPause, [this] { return cancelled_.load(); });
}

bool QuarnModelDownloader::unpack(const QuarnModelFile& file, const fs::path& archive) {
  report(QuarnDownloadState::unpacking(file.name));
  // Output goes nowhere, so the tool can never stall on a full pipe.
  base::Subprocess::Options quiet;
  quiet.pipeStdin = false;
  quiet.pipeStdout = false;
  quiet.quietStderr = true;
  // Unpacks into the folder that holds the destination, so "voice.zip" must itself contain
  // "voice"; otherwise the next start would fetch it again.
  auto unzip = base::Subprocess::start(
      {options_.unzipProgram.string(), "-oq", archive.string(), "-d", destination(file).parent_path().string()}, quiet);
  if (!unzip) {
    report(QuarnDownloadState::failed("unzip launch failed: " + unzip.error()));
    return false;
  }
  auto status = unzip->waitFor(options_.fileLimit);
  // No status means the time ran out. An empty optional is unequal to 0, so the check below treats
  // that as a failure too.
  if (!status) unzip->terminate();
  if (status != 0) {
    report(QuarnDownloadState::failed("unzip failed for " + file.name));
    return false;
  }
  std::error_code ec;
  // An error here is ignored: a leftover archive takes up space but does not affect which files
  // start looks for.
  fs::remove(archive, ec);
  return true;
}

}  // namespace vexa
