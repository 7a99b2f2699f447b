#include "quarn-tts/ffi/synthesis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "quarn-tts/ffi/prepare_text.h"
#include "quarn-tts/ffi/qtts_test_support.h"
#include "quarn-tts/tts/generate.h"
#include "quarn-tts/tts/prompt_pass.h"

namespace qtts {
namespace {

using namespace std::chrono_literals;
using testing::createEngine;
using testing::lockedElsewhere;
using testing::kCheapSamplesPerFrame;
using testing::neverStopDir;
using testing::stopAfterTextDir;

// Frames per chunk, from the cheap codec's 4 samples a frame.
std::vector<size_t> chunkFrames(const testing::Streamed& streamed) {
  std::vector<size_t> frames;
  for (const auto& chunk : streamed.chunks) {
    EXPECT_EQ(chunk.size() % kCheapSamplesPerFrame, 0u);
    frames.push_back(chunk.size() / kCheapSamplesPerFrame);
  }
  return frames;
}

// A text whose tokens number `count` on the stop-after-text talker, which
// then makes count + 1 frames.
std::string textOfTokens(QttsEngine& engine, size_t count) {
  std::string text;
  while (qttsTextTokens(engine.talker.tokenizer, text).size() < count) text += text.empty() ? "a" : " a";
  EXPECT_EQ(qttsTextTokens(engine.talker.tokenizer, text).size(), count);
  return text;
}

class SynthesisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = createEngine(stopAfterTextDir());
    ASSERT_NE(engine, nullptr);
  }
  testing::Engine engine;
};

TEST_F(SynthesisTest, HelloWorldIsSpokenAtItsPeakAndTheSameForItsSeedOnAnyWorkerCount) {
  auto whole = testing::synthesizeWhole(engine.get(), "Hello world", "en", 42);
  ASSERT_EQ(whole.status, QTTS_OK);
  EXPECT_EQ(whole.rate, 24000);
  const size_t tokens = qttsTextTokens(engine->talker.tokenizer, "Hello world").size();
  EXPECT_EQ(whole.samples.size(), (tokens + 1) * kCheapSamplesPerFrame);
  EXPECT_NEAR(testing::peakOf(whole.samples), 0.95f, 1e-6f);

  auto alone = createEngine(stopAfterTextDir(), 1);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(testing::synthesizeWhole(alone.get(), "Hello world", "en", 42).samples, whole.samples);
  EXPECT_EQ(testing::synthesizeWhole(engine.get(), "Hello world", "en", 42).samples, whole.samples);
  EXPECT_NE(testing::synthesizeWhole(engine.get(), "Hello world", "en", 43).samples, whole.samples);
}

// The refusals in their order, alike in both forms, and the engine as
// good as before after each.
TEST_F(SynthesisTest, RefusedCallsSayWhyAndLeaveTheEngineUsable) {
  struct Case {
    const char* name;
    bool engine;
    const char* text;
    const char* lang;
    int32_t status;
  };
  const Case cases[] = {
      {"no engine", false, "Hello", "en", QTTS_ERR_NULL_ARGUMENT},
      {"no text", true, nullptr, "en", QTTS_ERR_NULL_ARGUMENT},
      {"no language", true, "Hello", nullptr, QTTS_ERR_NULL_ARGUMENT},
      {"text not UTF-8, tested before the language", true, "caf\xC3", "EN", QTTS_ERR_INVALID_UTF8},
      {"language not UTF-8", true, "Hello", "e\xFF", QTTS_ERR_INVALID_UTF8},
      {"upper case", true, "Hello", "EN", QTTS_ERR_UNSUPPORTED_LANGUAGE},
      {"three letters", true, "Hello", "eng", QTTS_ERR_UNSUPPORTED_LANGUAGE},
      {"empty", true, "Hello", "", QTTS_ERR_UNSUPPORTED_LANGUAGE},
      {"not in the table", true, "Hello", "pt", QTTS_ERR_UNSUPPORTED_LANGUAGE},
      {"nothing left to say", true, " \t\n ", "en", QTTS_ERR_NOTHING_TO_SPEAK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QttsEngine* e = c.engine ? engine.get() : nullptr;
    EXPECT_EQ(testing::synthesizeWhole(e, c.text, c.lang).status, c.status);
    auto streamed = testing::synthesizeStreamed(e, c.text, 0, c.lang);
    EXPECT_EQ(streamed.status, c.status);
    EXPECT_TRUE(streamed.chunks.empty());
  }
  EXPECT_EQ(testing::synthesizeWhole(engine.get(), "Hello").status, QTTS_OK);
}

// Chunk plans by chunk length for 23 frames: the first chunk at most 5
// frames, then the chunk length, then the flush; 3 frames reach the
// callback as one flushed chunk.
TEST_F(SynthesisTest, StreamedChunksFollowTheChunkLength) {
  const std::string frames23 = textOfTokens(*engine, 22), frames3 = textOfTokens(*engine, 2);
  const auto whole = testing::synthesizeWhole(engine.get(), frames23.c_str());
  struct Case {
    const std::string* text;
    uint32_t chunk;
    std::vector<size_t> frames;
  };
  const Case cases[] = {
      {&frames23, 0, {5, 15, 3}},
      {&frames23, 15, {5, 15, 3}},
      {&frames23, 1, std::vector<size_t>(23, 1)},
      {&frames23, 3, {3, 3, 3, 3, 3, 3, 3, 2}},
      {&frames23, 1000, {5, 18}},
      {&frames3, 15, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    auto streamed = testing::synthesizeStreamed(engine.get(), c.text->c_str(), c.chunk);
    ASSERT_EQ(streamed.status, QTTS_OK);
    EXPECT_EQ(chunkFrames(streamed), c.frames);
    for (const auto& chunk : streamed.chunks) testing::expectPeakNormalized(chunk);
  }
  // Each chunk is scaled alone, so only the single chunk of a short text
  // is the whole buffer's samples.
  auto short3 = testing::synthesizeStreamed(engine.get(), frames3.c_str(), 15);
  ASSERT_EQ(short3.chunks.size(), 1u);
  const auto whole3 = testing::synthesizeWhole(engine.get(), frames3.c_str());
  ASSERT_EQ(short3.chunks[0].size(), whole3.samples.size());
  for (size_t i = 0; i < whole3.samples.size(); ++i) EXPECT_NEAR(short3.chunks[0][i], whole3.samples[i], 1e-5f);
  EXPECT_EQ(whole.samples.size(), 23 * kCheapSamplesPerFrame);
}

// The generation limit: 801 frames in chunks of 15 are 5, 53 × 15 and a
// flushed 1.
TEST(StreamingLimitTest, TheLongestUtteranceEndsWithAFlushedFrame) {
  auto engine = createEngine(neverStopDir());
  ASSERT_NE(engine, nullptr);
  auto streamed = testing::synthesizeStreamed(engine.get(), "Hello world", 15);
  ASSERT_EQ(streamed.status, QTTS_OK);
  std::vector<size_t> want = {5};
  want.insert(want.end(), 53, 15);
  want.push_back(1);
  EXPECT_EQ(chunkFrames(streamed), want);
  for (const auto& chunk : streamed.chunks) testing::expectPeakNormalized(chunk);
}

// A text far past what one generation can speak is spoken whole: every
// token gets its frame, in both forms.
TEST_F(SynthesisTest, ALongTextHasEveryTokenSpoken) {
  std::string text;
  size_t tokens = 0;
  for (int sentence = 0; tokens < 1500; ++sentence) {
    text += "Sentence " + std::to_string(sentence) + " goes on, and on, and on for a while. ";
    auto prepared = qttsPrepareText(engine->talker.tokenizer, text, "en", 1u << 30);
    ASSERT_TRUE(prepared.ok());
    tokens = prepared->pieces[0].size();
  }

  // Each piece of n tokens is n + 1 frames on this talker.
  auto framesOf = [&](const std::string& t) {
    auto prepared = qttsPrepareText(engine->talker.tokenizer, t, "en");
    size_t frames = 0;
    for (const auto& piece : prepared->pieces) {
      EXPECT_LE(piece.size(), kPieceTextTokens);
      frames += piece.size() + 1;
    }
    return frames;
  };
  auto whole = testing::synthesizeWhole(engine.get(), text.c_str());
  ASSERT_EQ(whole.status, QTTS_OK);
  EXPECT_GE(whole.samples.size() / kCheapSamplesPerFrame, tokens);
  EXPECT_EQ(whole.samples.size() / kCheapSamplesPerFrame, framesOf(text));
  EXPECT_NEAR(testing::peakOf(whole.samples), 0.95f, 1e-6f);

  // Streamed, a text of three pieces gives the frames of the whole buffer,
  // its first chunk still at most 5 frames.
  const std::string shorter = textOfTokens(*engine, 2 * kPieceTextTokens + 50);
  auto streamed = testing::synthesizeStreamed(engine.get(), shorter.c_str(), 0);
  ASSERT_EQ(streamed.status, QTTS_OK);
  size_t frames = 0;
  for (size_t f : chunkFrames(streamed)) frames += f;
  EXPECT_EQ(frames, framesOf(shorter));
  EXPECT_GE(frames, 2 * kPieceTextTokens + 50);
  EXPECT_EQ(chunkFrames(streamed).front(), 5u);
}

struct CallbackProbe {
  std::function<void()> onFirstChunk;
  int chunks = 0;
};

void probeChunk(const float*, size_t, void* userData) {
  auto* probe = static_cast<CallbackProbe*>(userData);
  if (probe->chunks++ == 0 && probe->onFirstChunk) probe->onFirstChunk();
}

// While a chunk is handed over the engine lock and the generation lock are
// held: a NULL text is refused at once all the same, and a second call on
// the engine waits for the first to end.
TEST_F(SynthesisTest, CallsOnOneEngineTakeTurns) {
  const std::string text = textOfTokens(*engine, 20);
  std::atomic<bool> firstEnded = false;
  std::future<bool> second;
  CallbackProbe probe;
  probe.onFirstChunk = [&] {
    EXPECT_TRUE(lockedElsewhere(engine->lock));
    EXPECT_TRUE(lockedElsewhere(qttsGenerationLock()));
    EXPECT_FALSE(lockedElsewhere(qttsPrefillLock()));
    auto refused = std::async(std::launch::async, [&] {
      float* samples = nullptr;
      size_t count = 0;
      int32_t rate = 0;
      return qtts_synthesize(engine.get(), nullptr, "en", 1, &samples, &count, &rate);
    });
    ASSERT_EQ(refused.wait_for(60s), std::future_status::ready) << "a NULL text waited for the lock";
    EXPECT_EQ(refused.get(), QTTS_ERR_NULL_ARGUMENT);
    std::promise<void> started;
    second = std::async(std::launch::async, [&] {
      started.set_value();
      EXPECT_EQ(testing::synthesizeWhole(engine.get(), "Hello").status, QTTS_OK);
      return firstEnded.load();
    });
    started.get_future().wait();
  };
  EXPECT_EQ(qtts_synthesize_streaming(engine.get(), text.c_str(), "en", 3, 5, probeChunk, &probe), QTTS_OK);
  firstEnded = true;
  EXPECT_GE(probe.chunks, 2);
  ASSERT_TRUE(second.valid());
  EXPECT_TRUE(second.get()) << "the second call ended inside the first";
}

// Two engines on two threads, over and over: the engine, prefill and
// generation locks taken in one order never deadlock, and each call gives
// what it gives alone.
TEST(EngineLockOrderTest, TwoEnginesOnTwoThreadsEachGiveTheirOwnSamples) {
  auto a = createEngine(stopAfterTextDir()), b = createEngine(stopAfterTextDir());
  ASSERT_TRUE(a && b);
  const auto aloneA = testing::synthesizeWhole(a.get(), "Good morning to you", "en", 1);
  const auto aloneB = testing::synthesizeWhole(b.get(), "Bonjour mes amis", "fr", 2);
  ASSERT_EQ(aloneA.status, QTTS_OK);
  ASSERT_EQ(aloneB.status, QTTS_OK);
  auto run = [](QttsEngine* engine, const char* text, const char* lang, uint64_t seed, bool streamed) {
    std::vector<float> samples;
    for (int round = 0; round < 3; ++round) {
      if (streamed) {
        auto s = testing::synthesizeStreamed(engine, text, 2, lang, seed);
        EXPECT_EQ(s.status, QTTS_OK);
      }
      auto w = testing::synthesizeWhole(engine, text, lang, seed);
      EXPECT_EQ(w.status, QTTS_OK);
      samples = w.samples;
    }
    return samples;
  };
  auto togetherA = std::async(std::launch::async, run, a.get(), "Good morning to you", "en", 1, true);
  auto togetherB = std::async(std::launch::async, run, b.get(), "Bonjour mes amis", "fr", 2, false);
  EXPECT_EQ(togetherA.get(), aloneA.samples);
  EXPECT_EQ(togetherB.get(), aloneB.samples);
}

struct PrefillProbe {
  std::atomic<int> calls = 0;
  int32_t status = 0;
};

int32_t countingPrefill(void* context, const float*, const float*, int64_t, uint16_t*, uint16_t*, uint16_t*) {
  auto* probe = static_cast<PrefillProbe*>(context);
  ++probe->calls;
  return probe->status;
}

// An installed prefill runs once per synthesis in place of the engine's
// own; one that fails, or a prompt past its length, ends the call with -5;
// after NULL the engine's own pass gives the samples it gave before.
TEST_F(SynthesisTest, TheInstalledPrefillRunsOncePerCallUntilRemoved) {
  const auto own = testing::synthesizeWhole(engine.get(), "Hello world");
  ASSERT_EQ(own.status, QTTS_OK);
  PrefillProbe probe;
  qtts_set_ane_prefill(countingPrefill, &probe, 256);
  EXPECT_EQ(testing::synthesizeWhole(engine.get(), "Hello world").status, QTTS_OK);
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(testing::synthesizeStreamed(engine.get(), "Hello world", 0).status, QTTS_OK);
  EXPECT_EQ(probe.calls, 2);

  probe.status = 3;
  EXPECT_EQ(testing::synthesizeWhole(engine.get(), "Hello world").status, QTTS_ERR_DECODE_FAILED);
  EXPECT_EQ(testing::synthesizeStreamed(engine.get(), "Hello world", 0).status, QTTS_ERR_DECODE_FAILED);
  EXPECT_EQ(probe.calls, 4);
  probe.status = 0;
  qtts_set_ane_prefill(countingPrefill, &probe, 2);
  EXPECT_EQ(testing::synthesizeWhole(engine.get(), "Hello world").status, QTTS_ERR_DECODE_FAILED);
  EXPECT_EQ(probe.calls, 4);

  qtts_set_ane_prefill(nullptr, &probe, 256);
  EXPECT_EQ(testing::synthesizeWhole(engine.get(), "Hello world").samples, own.samples);
  EXPECT_EQ(probe.calls, 4);
  EXPECT_FALSE(lockedElsewhere(engine->lock));
  EXPECT_FALSE(lockedElsewhere(qttsGenerationLock()));
}

TEST(PeakTest, TheLargestMagnitudeBecomesTheEnginesPeak) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> in, out;
  };
  const Case cases[] = {
      {{0.5f, -1.9f, 0.0f}, {0.25f, -0.95f, 0.0f}},
      {{0.0f, 0.0f}, {0.0f, 0.0f}},
      {{0.1f, nan, -0.2f}, {0.475f, nan, -0.95f}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<float> samples = c.in;
    qttsPeakNormalize(samples);
    ASSERT_EQ(samples.size(), c.out.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      if (std::isnan(c.out[i]))
        EXPECT_TRUE(std::isnan(samples[i]));
      else
        EXPECT_NEAR(samples[i], c.out[i], 1e-6f);
    }
  }
}

}  // namespace
}  // namespace qtts
