#pragma once
// Installs the on-device voice's model files listed in the shipped
// voice-manifest.json: one file at a time over HTTPS, each checked against
// its SHA-256 before it takes its place, archives unpacked with unzip, and
// the progress reported on the main thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/serial_queue.h"

namespace vexa {

struct QuarnModelFile {
  std::string name;  // relative to the model folder; ".zip" marks an archive
  int64_t size = 0;
  std::string url;     // empty: not configured yet
  std::string sha256;  // 64 hexadecimal digits in either case; empty only without a url
};

struct QuarnModelManifest {
  std::vector<QuarnModelFile> files;
};

struct QuarnDownloadState {
  enum class Kind { downloading, verifying, unpacking, failed, idle, done };

  static QuarnDownloadState downloading(std::string file, int64_t received, int64_t total) {
    return {Kind::downloading, std::move(file), received, total, {}};
  }
  static QuarnDownloadState verifying(std::string file) { return {Kind::verifying, std::move(file), 0, 0, {}}; }
  static QuarnDownloadState unpacking(std::string file) { return {Kind::unpacking, std::move(file), 0, 0, {}}; }
  static QuarnDownloadState failed(std::string message) { return {Kind::failed, {}, 0, 0, std::move(message)}; }
  static QuarnDownloadState done() { return {Kind::done, {}, 0, 0, {}}; }

  bool isFinal() const { return kind == Kind::failed || kind == Kind::done; }
  bool operator==(const QuarnDownloadState&) const = default;

  Kind kind = Kind::idle;
  std::string file;  // the manifest's name, archives with their ".zip"
  int64_t received = 0;
  int64_t total = 0;
  std::string message;  // of a failure
};

class QuarnModelDownloader : public std::enable_shared_from_this<QuarnModelDownloader> {
 public:
  using Progress = std::function<void(const QuarnDownloadState&)>;

  struct Options {
    // A request that moves no byte for this long fails.
    std::chrono::seconds stallLimit{60};
    // Every file must have arrived within this, connection retries included.
    std::chrono::seconds fileLimit{3600};
    // Between attempts while nothing answers.
    std::chrono::milliseconds retryPause{std::chrono::seconds(2)};
    // PEM authorities that replace the system's; tests trust their own.
    std::string trustedAuthorities;
    std::filesystem::path unzipProgram = "/usr/bin/unzip";
    // The manifest's text ("" as if none shipped); none: the shipped one.
    std::optional<std::string> manifest;
  };

  explicit QuarnModelDownloader(Options options);
  QuarnModelDownloader() : QuarnModelDownloader(Options{}) {}
  ~QuarnModelDownloader();
  QuarnModelDownloader(const QuarnModelDownloader&) = delete;
  QuarnModelDownloader& operator=(const QuarnModelDownloader&) = delete;

  // Nothing when the manifest is missing or invalid.
  std::optional<QuarnModelManifest> loadManifest() const;
  static std::optional<QuarnModelManifest> parseManifest(std::string_view text);
  // The manifest loads and every file in it has an address.
  bool isConfigured() const;
  // The size of every listed file, installed or not.
  std::optional<int64_t> totalBytes() const;

  // Where a file counts as installed: its name, or an archive's name
  // without ".zip" (the folder it unpacks to).
  static std::filesystem::path destination(const QuarnModelFile& file);
  static bool sha256Matches(const std::filesystem::path& path, const std::string& expected);

  // Begins a run and returns at once; the run reports to `onProgress` on
  // the main thread. During a run, only the callback is replaced.
  void start(Progress onProgress);
  // Ends the run after the file being finished, without a further state;
  // may be called from any thread.
  void cancel();
  // A run has started and has not reported its end or stopped at a cancel.
  bool isRunning() const;

 private:
  void report(QuarnDownloadState state);
  void downloadNext();
  bool downloadFile(const QuarnModelFile& file);
  struct Transfer;
  std::optional<std::string> transfer(const QuarnModelFile& file, int fd, Transfer& into);
  bool unpack(const QuarnModelFile& file, const std::filesystem::path& archive);
  void pauseBeforeRetry();
  void finishRun();

  const Options options_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex lock_;
  std::condition_variable cancelSignal_;  // wakes a retry pause at a cancel
  Progress onProgress_;                   // guarded by lock_
  bool running_ = false;                  // guarded by lock_

  // Owned by session_ during a run; start writes them before posting it.
  std::vector<QuarnModelFile> queue_;
  std::filesystem::path modelDirectory_;
  // Declared last: destroyed (and joined) first, while the fields its tasks
  // touch still exist.
  base::SerialQueue session_{"com.vexa.voice.download"};
};

}  // namespace vexa
