/*
 * Runs the downloader against a local HTTPS server inside a temporary home and compares the states
 * it reports, the requests the server saw and the contents of the model folder. A test first puts
 * answers on the server, then sets the manifest, which builds a new downloader over it, and then
 * calls run. The states reach the fixture's list only while the test thread drains the main queue,
 * so each wait for progress is a loop of draining and sleeping. Helpers reduce the states to short
 * lines, because the number of progress steps varies from run to run.
 */
#include "speech/quarn_model_downloader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "base/crypto.h"
#include "base/file_util.h"
#include "base/main_queue.h"
#include "base/test_paths.h"
#include "base/test_support.h"
#include "base/text.h"
#include "speech/quarn_tts.h"
#include "speech/testing/https_stand_in.h"

namespace vexa {

// Googletest finds this by the namespace of its argument, so it has to stay in vexa, outside the
// unnamed namespace below. The kind is printed as its position in the enum: 0 is downloading, 3
// failed, 5 done.
void PrintTo(const QuarnDownloadState& s, std::ostream* os) {
  *os << static_cast<int>(s.kind) << " " << s.file << " " << s.received << "/" << s.total << " " << s.message;
}

namespace {

namespace fs = std::filesystem;
using testing::HttpsStandIn;
using State = QuarnDownloadState;

const char* kNotConfigured = "Model URLs not configured yet. Contact support or paste a cloud API key instead.";
const char* kInvalid = "Model URL manifest missing or invalid.";
// Has the form of a digest, so a manifest with it loads; it is used where no bytes get as far as
// being verified.
const std::string kSomeDigest(64, 'a');

// The same size and seed give the same bytes in each run, so a failure can be repeated, while
// another seed gives other content.
std::string bytesOf(size_t size, int seed) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (auto& b : bytes) {
    // A xorshift step maps zero to zero, so the state must not start at zero; the small seeds used
    // here keep it far from that.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

nlohmann::json entry(const std::string& name, int64_t size, const std::string& url, const std::string& sha) {
  return {{"name", name}, {"size", size}, {"url", url}, {"sha256", sha}};
}

// The states in a form a test can compare: each file's progress collapsed
// to its last report, as "progress <file> <received>/<total>".
std::vector<std::string> outline(const std::vector<State>& states) {
  std::vector<std::string> lines;
  for (const auto& s : states) {
    switch (s.kind) {
      case State::Kind::downloading: {
        // The opening state of a file has received nothing and keeps a line of its own. States of
        // 0/1000, 1048576/3145728 and 3145728/3145728 become two lines, "downloading" with the
        // first pair and "progress" with the last.
        bool progress = s.received > 0;
        std::string line = std::string(progress ? "progress " : "downloading ") + s.file + " " +
                           std::to_string(s.received) + "/" + std::to_string(s.total);
        // The blank after the name keeps a file from being merged with another whose name merely
        // begins the same way. Only the last line is replaced, so progress that resumes after some
        // other state would show as an extra line.
        if (progress && !lines.empty() && lines.back().starts_with("progress " + s.file + " "))
          lines.back() = line;
        else
          lines.push_back(line);
        break;
      }
      case State::Kind::verifying: lines.push_back("verifying " + s.file); break;
      case State::Kind::unpacking: lines.push_back("unpacking " + s.file); break;
      case State::Kind::failed: lines.push_back("failed: " + s.message); break;
      case State::Kind::idle: lines.push_back("idle"); break;
      case State::Kind::done: lines.push_back("done"); break;
    }
  }
  return lines;
}

// Progress of one file only grows and always carries the same total.
void expectSteadyProgress(const std::vector<State>& states) {
  for (size_t i = 1; i < states.size(); ++i) {
    // Only neighbours about the same file are compared. A first state with nothing received is
    // skipped, because its total is the manifest's size and may differ from the announced one that
    // follows, as in 1000 and then 3145728.
    const auto &a = states[i - 1], &b = states[i];
    if (a.kind != State::Kind::downloading || b.kind != State::Kind::downloading || a.file != b.file ||
        a.received == 0)
      continue;
    // Strictly less: reporting the same count twice in a row is an error too.
    EXPECT_LT(a.received, b.received) << b.file;
    EXPECT_EQ(a.total, b.total) << b.file;
  }
}

// What is in the model folder, temporary files included.
std::vector<std::string> folderListing() {
  std::vector<std::string> names;
  std::error_code ec;
  auto dir = QuarnTTS::modelDirectory();
  // With the error code, a model folder that does not exist yields an empty list instead of an
  // exception, so a test may ask before anything was installed. Folders end in "/" to tell them
  // from files.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.push_back(fs::relative(it->path(), dir).string() + (it->is_directory() ? "/" : ""));
  // Directory iteration has no fixed order; sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// The fixture's members are built in the order they are declared, and that order matters: the
// downloader's initializer calls makeDownloader, which reads both the server and the manifest.
class ModelDownloaderTest : public ::testing::Test {
 protected:
  void useManifest(const std::vector<nlohmann::json>& files) {
    nlohmann::json manifest = nlohmann::json::object();
    // Set explicitly so that an empty list still gives "files": []; without it the key would be
    // absent, which counts as an invalid manifest.
    manifest["files"] = nlohmann::json::array();
    for (const auto& f : files) manifest["files"].push_back(f);
    useManifestText(manifest.dump());
  }
  // The manifest of every downloader made from now on; the fixture's own is
  // made again over it.
  void useManifestText(std::optional<std::string> text) {
    // The text has to be in place first, since makeDownloader copies it into the options. A
    // downloader made earlier keeps the text it was given.
    manifest = std::move(text);
    downloader = makeDownloader();
  }

  // The authority, the retry pause and the manifest are overwritten whatever the caller passed;
  // the other options, such as fileLimit and unzipProgram, go through as given.
  std::shared_ptr<QuarnModelDownloader> makeDownloader(QuarnModelDownloader::Options options = {}) {
    options.trustedAuthorities = server.authority();
    options.retryPause = std::chrono::milliseconds(100);
    options.manifest = manifest;
    return std::make_shared<QuarnModelDownloader>(options);
  }

  // Drains the main queue until the run has ended and its states are in.
  std::vector<State> waitForEnd(QuarnModelDownloader& d) {
    // Bounds a run that never ends, so that it fails the expectation below instead of hanging the
    // test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
      // The flag is read before draining, so whatever had been queued when the run was seen to
      // have ended is delivered before the loop is left.
      bool running = d.isRunning();
      base::MainQueue::drain();
      if (!running) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(d.isRunning());
    base::MainQueue::drain();
    // Hands the states over and leaves the list empty, so a second run in the same test starts
    // from nothing.
    return std::exchange(states, {});
  }

  // The callback runs inside the draining done by waitForEnd, on this same thread, so the list
  // needs no lock.
  std::vector<State> run(QuarnModelDownloader& d) {
    d.start([this](const State& s) { states.push_back(s); });
    return waitForEnd(d);
  }

  // Serves the bytes at /<name> and lists them with their digest.
  nlohmann::json served(const std::string& name, const std::string& bytes, int64_t manifestSize,
                        bool announceLength = true) {
    // The digest is that of the real bytes, but the listed size is the caller's and may differ
    // from their length. A test that wants a wrong digest has to replace it in the returned entry.
    auto answer = HttpsStandIn::Answer::of(bytes);
    answer.announceLength = announceLength;
    server.put("/" + name, answer);
    return entry(name, manifestSize, server.url("/" + name), base::sha256Hex(bytes));
  }

  // The model folder lies under the home directory, so this keeps the tests out of the real one.
  // Declared first, it outlives the downloader.
  testing::ScopedTempHome home;
  HttpsStandIn server;
  std::optional<std::string> manifest;  // none: the shipped one
  std::shared_ptr<QuarnModelDownloader> downloader = makeDownloader();
  std::vector<State> states;
};

// For each bad manifest the three queries and a run must agree: nothing loads, nothing is
// configured, there is no total, and the run's only state is the failure.
TEST_F(ModelDownloaderTest, ManifestsThatCountAsMissing) {
  struct Case {
    const char* what;
    std::string text;
  };
  auto withFiles = [](const nlohmann::json& file) {
    nlohmann::json manifest = nlohmann::json::object();
    manifest["files"] = nlohmann::json::array();
    manifest["files"].push_back(file);
    return manifest.dump();
  };
  // Each altered case changes or erases one key in a copy of this entry, so a refusal can be
  // traced to that key.
  auto good = entry("a.gguf", 1, "https://127.0.0.1/a", kSomeDigest);
  auto without = [&](const char* key) {
    auto e = good;
    e.erase(key);
    return withFiles(e);
  };
  auto with = [&](const char* key, nlohmann::json value) {
    auto e = good;
    e[key] = value;
    return withFiles(e);
  };
  // The names with ".." matter because a destination is built from them: "coreml/../../a.gguf"
  // goes into coreml, back to the model folder and then one level above it. The digest cases miss
  // the 64 hexadecimal digits by one character too many, one too few, or the wrong letters.
  const Case cases[] = {
      {"no manifest", ""},
      {"not JSON", "{\"files\": ["},
      {"no files key", "{}"},
      {"files not a list", R"({"files": {}})"},
      {"an entry without sha256", without("sha256")},
      {"an entry without size", without("size")},
      {"a size as text", with("size", "1")},
      {"a fractional size", with("size", 1.5)},
      {"a url that is a number", with("url", 3)},
      {"a name with ..", with("name", "../a.gguf")},
      {"a name with .. inside", with("name", "coreml/../../a.gguf")},
      {"an absolute name", with("name", "/tmp/a.gguf")},
      {"an empty name", with("name", "")},
      {"an address without a digest", with("sha256", "")},
      {"a digest with a blank", with("sha256", " " + kSomeDigest)},
      {"a digest of 63 digits", with("sha256", kSomeDigest.substr(1))},
      {"a digest that is not hexadecimal", with("sha256", std::string(64, 'g'))},
  };
  for (const auto& c : cases) {
    useManifestText(c.text);
    EXPECT_FALSE(downloader->loadManifest()) << c.what;
    EXPECT_FALSE(downloader->isConfigured()) << c.what;
    EXPECT_EQ(downloader->totalBytes(), std::nullopt) << c.what;
    EXPECT_EQ(outline(run(*downloader)), std::vector<std::string>{std::string("failed: ") + kInvalid}) << c.what;
  }
  // Checked once after the loop, so it covers the runs of all the cases.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(folderListing().empty());
}

TEST_F(ModelDownloaderTest, ManifestsThatLoad) {
  // The first entry has neither address nor digest, which is allowed as a pair, and carries an
  // extra key that must not stop it from loading.
  useManifestText(
      R"({"files": [{"name": "coreml/x.zip", "size": 7, "url": "", "sha256": "", "note": "ignored"},
                    {"name": "b.gguf", "size": 5, "url": "https://h/b", "sha256": ")" + kSomeDigest + R"("}]})");
  auto loaded = downloader->loadManifest();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->files.size(), 2u);
  EXPECT_EQ(loaded->files[0].name, "coreml/x.zip");
  EXPECT_EQ(QuarnModelDownloader::destination(loaded->files[0]), QuarnTTS::modelDirectory() / "coreml/x");
  EXPECT_EQ(QuarnModelDownloader::destination(loaded->files[1]), QuarnTTS::modelDirectory() / "b.gguf");
  // One entry without an address is enough to make the whole manifest unconfigured.
  EXPECT_FALSE(downloader->isConfigured());
  // 7 + 5: the entry without an address counts too.
  EXPECT_EQ(downloader->totalBytes(), 12);

  // An empty list is valid: no file lacks an address, the total is 0 and the run is done at once.
  useManifest({});
  EXPECT_TRUE(downloader->isConfigured());
  EXPECT_EQ(downloader->totalBytes(), 0);
  EXPECT_EQ(outline(run(*downloader)), std::vector<std::string>{"done"});
}

// The manifest that ships lists the engine's two files, not yet hosted.
TEST_F(ModelDownloaderTest, TheShippedManifestListsTheTwoModelFilesWithoutAddresses) {
  // The fixture has set no manifest text here, so this reads the shipped one.
  auto shipped = downloader->loadManifest();
  ASSERT_TRUE(shipped);
  std::vector<std::string> names;
  for (const auto& f : shipped->files) {
    names.push_back(f.name);
    EXPECT_EQ(f.url, "");
    EXPECT_GT(f.size, 0) << f.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"qwen3-tts-0.6b.gguf", "qwen3-tts-tokenizer-f16.gguf"}));
  EXPECT_FALSE(downloader->isConfigured());
  EXPECT_EQ(outline(run(*downloader)), std::vector<std::string>{std::string("failed: ") + kNotConfigured});
}

// One file without an address stops the run before anything is fetched,
// even when every other file is installed.
TEST_F(ModelDownloaderTest, OneFileWithoutAnAddressStopsTheRunBeforeAnyRequest) {
  fs::create_directories(QuarnTTS::modelDirectory());
  ASSERT_TRUE(base::writeFileAtomically(QuarnTTS::modelDirectory() / "a.gguf", "installed"));
  // The entry without an address comes last, so a run that looked for addresses only file by file
  // would already have requested b.gguf.
  useManifest({served("a.gguf", "aaaa", 4), served("b.gguf", "bbbb", 4), entry("c.gguf", 4, "", "")});
  EXPECT_EQ(outline(run(*downloader)), std::vector<std::string>{std::string("failed: ") + kNotConfigured});
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(folderListing(), std::vector<std::string>{"a.gguf"});
}

TEST_F(ModelDownloaderTest, InstalledFilesAreNotFetchedAgain) {
  auto dir = QuarnTTS::modelDirectory();
  // An archive's destination is the folder without ".zip"; even an empty one makes pack.zip count
  // as installed.
  fs::create_directories(dir / "pack");
  ASSERT_TRUE(base::writeFileAtomically(dir / "a.gguf", "whatever is there"));
  useManifest({served("a.gguf", "aaaa", 4), served("pack.zip", "not looked at", 4)});
  EXPECT_EQ(outline(run(*downloader)), std::vector<std::string>{"done"});
  EXPECT_TRUE(server.requests().empty());
  // The content does not match the listed digest and still stays: being there is what counts, and
  // digests are not checked again for installed files.
  EXPECT_EQ(base::readFile(dir / "a.gguf"), "whatever is there");
}

// Files arrive in manifest order; the first state of each carries the
// manifest's size, the progress after it what the server announced (0
// without a length); a digest in capitals matches.
TEST_F(ModelDownloaderTest, FilesArriveInOrderWithTheirProgressAndDigests) {
  std::string talker = bytesOf(3 << 20, 1), codec = bytesOf((1 << 20) + 17, 2);
  // The listed sizes, 1000 here and 2000 below, are not the real lengths. The expected lines thus
  // show which number each state carries, and that a wrong size alone does not fail a download.
  auto first = served("talker.gguf", talker, 1000);
  first["sha256"] = base::unicodeUpper(first["sha256"].get<std::string>());
  auto second = served("sub/codec.gguf", codec, 2000, false);
  auto installed = served("installed.gguf", "x", 1);
  fs::create_directories(QuarnTTS::modelDirectory());
  ASSERT_TRUE(base::writeFileAtomically(QuarnTTS::modelDirectory() / "installed.gguf", "x"));
  useManifest({first, installed, second});

  auto got = run(*downloader);
  EXPECT_EQ(outline(got), (std::vector<std::string>{
                              "downloading talker.gguf 0/1000",
                              "progress talker.gguf 3145728/3145728",
                              "verifying talker.gguf",
                              "downloading sub/codec.gguf 0/2000",
                              "progress sub/codec.gguf 1048593/0",
                              "verifying sub/codec.gguf",
                              "done",
                          }));
  // The outline has seven lines, so nine or more states mean that at least two progress reports
  // were collapsed into others.
  EXPECT_GT(got.size(), 8u) << "progress comes in steps";
  expectSteadyProgress(got);
  auto dir = QuarnTTS::modelDirectory();
  EXPECT_EQ(base::readFile(dir / "talker.gguf"), talker);
  EXPECT_EQ(base::readFile(dir / "sub/codec.gguf"), codec);
  // The full listing also shows that no temporary file was left behind.
  EXPECT_EQ(folderListing(), (std::vector<std::string>{"installed.gguf", "sub/", "sub/codec.gguf", "talker.gguf"}));
  // The installed file lies between the two in the manifest, yet it is skipped without a request.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/talker.gguf", "/sub/codec.gguf"}));
}

// A first download makes ~/.vexa as the rest of the system would: closed to
// others.
TEST_F(ModelDownloaderTest, AMissingApplicationFolderIsMadePrivate) {
  // The check on permissions means something only if the run itself makes this folder.
  ASSERT_FALSE(fs::exists(home.path() / ".vexa"));
  useManifest({served("a.gguf", "aaaa", 4)});
  EXPECT_EQ(outline(run(*downloader)).back(), "done");
  auto perms = fs::status(home.path() / ".vexa").permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

// Whatever the server sends, only bytes with the listed digest, under 200,
// over trusted https, are ever installed; the run stops at the first refusal.
TEST_F(ModelDownloaderTest, NothingIsInstalledWithoutAMatchingDigestOverHttps) {
  std::string good = bytesOf(100000, 3);
  auto redirect = HttpsStandIn::Answer::of("");
  redirect.status = 302;
  // Leads to the same port without TLS, so following it would mean leaving https.
  redirect.headers = {{"Location", "http://127.0.0.1:" + std::to_string(server.port()) + "/a.gguf"}};
  server.put("/moved", redirect);
  auto errorPage = HttpsStandIn::Answer::of("<html>Not Found</html>");
  errorPage.status = 404;
  server.put("/gone", errorPage);
  auto goodEntry = served("a.gguf", good, 100000);
  // The digest is the right one here, so the scheme alone is the reason for refusing it.
  auto plainHttp = entry("a.gguf", 5, "http://127.0.0.1:" + std::to_string(server.port()) + "/a.gguf",
                         base::sha256Hex(good));

  struct Case {
    const char* what;
    nlohmann::json file;
    std::vector<std::string> expected;
    bool trustTheServer = true;
  };
  auto withUrl = [&](const std::string& url) {
    auto e = goodEntry;
    e["url"] = url;
    return e;
  };
  auto withDigest = [&](const std::string& sha) {
    auto e = goodEntry;
    e["sha256"] = sha;
    return e;
  };
  // The two address failures have no "downloading" state before them: the address is checked
  // before a file is announced. The 404 has one but no progress, since the body of an error page
  // is not reported as received bytes.
  const Case cases[] = {
      {"a digest of other bytes",
       withDigest(base::sha256Hex("other")),
       {"downloading a.gguf 0/100000", "progress a.gguf 100000/100000", "verifying a.gguf",
        "failed: SHA256 mismatch for a.gguf \u2014 download corrupt, please retry."}},
      {"an error page", withUrl(server.url("/gone")),
       {"downloading a.gguf 0/100000", "failed: Download failed for a.gguf: HTTP 404"}},
      {"a plain-http address", plainHttp, {"failed: Invalid URL for a.gguf"}},
      {"not an address", withUrl("https://"), {"failed: Invalid URL for a.gguf"}},
  };
  for (const auto& c : cases) {
    // The second file is a good one, listed to show that a failed first file ends the run; the
    // count at the end of the test expects no request for it.
    useManifest({c.file, served("b.gguf", "bbb", 3)});
    EXPECT_EQ(outline(run(*downloader)), c.expected) << c.what;
    EXPECT_TRUE(folderListing().empty()) << c.what;
  }

  // A redirect to plain http, and a server certificate from an authority
  // the downloader was not given, fail with the transfer's own text.
  for (bool trusted : {true, false}) {
    useManifest({trusted ? withUrl(server.url("/moved")) : goodEntry});
    // Built without makeDownloader, which would add the server's authority. The limits are
    // therefore the defaults, with an hour for a file, so the run ends within waitForEnd's 90
    // seconds only if a refused certificate is not retried until that limit.
    QuarnModelDownloader::Options untrusted;
    untrusted.manifest = manifest;
    auto d = trusted ? downloader : std::make_shared<QuarnModelDownloader>(untrusted);
    auto got = run(*d);
    // An assertion that stops the test, because the next lines index both states.
    ASSERT_EQ(got.size(), 2u) << trusted;
    EXPECT_EQ(got[0], State::downloading("a.gguf", 0, 100000));
    EXPECT_EQ(got[1].kind, State::Kind::failed);
    EXPECT_FALSE(got[1].message.empty());
    EXPECT_TRUE(folderListing().empty()) << got[1].message;
  }
  auto requested = server.requests();
  EXPECT_EQ(std::count(requested.begin(), requested.end(), "/b.gguf"), 0);
}

TEST_F(ModelDownloaderTest, ArchivesAreUnpackedBesideTheirDestinationAndRemoved) {
  auto zip = base::readFile(fs::path(vexa::testing::testDataDir()) / "voice-pack.zip");
  ASSERT_TRUE(zip);
  // Here the listed size is the archive's real length, so both totals read 744.
  useManifest({served("coreml/pack.zip", *zip, 744)});
  EXPECT_EQ(outline(run(*downloader)),
            (std::vector<std::string>{"downloading coreml/pack.zip 0/744", "progress coreml/pack.zip 744/744",
                                      "verifying coreml/pack.zip", "unpacking coreml/pack.zip", "done"}));
  // Neither the archive nor a temporary folder may remain beside the unpacked one.
  EXPECT_EQ(folderListing(), (std::vector<std::string>{"coreml/", "coreml/pack/", "coreml/pack/config.json",
                                                       "coreml/pack/weights.bin"}));
  EXPECT_EQ(base::readFile(QuarnTTS::modelDirectory() / "coreml/pack/config.json"), "{\"layers\": 2}\n");
}

// An archive that does not unpack stays under its own name; the next run
// fetches it again and replaces it.
TEST_F(ModelDownloaderTest, AFailedUnpackingKeepsTheArchiveUntilTheNextRun) {
  auto zip = *base::readFile(fs::path(vexa::testing::testDataDir()) / "voice-pack.zip");
  // Half of 744 bytes is 372. The digest is taken from these cut bytes, so the file passes
  // verification and the failure comes from unzip.
  std::string broken = zip.substr(0, zip.size() / 2);
  useManifest({served("pack.zip", broken, 744)});
  EXPECT_EQ(outline(run(*downloader)),
            (std::vector<std::string>{"downloading pack.zip 0/744", "progress pack.zip 372/372", "verifying pack.zip",
                                      "unpacking pack.zip", "failed: unzip failed for pack.zip"}));
  EXPECT_EQ(folderListing(), std::vector<std::string>{"pack.zip"});
  EXPECT_EQ(base::readFile(QuarnTTS::modelDirectory() / "pack.zip"), broken);

  // Replaces the answer at the same address and lists the new digest. The archive left over does
  // not count as installed, since the destination is "pack" and not "pack.zip".
  useManifest({served("pack.zip", zip, 744)});
  EXPECT_EQ(outline(run(*downloader)).back(), "done");
  EXPECT_EQ(folderListing(), (std::vector<std::string>{"pack/", "pack/config.json", "pack/weights.bin"}));

  // Without its folder the archive is due again, so the next run gets as far as the missing
  // program.
  fs::remove_all(QuarnTTS::modelDirectory() / "pack");
  QuarnModelDownloader::Options noTool;
  noTool.unzipProgram = "/nonexistent/unzip";
  EXPECT_EQ(outline(run(*makeDownloader(noTool))).back(), "failed: unzip launch failed: program not found: /nonexistent/unzip");
  EXPECT_EQ(folderListing(), std::vector<std::string>{"pack.zip"});
}

// A cancelled transfer reports nothing and leaves nothing; the next start
// fetches the file from its first byte.
TEST_F(ModelDownloaderTest, CancelEndsTheRunWithoutAState) {
  std::string bytes = bytesOf(2 << 20, 4);
  auto held = HttpsStandIn::Answer::of(bytes);
  // Holds the answer back after 614400 of 2097152 bytes, so the transfer cannot finish before the
  // cancel.
  held.holdAfter = 600 << 10;
  server.put("/a.gguf", held);
  useManifest({entry("a.gguf", 5, server.url("/a.gguf"), base::sha256Hex(bytes)), served("b.gguf", "bbb", 3)});

  // Started without run, which would wait for an end that the held answer does not allow.
  downloader->start([this](const State& s) { states.push_back(s); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for a first progress report, so that the cancel falls in the middle of a transfer and
  // not before it.
  while (std::chrono::steady_clock::now() < deadline &&
         std::none_of(states.begin(), states.end(), [](const State& s) { return s.received > 0; })) {
    base::MainQueue::drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  downloader->cancel();
  auto got = waitForEnd(*downloader);
  ASSERT_FALSE(got.empty());
  // Progress already queued at the cancel may still arrive, but no failure and no end.
  for (const auto& s : got) EXPECT_EQ(s.kind, State::Kind::downloading);
  EXPECT_TRUE(folderListing().empty());

  server.release();
  // The same downloader is used again, so start has to undo the cancel. The full 2097152 bytes
  // show that nothing of the first attempt was counted.
  EXPECT_EQ(outline(run(*downloader)),
            (std::vector<std::string>{"downloading a.gguf 0/5", "progress a.gguf 2097152/2097152", "verifying a.gguf",
                                      "downloading b.gguf 0/3", "progress b.gguf 3/3", "verifying b.gguf", "done"}));
  EXPECT_EQ(base::readFile(QuarnTTS::modelDirectory() / "a.gguf"), bytes);
}

// While a run goes on, a second start only takes over its reports.
TEST_F(ModelDownloaderTest, ASecondStartDuringARunOnlyReplacesTheCallback) {
  std::string bytes = bytesOf(1 << 20, 5);
  auto held = HttpsStandIn::Answer::of(bytes);
  // Keeps the first run going until release, so the second start surely falls within it.
  held.holdAfter = 1000;
  server.put("/a.gguf", held);
  useManifest({entry("a.gguf", 5, server.url("/a.gguf"), base::sha256Hex(bytes))});

  // Captured by reference, so it has to live until the callback is replaced or the run has ended.
  std::vector<State> firstCallback;
  downloader->start([&](const State& s) { firstCallback.push_back(s); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && firstCallback.empty()) {
    base::MainQueue::drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  downloader->start([this](const State& s) { states.push_back(s); });
  server.release();
  auto got = waitForEnd(*downloader);
  EXPECT_EQ(outline(firstCallback), std::vector<std::string>{"downloading a.gguf 0/5"});
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(outline(got).back(), "done");
  // A single request shows that the second start did not begin another transfer.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/a.gguf"});
}

// Nothing listening: attempts go on until the file's limit, then the run
// fails with a time-out.
TEST_F(ModelDownloaderTest, AnAddressThatNeverAnswersFailsAtTheFileLimit) {
  QuarnModelDownloader::Options shortLimit;
  // With pauses of 100 ms, one second leaves room for about ten attempts at most.
  shortLimit.fileLimit = std::chrono::seconds(1);
  useManifest({entry("a.gguf", 5, "https://127.0.0.1:1/a.gguf", kSomeDigest)});
  auto d = makeDownloader(shortLimit);
  // The attempts in between are not reported: one opening state, then the failure.
  EXPECT_EQ(outline(run(*d)), (std::vector<std::string>{"downloading a.gguf 0/5", "failed: The request timed out."}));
  EXPECT_TRUE(folderListing().empty());
}

}  // namespace
}  // namespace vexa
