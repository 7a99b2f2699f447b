/*
 * Drives the voice panel through its widgets and checks what reaches the config file, the speech
 * manager, the recording providers and the log. A typical test first sets the file and the
 * fixture's switches, such as installed or voiceList, because the view loads its state in its
 * constructor, and then presses and picks as a user would. Spoken tests finish asynchronously: the
 * test waits until the provider is speaking, hands it an answer and drains events until the
 * pressed button is enabled again.
 */
#include "ui/voice_config_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/crypto.h"
#include "speech/testing/https_stand_in.h"
#include "speech/testing/qtts_stub.h"
#include "ui/key_field_box.h"
#include "ui/provider_switcher.h"
#include "ui/vexa_audio_visualizer.h"
#include "ui/vexa_button.h"
#include "ui/voice_test_support.h"

namespace vexa {
namespace {

using testing::VoiceViewTest;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const QString kInUse = QString::fromUtf8("\u2713 In use");

// A visualizer with a timer counts as running, and one without as stopped.
bool visualizerRunning(const VoiceConfigView& view) { return view.visualizer()->timer() != nullptr; }

class VoiceConfigViewTest : public VoiceViewTest {
 protected:
  std::unique_ptr<VoiceConfigView> makeView(std::function<VoiceConfigView::Clock::time_point()> now =
                                                VoiceConfigView::Clock::now) {
    return makeViewOn(speech(), std::move(now));
  }
  std::unique_ptr<VoiceConfigView> makeViewOn(VoiceSettingsSpeech speech,
                                              std::function<VoiceConfigView::Clock::time_point()> now =
                                                  VoiceConfigView::Clock::now) {
    auto view = std::make_unique<VoiceConfigView>(speech, nullptr, std::move(now));
    // The height depends on how the text wraps at the given width, so it is asked for at the same
    // 508 that the view is given.
    view->resize(508, view->heightForWidth(508));
    view->show();  // delivers the size
    return view;
  }
  void typeKey(VoiceConfigView& view, const QString& key) { view.keyBox()->field()->setText(key); }
  // setCurrentIndex alone does not emit activated, the signal the view listens to, so it is
  // emitted by hand. The index is set first because the handlers read the popup's current choice.
  void pick(QComboBox* popup, int index) {
    popup->setCurrentIndex(index);
    emit popup->activated(index);
  }
};

// `file` is the text on disk, with nullopt for no file at all; the fields after it are what the
// view should then show.
struct InitialCase {
  const char* name;
  std::optional<std::string> file;
  std::string active;
  int segment;
  QString key;
};

TEST_F(VoiceConfigViewTest, InitialStateFollowsTheFile) {
  // The polly row and the number row differ on purpose. An unknown string still counts as a stored
  // provider and falls back to elevenlabs, while a number counts as none and lets the OpenAI key
  // decide.
  const InitialCase cases[] = {
      {"no file", std::nullopt, "elevenlabs", 0, ""},
      {"quarn with only an OpenAI key", R"({"tts_provider":"quarn","openai_api_key":"sk-o"})", "quarn", 1, "sk-o"},
      {"quarn without keys", R"({"tts_provider":"quarn"})", "quarn", 0, ""},
      {"unknown provider beside a Gemini key", R"({"tts_provider":"polly","gemini_api_key":"AIza1"})", "elevenlabs",
       0, ""},
      {"no provider, empty ElevenLabs key, Gemini key", R"({"elevenlabs_api_key":"","gemini_api_key":"AIza1"})",
       "gemini", 2, "AIza1"},
      {"a number as provider", R"({"tts_provider":7,"openai_api_key":"sk-o"})", "openai", 1, "sk-o"},
      {"a number as key", R"({"elevenlabs_api_key":12345})", "elevenlabs", 0, ""},
      {"blanks count as a key", R"({"deepgram_api_key":"  "})", "deepgram", 3, "  "},
      {"an array", R"(["tts_provider","openai"])", "elevenlabs", 0, ""},
      {"no JSON", "tts_provider=openai", "elevenlabs", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole folder goes, so that no row sees the file of the row before.
    std::filesystem::remove_all(configFile().parent_path());
    if (c.file) writeFile(*c.file);
    auto view = makeView();
    EXPECT_EQ(view->activeProviderId(), c.active);
    EXPECT_EQ(view->cloudSwitcher()->selectedIndex(), c.segment);
    EXPECT_EQ(view->keyBox()->field()->text(), c.key);
    EXPECT_EQ(view->keyBox()->field()->placeholderText(), view->keyPlaceholders()[c.segment]);
    EXPECT_EQ(view->keyBox()->field()->echoMode(), QLineEdit::Password);
    bool quarn = c.active == "quarn";
    EXPECT_EQ(view->quarnUseBtn()->title(), quarn ? kInUse : "Use Quarn");
    EXPECT_EQ(view->quarnUseBtn()->isButtonEnabled(), !quarn);
    // False in the quarn rows, where the active id matches no segment: with segment 1 on view the
    // cloud button must offer "Use OpenAI".
    bool cloudShown = c.active == view->cloudKeys()[c.segment];
    EXPECT_EQ(view->cloudUseBtn()->title(), cloudShown ? kInUse : "Use " + view->cloudTitles()[c.segment]);
    EXPECT_EQ(view->statusLabel()->text(), "");
    EXPECT_EQ(view->statusLabel()->colour(), VexaUI::textTertiary());
    // Loading reads only.
    EXPECT_EQ(fileText(), c.file);
    // Showing a stored key in the field must not hand it to the provider; that waits for a press
    // of Use or Test.
    EXPECT_TRUE(providers["openai"]->keys().empty());
  }
}

TEST_F(VoiceConfigViewTest, SwitchingProvidersShowsStoredKeysAndMarksOnlyTheActiveOne) {
  writeFile(R"({"tts_provider":"deepgram","deepgram_api_key":"dg1","openai_api_key":"sk-o"})");
  auto view = makeView();
  EXPECT_EQ(view->cloudSwitcher()->selectedIndex(), 3);
  EXPECT_EQ(view->cloudUseBtn()->title(), kInUse);
  EXPECT_FALSE(view->cloudUseBtn()->isButtonEnabled());

  // Neither Use nor Test follows, so the switch to segment 1 must replace this text with the
  // stored key, and the way back to 3 must bring dg1 and not the typed text.
  typeKey(*view, "typed-but-never-used");
  // Puts a message in place, so that the empty status after the switch proves that it was cleared.
  view->setStatus("old", VexaUI::success());
  view->cloudSwitcher()->select(1);
  EXPECT_EQ(view->keyBox()->field()->text(), "sk-o");
  EXPECT_EQ(view->cloudUseBtn()->title(), "Use OpenAI");
  EXPECT_TRUE(view->cloudUseBtn()->isButtonEnabled());
  EXPECT_EQ(view->quarnUseBtn()->title(), "Use Quarn");
  EXPECT_EQ(view->statusLabel()->text(), "");

  view->cloudSwitcher()->select(3);
  EXPECT_EQ(view->keyBox()->field()->text(), "dg1");
  EXPECT_EQ(view->cloudUseBtn()->title(), kInUse);
  EXPECT_FALSE(has(*fileText(), "typed-but-never-used"));
}

TEST_F(VoiceConfigViewTest, CloudUseWritesItsKeysBesideTheOthersAndTellsTheSpeechManager) {
  writeFile("{\n  \"port\": 19820,\n  \"token\": \"tok-1\"\n}\n");
  auto view = makeView();
  view->cloudSwitcher()->select(1);
  // Without a pick the OpenAI list rests on coral, so alloy in the file proves that the popup's
  // choice was written.
  pick(view->voicePopup(), 2);
  typeKey(*view, "sk-proj-secret-1");
  press(view->cloudUseBtn());

  json expected = {{"port", 19820},        {"token", "tok-1"},          {"tts_provider", "openai"},
                   {"openai_api_key", "sk-proj-secret-1"}, {"openai_voice", "alloy"}};
  EXPECT_EQ(fileObject(), expected);
  // The comparison of objects ignores formatting, so the two-space indent is checked on the raw
  // text.
  EXPECT_TRUE(has(*fileText(), "\n  \"openai_api_key\": \"sk-proj-secret-1\",\n"));
  struct stat info{};
  ASSERT_EQ(::stat(configFile().c_str(), &info), 0);
  // The file holds API keys, so only its owner may read or write it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // One element means that the key was handed over exactly once.
  EXPECT_EQ(providers["openai"]->keys(), std::vector<std::string>{"sk-proj-secret-1"});
  EXPECT_EQ(manager->activeProviderId(), "openai");
  EXPECT_EQ(view->activeProviderId(), "openai");
  EXPECT_EQ(view->cloudUseBtn()->title(), kInUse);
  EXPECT_FALSE(view->cloudUseBtn()->isButtonEnabled());
  EXPECT_EQ(view->quarnUseBtn()->title(), "Use Quarn");
  EXPECT_EQ(view->statusLabel()->text(), "Using OpenAI.");
  EXPECT_EQ(view->statusLabel()->colour(), VexaUI::success());
  EXPECT_FALSE(has(logText(), "sk-proj-secret-1"));
}

TEST_F(VoiceConfigViewTest, AFileThatHoldsNoObjectIsKeptAsBakAndReplaced) {
  // The first text is valid JSON of the wrong kind and the second does not parse; both must end
  // the same way.
  for (std::string old : {R"(["a", 1])", "not json {"}) {
    SCOPED_TRACE(old);
    std::filesystem::remove_all(configFile().parent_path());
    writeFile(old);
    auto view = makeView();
    view->cloudSwitcher()->select(3);
    // Three blanks are accepted and stored as they are, since only an empty field is refused.
    typeKey(*view, "   ");
    press(view->cloudUseBtn());
    // No voice is stored, so the first in Deepgram's list, thalia, is written along with the key.
    EXPECT_EQ(fileObject(), (json{{"tts_provider", "deepgram"}, {"deepgram_api_key", "   "},
                                  {"deepgram_voice", "thalia"}}));
    EXPECT_EQ(base::readFile(configFile().string() + ".bak"), old);
  }
}

TEST_F(VoiceConfigViewTest, UseAndTestRefuseWhatTheyCannotDoAndLeaveTheFileAlone) {
  auto view = makeView();
  view->cloudSwitcher()->select(1);
  struct Refusal {
    const char* name;
    // Inside the lambdas below, press is the fixture's helper; this member is reached only as
    // r.press.
    std::function<void()> press;
    QString status;
    QColor colour;
    std::vector<std::string> log;  // in this order
  };
  const Refusal refusals[] = {
      {"cloud Use, empty key", [&] { press(view->cloudUseBtn()); }, "Paste an API key first.",
       VexaUI::warning(), {}},
      {"cloud Test, empty key", [&] { press(view->cloudTestBtn()); },
       "Paste an API key first.", VexaUI::warning(),
       {"[voice-settings] \u25B6\uFE0E Cloud Test tapped \u2014 selected=openai\n",
        "[voice-settings] Cloud key empty \u2014 aborting test\n"}},
      {"quarn Use, not installed", [&] { press(view->quarnUseBtn()); },
       "Download the local voice first.", VexaUI::warning(), {}},
      {"quarn Test, not installed", [&] { press(view->quarnTestBtn()); },
       "Download the local voice first.", VexaUI::warning(),
       {"[voice-settings] \u25B6\uFE0E Quarn Test tapped\n",
        "[voice-settings] Quarn models not installed \u2014 aborting test\n"}},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    // Rows next to each other expect the same text, so a message left by the previous press could
    // pass for this one's.
    view->clearStatus();
    r.press();
    EXPECT_EQ(view->statusLabel()->text(), r.status);
    EXPECT_EQ(view->statusLabel()->colour(), r.colour);
    auto log = logText();
    size_t at = 0;
    for (const auto& line : r.log) {
      // Each search starts from the last hit, which checks the order as well as the presence;
      // other lines may stand between.
      at = log.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    }
  }
  // No file existed at the start, so a refusal that wrote anything would have created one.
  EXPECT_FALSE(std::filesystem::exists(configFile()));
  EXPECT_EQ(manager->activeProviderId(), "elevenlabs");
  EXPECT_TRUE(providers["elevenlabs"]->spoken().empty());
}

TEST_F(VoiceConfigViewTest, QuarnUseWritesTheProviderAndTheChosenVoice) {
  // The stored voice opens the lists on German. Picking Male must turn de-lena into de-hans, and
  // the unrelated token must survive.
  writeFile(R"({"quarn_voice":"de-lena","token":"t"})");
  installed = true;
  auto view = makeView();
  pick(view->quarnGenderPopup(), 0);  // German, Male
  press(view->quarnUseBtn());
  EXPECT_EQ(fileObject(), (json{{"quarn_voice", "de-hans"}, {"token", "t"}, {"tts_provider", "quarn"}}));
  EXPECT_EQ(manager->activeProviderId(), "quarn");
  EXPECT_EQ(view->quarnUseBtn()->title(), kInUse);
  EXPECT_FALSE(view->quarnUseBtn()->isButtonEnabled());
  EXPECT_EQ(view->cloudUseBtn()->title(), "Use ElevenLabs");
  EXPECT_EQ(view->statusLabel()->text(), "Using Quarn (local).");
  EXPECT_EQ(view->statusLabel()->colour(), VexaUI::success());
}

TEST_F(VoiceConfigViewTest, QuarnUseWithoutAMatchingVoiceKeepsTheStoredOne) {
  writeFile(R"({"quarn_voice":"xx-gone"})");
  installed = true;
  // With no voices on offer there is no selected id, so Use writes the provider alone and must not
  // blank or replace the stored voice.
  voiceList = {};
  auto view = makeView();
  press(view->quarnUseBtn());
  EXPECT_EQ(fileObject(), (json{{"quarn_voice", "xx-gone"}, {"tts_provider", "quarn"}}));
}

TEST_F(VoiceConfigViewTest, AFailedWriteShowsTheFailureAndCommitsNothing) {
  // The unreadable old file must be kept as .bak, where a folder stands.
  writeFile("not json");
  // The .bak path becomes a folder with a child in it, which a backup file cannot replace, so the
  // save fails before the old file is touched.
  std::filesystem::create_directories(configFile().string() + ".bak/inside");
  auto view = makeView();
  view->cloudSwitcher()->select(2);
  typeKey(*view, "AIza-secret-2");
  press(view->cloudUseBtn());

  QString status = view->statusLabel()->text();
  EXPECT_TRUE(status.startsWith(QString::fromUtf8("Failed \u2014 could not save ~/.vexa/config.json: "))) << status.toStdString();
  EXPECT_TRUE(status.contains("config.json.bak")) << status.toStdString();
  EXPECT_EQ(view->statusLabel()->colour(), VexaUI::danger());
  // The file is written before anything else is committed. When that fails, the provider's key,
  // the manager and the view's active id must stay as they were, so that memory and file agree.
  EXPECT_TRUE(providers["gemini"]->keys().empty());
  EXPECT_EQ(manager->activeProviderId(), "elevenlabs");
  EXPECT_EQ(view->activeProviderId(), "elevenlabs");
  EXPECT_EQ(view->cloudUseBtn()->title(), "Use Gemini");
  EXPECT_EQ(fileText(), "not json");
  auto log = logText();
  EXPECT_TRUE(has(log, "[ERROR][voice-settings] could not save " + configFile().string() + ": ")) << log;
  EXPECT_FALSE(has(log, "AIza-secret-2"));
}

TEST_F(VoiceConfigViewTest, ProvidersMissingFromTheSpeechManagerAreReported) {
  // The manager is rebuilt without quarn and deepgram before makeView, since the view receives its
  // speech objects at construction.
  makeManager({"elevenlabs", "openai", "gemini"});
  installed = true;
  auto view = makeView();
  press(view->quarnTestBtn());
  EXPECT_EQ(view->statusLabel()->text(), "Quarn provider not registered.");
  EXPECT_EQ(view->statusLabel()->colour(), VexaUI::danger());
  view->cloudSwitcher()->select(3);
  typeKey(*view, "dg-secret-3");
  press(view->cloudTestBtn());
  EXPECT_EQ(view->statusLabel()->text(), "Deepgram provider not registered.");
  EXPECT_EQ(view->statusLabel()->colour(), VexaUI::danger());
  auto log = logText();
  EXPECT_TRUE(has(log, "[ERROR][voice-settings] Quarn provider not registered in TTSManager")) << log;
  auto unknown = log.find("[ERROR][tts-manager] Unknown provider: deepgram");
  // The manager's own error has to come first: the search for the view's line starts at this hit.
  ASSERT_NE(unknown, std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR][voice-settings] Cloud provider deepgram not registered", unknown), std::string::npos);
  EXPECT_FALSE(has(log, "dg-secret-3"));
  // The test ended before any speech began, so the button must not be left disabled.
  EXPECT_TRUE(view->quarnTestBtn()->isButtonEnabled());
}

TEST_F(VoiceConfigViewTest, CloudTestSpeaksWithTheTypedKeyWithoutCommittingIt) {
  // ElevenLabs stays the stored choice while OpenAI is tested, so a commit by the test would show
  // in the file and in the manager.
  writeFile(R"({"tts_provider":"elevenlabs","elevenlabs_api_key":"sk_1"})");
  std::deque<std::chrono::steady_clock::time_point> clock;
  auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The clock holds two readings, one for the start and one for the end of the test; a third would
  // find the deque empty. They lie 1,234,500 microseconds apart, which the log must give as
  // 1234ms, without the half.
  clock = {t0, t0 + std::chrono::microseconds(1'234'500)};
  auto view = makeView([&clock] {
    auto t = clock.front();
    clock.pop_front();
    return t;
  });
  view->cloudSwitcher()->select(1);
  typeKey(*view, "sk-proj-typed-4");
  // Read after typing and before the press, so the comparison at the end shows that Test writes
  // nothing.
  auto before = fileText();

  press(view->cloudTestBtn());
  EXPECT_EQ(view->statusLabel()->text(), QString::fromUtf8("Testing OpenAI (coral)\u2026"));
  EXPECT_EQ(view->statusLabel()->colour(), VexaUI::textSecondary());
  // Only the pressed button is locked; the other card's test stays available.
  EXPECT_FALSE(view->cloudTestBtn()->isButtonEnabled());
  EXPECT_TRUE(view->quarnTestBtn()->isButtonEnabled());
  EXPECT_TRUE(visualizerRunning(*view));
  // Speech starts apart from this thread, so the provider's record is read only once it reports
  // that it is speaking.
  ASSERT_TRUE(providers["openai"]->waitUntilSpeaking(1));
  EXPECT_EQ(providers["openai"]->keys(), std::vector<std::string>{"sk-proj-typed-4"});
  EXPECT_EQ(manager->activeProviderId(), "elevenlabs");

  providers["openai"]->answer("HTTP 401: invalid key");
  // The result reaches the view through the event loop, so events are drained until the button
  // comes back, which marks the end of the test.
  ASSERT_TRUE(drainUntil([&] { return view->cloudTestBtn()->isButtonEnabled(); }));
  EXPECT_EQ(view->statusLabel()->text(), QString::fromUtf8("Failed \u2014 HTTP 401: invalid key"));
  EXPECT_EQ(view->statusLabel()->colour(), VexaUI::danger());
  EXPECT_FALSE(visualizerRunning(*view));
  // No OpenAI voice is stored, so the list's default, coral, is what gets spoken.
  EXPECT_EQ(providers["openai"]->spoken(),
            (std::vector<std::pair<std::string, std::optional<std::string>>>{{"Welcome to Vexa.", "coral"}}));
  EXPECT_EQ(fileText(), before);
  EXPECT_EQ(view->cloudUseBtn()->title(), "Use OpenAI");

  auto log = logText();
  // These must appear in this order. keyLen=15 is the length of sk-proj-typed-4: the log may give
  // a key's length but not its text.
  const char* lines[] = {
      "[voice-settings] \u25B6\uFE0E Cloud Test tapped \u2014 selected=openai\n",
      "[voice-settings] Cloud \u2192 id=openai provider=RecordingProvider voice=coral isConfigured=true keyLen=15\n",
      "[voice-settings] runTest: label=OpenAI providerId=openai voice=coral\n",
      "[voice-settings] \u2192 calling openai.speakSync (voice=coral)\n",
      "[ERROR][voice-settings] \u2717 openai.speakSync failed after 1234ms: HTTP 401: invalid key\n",
  };
  size_t at = 0;
  for (const char* line : lines) {
    at = log.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    // After a miss `at` is npos, and each later search from there would fail as well, so the loop
    // stops at the first missing line.
    if (at == std::string::npos) break;
  }
  EXPECT_FALSE(has(log, "sk-proj-typed-4"));
  EXPECT_FALSE(has(log, "sk_1"));
}

TEST_F(VoiceConfigViewTest, QuarnTestWithoutAVoiceLetsTheProviderChoose) {
  installed = true;
  voiceList = {};
  auto view = makeView();
  press(view->quarnTestBtn());
  // The status names en-sophie although nothing is selected. The provider must still get no voice,
  // and the log says nil, so the name shown is not passed on as a choice.
  EXPECT_EQ(view->statusLabel()->text(), QString::fromUtf8("Testing Quarn (en-sophie)\u2026"));
  ASSERT_TRUE(providers["quarn"]->waitUntilSpeaking(1));
  // An answer of nullopt stands for success, while a string is the error text.
  providers["quarn"]->answer(std::nullopt);
  ASSERT_TRUE(drainUntil([&] { return view->quarnTestBtn()->isButtonEnabled(); }));
  EXPECT_EQ(view->statusLabel()->text(), "Quarn voice works.");
  EXPECT_EQ(view->statusLabel()->colour(), VexaUI::success());
  EXPECT_EQ(providers["quarn"]->spoken()[0].second, std::nullopt);
  auto log = logText();
  EXPECT_TRUE(has(log, "[voice-settings] Quarn \u2192 provider=RecordingProvider voice=nil isConfigured=false\n"))
      << log;
  EXPECT_TRUE(has(log, "[voice-settings] \u2713 quarn.speakSync returned after ")) << log;
}

TEST_F(VoiceConfigViewTest, TwoTestsRunAtOnceAndEachButtonComesBackWithItsOwnEnd) {
  installed = true;
  auto view = makeView();
  // The key is for the cloud test, which refuses an empty field; the quarn test needs only the
  // installed models.
  typeKey(*view, "sk_5");
  press(view->quarnTestBtn());
  press(view->cloudTestBtn());
  ASSERT_TRUE(providers["quarn"]->waitUntilSpeaking(1));
  ASSERT_TRUE(providers["elevenlabs"]->waitUntilSpeaking(1));
  EXPECT_EQ(providers["quarn"]->spoken()[0].second, "en-sophie");

  // The test started last ends first, so a button brought back by the wrong test would show here.
  providers["elevenlabs"]->answer(std::nullopt);
  ASSERT_TRUE(drainUntil([&] { return view->cloudTestBtn()->isButtonEnabled(); }));
  EXPECT_FALSE(view->quarnTestBtn()->isButtonEnabled());
  EXPECT_EQ(view->statusLabel()->text(), "ElevenLabs voice works.");
  // Both tests share one visualizer, and the first to end stops it although quarn is still
  // speaking.
  EXPECT_FALSE(visualizerRunning(*view));

  providers["quarn"]->answer("engine failed");
  ASSERT_TRUE(drainUntil([&] { return view->quarnTestBtn()->isButtonEnabled(); }));
  EXPECT_EQ(view->statusLabel()->text(), QString::fromUtf8("Failed \u2014 engine failed"));
}

TEST_F(VoiceConfigViewTest, ATestThatEndsAfterItsViewIsGoneTouchesNothing) {
  auto view = makeView();
  typeKey(*view, "sk_6");
  press(view->cloudTestBtn());
  ASSERT_TRUE(providers["elevenlabs"]->waitUntilSpeaking(1));
  // The view goes while the provider is still speaking, so the result arrives with no view to show
  // it.
  view.reset();
  providers["elevenlabs"]->answer(std::nullopt);
  // The speak call outlives the view and still logs its return, which tells the test that the late
  // result is on its way.
  ASSERT_TRUE(drainUntil([&] { return has(logText(), "elevenlabs.speakSync returned after"); }));
  // The condition never holds, so this only runs events for 100 ms, time enough for a late
  // callback to touch the destroyed view if one were to.
  drainUntil([] { return false; }, std::chrono::milliseconds(100));
}

// `installed`, `usable` and `total` are fed to the fixture before the view is made; the fields
// after them are what the card should show.
struct RestCase {
  const char* name;
  bool installed;
  bool usable;
  int64_t total;
  QString status;
  QColor colour;
  QString button;  // empty: hidden
  bool enabled;
};

TEST_F(VoiceConfigViewTest, TheOnDeviceCardRestsInTheStateOfTheModels) {
  // The unit is chosen before rounding. 1,000,000,000 bytes read as ~1.0 GB, 999,400,000 as ~999
  // MB, and 999,600,000 as ~1000 MB, because they lie below the GB limit although they round up to
  // it.
  const RestCase cases[] = {
      {"installed", true, true, 0, QString::fromUtf8("Installed \u2014 on-device, no API key needed."),
       VexaUI::success(), "Re-download", true},
      {"installed, no manifest", true, false, 0, QString::fromUtf8("Installed \u2014 on-device, no API key needed."),
       VexaUI::success(), "Re-download", false},
      {"ready, 1 GB", false, true, 1'000'000'000, "Download voice models (~1.0 GB, one-time)",
       VexaUI::textSecondary(), "Download", true},
      {"ready, 999.4 MB", false, true, 999'400'000, "Download voice models (~999 MB, one-time)",
       VexaUI::textSecondary(), "Download", true},
      {"ready, 999.6 MB", false, true, 999'600'000, "Download voice models (~1000 MB, one-time)",
       VexaUI::textSecondary(), "Download", true},
      {"not configured", false, false, 0, QString::fromUtf8("Model URLs not configured yet \u2014 ask the operator."),
       VexaUI::textSecondary(), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installed = c.installed;
    manifestUsable = c.usable;
    totalBytes = c.total;
    auto view = makeView();
    EXPECT_EQ(view->quarnStatusLabel()->text(), c.status);
    EXPECT_EQ(view->quarnStatusLabel()->colour(), c.colour);
    EXPECT_TRUE(view->quarnProgress()->isHidden());
    EXPECT_EQ(view->quarnDownloadBtn()->isHidden(), c.button.isEmpty());
    if (!c.button.isEmpty()) {
      EXPECT_EQ(view->quarnDownloadBtn()->title(), c.button);
      EXPECT_EQ(view->quarnDownloadBtn()->isButtonEnabled(), c.enabled);
    }
  }
}

TEST_F(VoiceConfigViewTest, ADownloadRunShowsEachStateAndItsEnd) {
  writeFile(R"({"tts_provider":"openai","openai_api_key":"sk-o"})");
  auto view = makeView();
  // Kept to show that the press alone leaves the text as it is; it changes with the first state
  // that arrives.
  QString ready = view->quarnStatusLabel()->text();
  press(view->quarnDownloadBtn());
  EXPECT_EQ(downloadStarts, 1);
  EXPECT_FALSE(view->quarnDownloadBtn()->isButtonEnabled());
  EXPECT_FALSE(view->quarnProgress()->isHidden());
  EXPECT_EQ(view->quarnProgressValue(), 0);
  EXPECT_EQ(view->quarnStatusLabel()->text(), ready);

  struct Step {
    QuarnDownloadState state;
    QString text;
    qreal value;
  };
  // 150 of 600 million bytes put the bar at 0.25. The later states have a total of 0 or no byte
  // counts at all, so the bar must hold its place and not jump back. Names lose their folders, and
  // a default state changes nothing.
  const Step steps[] = {
      {QuarnDownloadState::downloading("models/qwen3-tts-0.6b.gguf", 0, 0),
       QString::fromUtf8("Downloading qwen3-tts-0.6b.gguf\u2026"), 0},
      {QuarnDownloadState::downloading("models/qwen3-tts-0.6b.gguf", 150'000'000, 600'000'000),
       QString::fromUtf8("Downloading qwen3-tts-0.6b.gguf \u2014 150 / 600 MB"), 0.25},
      {QuarnDownloadState::downloading("qwen3-tts-0.6b.gguf", 160'000'000, 0),
       QString::fromUtf8("Downloading qwen3-tts-0.6b.gguf\u2026"), 0.25},
      {QuarnDownloadState::verifying("models/qwen3-tts-0.6b.gguf"),
       QString::fromUtf8("Verifying qwen3-tts-0.6b.gguf\u2026"), 0.25},
      {QuarnDownloadState::unpacking("coreml/talker.zip"), QString::fromUtf8("Unpacking talker.zip\u2026"), 0.25},
      {QuarnDownloadState{}, QString::fromUtf8("Unpacking talker.zip\u2026"), 0.25},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text.toStdString());
    send(step.state);
    EXPECT_EQ(view->quarnStatusLabel()->text(), step.text);
    EXPECT_EQ(view->quarnStatusLabel()->colour(), VexaUI::textSecondary());
    EXPECT_DOUBLE_EQ(view->quarnProgressValue(), step.value);
    EXPECT_FALSE(view->quarnDownloadBtn()->isButtonEnabled());
  }

  // A failure hides the bar and enables the button again, so that the user can retry.
  send(QuarnDownloadState::failed("SHA256 mismatch for x.gguf"));
  EXPECT_EQ(view->quarnStatusLabel()->text(), "Download failed: SHA256 mismatch for x.gguf");
  EXPECT_EQ(view->quarnStatusLabel()->colour(), VexaUI::danger());
  EXPECT_TRUE(view->quarnProgress()->isHidden());
  EXPECT_TRUE(view->quarnDownloadBtn()->isButtonEnabled());
  EXPECT_EQ(view->quarnDownloadBtn()->title(), "Download");

  press(view->quarnDownloadBtn());
  // The retry drops the red of the failure at once, before any new state arrives.
  EXPECT_EQ(view->quarnStatusLabel()->colour(), VexaUI::textSecondary());
  // Set before done is sent, so that the card finds the models in place when it refreshes.
  installed = true;
  auto before = fileText();
  send(QuarnDownloadState::done());
  EXPECT_EQ(view->quarnStatusLabel()->text(), QString::fromUtf8("Installed \u2014 on-device, no API key needed."));
  EXPECT_EQ(view->quarnDownloadBtn()->title(), "Re-download");
  EXPECT_TRUE(view->quarnProgress()->isHidden());
  // A finished download makes the manager speak with quarn at once, while the view's active id and
  // the file stay on openai. The card therefore still offers Use Quarn, which is what stores the
  // choice.
  EXPECT_EQ(manager->activeProviderId(), "quarn");
  EXPECT_EQ(view->statusLabel()->text(), "Local voice installed.");
  EXPECT_EQ(view->statusLabel()->colour(), VexaUI::success());
  EXPECT_EQ(view->activeProviderId(), "openai");
  EXPECT_EQ(view->quarnUseBtn()->title(), "Use Quarn");
  EXPECT_EQ(fileText(), before);
}

TEST_F(VoiceConfigViewTest, StatesForAViewThatIsGoneAreDropped) {
  auto view = makeView();
  press(view->quarnDownloadBtn());
  view.reset();
  send(QuarnDownloadState::done());
  // With a living view, done moves the manager to quarn, as in the test above; elevenlabs here
  // shows that the state was dropped.
  EXPECT_EQ(manager->activeProviderId(), "elevenlabs");
}

TEST_F(VoiceConfigViewTest, TheRealDownloaderInstallsTheVoiceOverLoopbackHttps) {
  testing::HttpsStandIn server;
  json files = json::array();
  for (const auto& [name, size] : {std::pair<std::string, size_t>{"qwen3-tts-0.6b.gguf", 700'000},
                                   {"qwen3-tts-tokenizer-f16.gguf", 500'000}}) {
    // Each file is one letter repeated, picked by its size: 700,000 % 7 is 0 and gives a, 500,000
    // % 7 is 4 and gives e. The two files thus differ in content and in hash.
    std::string bytes(size, char('a' + size % 7));
    server.put("/" + name, testing::HttpsStandIn::Answer::of(bytes));
    files.push_back({{"name", name}, {"size", size}, {"url", server.url("/" + name)},
                     {"sha256", base::sha256Hex(bytes)}});
  }
  QuarnModelDownloader::Options options;
  // The manifest carries the size and hash of the very bytes the server hands out, so the
  // downloader's checks run against real values.
  options.manifest = json{{"files", files}}.dump();
  options.trustedAuthorities = server.authority();
  options.retryPause = std::chrono::milliseconds(100);
  auto downloader = std::make_shared<QuarnModelDownloader>(options);
  QuarnTTS quarn(testing::qttsStubEngine());
  // Locals are destroyed in reverse order, so the view goes before setup, and setup before the
  // engine and the downloader it was built on.
  QuarnVoiceSetup setup(quarn, *downloader);

  auto view = makeViewOn({*manager, setup});
  // The two files come to 1,200,000 bytes, shown in whole MB as ~1.
  EXPECT_EQ(view->quarnStatusLabel()->text(), "Download voice models (~1 MB, one-time)");
  press(view->quarnDownloadBtn());
  EXPECT_TRUE(drainUntil([&] { return view->statusLabel()->text() == "Local voice installed."; }))
      << view->quarnStatusLabel()->text().toStdString();
  EXPECT_EQ(view->quarnStatusLabel()->text(), QString::fromUtf8("Installed \u2014 on-device, no API key needed."));
  EXPECT_EQ(view->quarnDownloadBtn()->title(), "Re-download");
  EXPECT_TRUE(view->quarnProgress()->isHidden());
  EXPECT_EQ(manager->activeProviderId(), "quarn");
}

QStringList items(const QComboBox* popup) {
  QStringList titles;
  for (int i = 0; i < popup->count(); ++i) titles << popup->itemText(i);
  return titles;
}

TEST_F(VoiceConfigViewTest, TheOnDeviceListsOfferTheEnginesLanguagesAndGenders) {
  // The capitals show that voice ids match in any case: the view must open on English and Male and
  // report the engine's own spelling, en-james.
  writeFile(R"({"quarn_voice":"EN-JAMES"})");
  auto view = makeView();
  // A language without a known name shows its code in capitals, while the item's data keeps the
  // lower-case code.
  EXPECT_EQ(items(view->quarnLangPopup()), (QStringList{"English", "German", "SV"}));
  EXPECT_EQ(view->quarnLangPopup()->itemData(2).toString(), "sv");
  EXPECT_EQ(view->quarnLangPopup()->currentText(), "English");
  EXPECT_EQ(items(view->quarnGenderPopup()), (QStringList{"Female", "Male"}));
  EXPECT_EQ(view->quarnGenderPopup()->currentData().toString(), "male");
  EXPECT_EQ(view->selectedQuarnVoiceId(), "en-james");

  view->setStatus("x", VexaUI::success());
  // The stored voice is English, so German starts with its own first gender, Male, and de-hans.
  // The change also clears the old status.
  pick(view->quarnLangPopup(), 1);
  EXPECT_EQ(items(view->quarnGenderPopup()), (QStringList{"Male", "Female"}));
  EXPECT_EQ(view->selectedQuarnVoiceId(), "de-hans");
  EXPECT_EQ(view->statusLabel()->text(), "");
  // Back to the stored voice's language: its first gender, not the stored one.
  pick(view->quarnLangPopup(), 0);
  EXPECT_EQ(view->quarnGenderPopup()->currentText(), "Female");
  EXPECT_EQ(view->selectedQuarnVoiceId(), "en-sophie");

  std::filesystem::remove(configFile());
  auto fresh = makeView();
  EXPECT_EQ(fresh->quarnLangPopup()->currentText(), "English");
  EXPECT_EQ(fresh->quarnGenderPopup()->currentText(), "Female");

  EXPECT_EQ(VoiceConfigView::languageName("PT"), "Portuguese");
  // The first occurrence of each value keeps its place and later ones are dropped; nothing is
  // sorted.
  EXPECT_EQ(VoiceConfigView::uniqueInOrder({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(VoiceConfigViewTest, TheCloudVoiceListSelectsTheStoredNameInAnyCase) {
  // An unknown name and an empty one both fall back to the first voice in the list, brian.
  const std::pair<std::string, QString> cases[] = {{"Sarah", "sarah"}, {"nobody", "brian"}, {"", "brian"}};
  for (const auto& [stored, selected] : cases) {
    SCOPED_TRACE(stored);
    writeFile(json{{"elevenlabs_voice", stored}}.dump());
    auto view = makeView();
    EXPECT_EQ(items(view->voicePopup()), (QStringList{"brian", "sarah", "charlie", "jessica", "alice"}));
    EXPECT_EQ(view->voicePopup()->currentText(), selected);
  }
  // The config key is made from the provider's id, so with deepgram active deepgram_voice decides,
  // and LUNA finds luna.
  writeFile(R"({"tts_provider":"deepgram","deepgram_voice":"LUNA"})");
  auto view = makeView();
  EXPECT_EQ(items(view->voicePopup()), (QStringList{"thalia", "apollo", "asteria", "luna", "orion"}));
  EXPECT_EQ(view->voicePopup()->currentText(), "luna");
}

TEST_F(VoiceConfigViewTest, TheCardsKeepTheirSizesAndHoldTheirControls) {
  installed = false;
  auto view = makeView();
  EXPECT_EQ(view->quarnCard()->height(), VoiceConfigView::kQuarnCardHeight);
  EXPECT_EQ(view->cloudCard()->height(), VoiceConfigView::kCloudCardHeight);
  EXPECT_EQ(VoiceConfigView::kQuarnCardHeight, 168);
  EXPECT_EQ(VoiceConfigView::kCloudCardHeight, 218);
  EXPECT_EQ(view->cloudSwitcher()->height(), 40);
  EXPECT_EQ(view->keyBox()->height(), 50);
  EXPECT_EQ(view->quarnDownloadBtn()->height(), 32);
  EXPECT_EQ(view->quarnUseBtn()->height(), 30);
  EXPECT_EQ(view->quarnLangPopup()->width(), 170);
  EXPECT_LE(view->quarnGenderPopup()->width(), 110);
  // The gender popup gives way to wide button titles, but must keep at least 90 of its 110 to stay
  // readable.
  EXPECT_GE(view->quarnGenderPopup()->width(), 90);
  EXPECT_EQ(view->voicePopup()->width(), 200);
  // geometry() is relative to the parent, so containment can be checked for direct children only.
  // Hidden ones, such as the progress bar at rest, are skipped.
  for (QWidget* card : {view->quarnCard(), view->cloudCard()})
    for (auto* child : card->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!child->isHidden()) {
        EXPECT_TRUE(card->rect().contains(child->geometry())) << child->metaObject()->className();
      }
  EXPECT_LE(view->quarnStatusLabel()->geometry().right() + 12, view->quarnDownloadBtn()->x());
  // This fails as soon as heightForWidth and layOut no longer add up the same heights and gaps.
  EXPECT_EQ(view->visualizer()->geometry().bottom() + 1, view->height());
  EXPECT_LE(view->quarnTestBtn()->geometry().right() + 8, view->quarnUseBtn()->x());
  // right() is the last column inside the popup, so the + 1 gives its edge, and at least 8 must
  // remain before Test.
  EXPECT_LE(view->quarnGenderPopup()->geometry().right() + 1 + 8, view->quarnTestBtn()->x());
  EXPECT_LT(view->voicePopup()->geometry().right() + 8, view->cloudTestBtn()->x());
}

}  // namespace
}  // namespace vexa
