// vexa-video: the media layer's operations from the command line, for tests
// and checks. Prints nothing (apply: its result as JSON) and exits 0, or
// prints "error <domain> <code> <description>" and exits 1. `align` prints the
// recognised words and their caption lines as JSON ("words" null when
// recognition gave nothing) and shows its log lines on standard error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/json.h"
#include "base/log.h"
#include "base/log_echo.h"
#include "platform/linux/pocketsphinx_speech_recognizer.h"
#include "platform/platform.h"
#include "video/stt_aligner.h"
#include "video/video_narrator_stills.h"
#include "video/video_ops.h"

namespace {

constexpr const char* kUsage =
    "usage: vexa-video concat OUT IN...\n"
    "       vexa-video crop IN OUT X Y W H\n"
    "       vexa-video still IN AT DURATION OUT [FPS]\n"
    "       vexa-video poster IN AT OUT FORMAT QUALITY\n"
    "       vexa-video freeze IN AT DURATION OUT\n"
    "       vexa-video apply SOURCE NARRATIVE_JSON WORKDIR OUT\n"
    "       vexa-video align FILE [LOCALE]\n";

// Accepts the text only when strtod consumes it to the end: "2.5" gives 2.5, while "12px" stops at
// the p and gives nothing. Words strtod knows, such as "inf" and "nan", do pass, so a caller that
// needs a finite or whole number checks that itself.
std::optional<double> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // strtod sets errno on a range error but never clears it, so a leftover ERANGE would make a good
  // number look bad.
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || errno == ERANGE) return std::nullopt;
  return value;
}

// Exit code 2 keeps a wrong call apart from an operation that failed, which exits 1. The text goes
// to standard error because standard output carries the answers.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int answer(const vexa::VideoResult<void>& result) {
  if (result) return 0;
  const auto& e = result.error();
  std::printf("error %s %d %s\n", e.domain.c_str(), e.code, e.description.c_str());
  // The line is the answer the parent reads: out before anything at exit
  // (the leak check under the sanitizers) can end the process unflushed.
  std::fflush(stdout);
  return 1;
}

int align(const std::string& file, const std::string& locale) {
  using namespace vexa;
  // Switched on before the recogniser is created, so log lines from its setup are echoed as well.
  echoLogToStandardError(true);
  platform::install<platform::SpeechRecognizer>(std::make_shared<platform::PocketsphinxSpeechRecognizer>());
  auto words = STTAligner::align(file, locale);
  // Null stays only when there is no result at all; an empty word list prints as [], so the two
  // can be told apart. The lines are an array in both cases.
  json out = {{"words", nullptr}, {"lines", json::array()}};
  if (words) {
    out["words"] = json::array();
    for (const auto& word : *words) out["words"].push_back({{"word", word.word}, {"start", word.start}, {"end", word.end}});
    for (const auto& line : STTAligner::groupIntoLines(*words))
      out["lines"].push_back({{"start", line.start}, {"end", line.end}, {"text", line.text}});
  }
  std::printf("%s\n", base::writeJson(out).value_or("{}").c_str());
  Log::flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vexa;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string command = args[0];
  // From here args holds operands only, so the sizes tested below leave out the command and
  // args[0] is its first operand.
  args.erase(args.begin());

  if (command == "concat" && args.size() >= 2) {
    std::vector<VideoOps::Path> inputs(args.begin() + 1, args.end());
    return answer(VideoOps::concat(inputs, args[0]));
  }
  if (command == "crop" && args.size() == 6) {
    auto x = number(args[2]), y = number(args[3]), w = number(args[4]), h = number(args[5]);
    if (!x || !y || !w || !h) return usage();
    return answer(VideoOps::crop(args[0], args[1], *x, *y, *w, *h));
  }
  if (command == "still" && (args.size() == 4 || args.size() == 5)) {
    auto at = number(args[1]), duration = number(args[2]);
    std::optional<double> fps = args.size() == 5 ? number(args[4]) : 30.0;
    // The range is tested before the cast because converting a double outside int32 is undefined.
    // Writing it as a negated "inside" test also refuses NaN, which fails both comparisons. A
    // fraction is refused next: 29.97 casts to 29 and differs. Zero and negative whole rates pass
    // on to stillVideo.
    if (!at || !duration || !fps || !(*fps >= -2147483648.0 && *fps < 2147483648.0) ||
        *fps != static_cast<std::int32_t>(*fps))
      return usage();
    return answer(VideoOps::stillVideo(args[0], *at, *duration, args[3], static_cast<std::int32_t>(*fps)));
  }
  if (command == "poster" && args.size() == 5) {
    auto at = number(args[1]), quality = number(args[4]);
    if (!at || !quality) return usage();
    return answer(VideoOps::poster(args[0], *at, args[2], args[3], *quality));
  }
  if (command == "freeze" && args.size() == 4) {
    auto at = number(args[1]), duration = number(args[2]);
    if (!at || !duration) return usage();
    auto asset = Asset::load(args[0]);
    // The bare error converts to a failed result, so a file that won't load is reported in the
    // same form as a failed operation.
    if (!asset) return answer(asset.error());
    return answer(VideoNarratorCoordinator::writeStillClip(*asset, MediaTime::fromSeconds(*at), *duration, args[3]));
  }
  if (command == "apply" && args.size() == 4) {
    // No speech provider: only lines already in WORKDIR's cache speak.
    auto text = base::readFile(args[1]);
    // With exceptions off, bad JSON yields a discarded value, and an unreadable file yields null.
    // Neither is an object, so the one check below catches both.
    json narrative = text ? json::parse(*text, nullptr, false) : json();
    if (!narrative.is_object()) {
      std::fprintf(stderr, "vexa-video: %s holds no JSON object\n", args[1].c_str());
      return 2;
    }
    auto applied = VideoOps::applyNarrative(args[0], narrative, args[2], nullptr, args[3]);
    if (!applied) return answer(applied.error());
    std::printf("%s\n", applied->result.dump().c_str());
    return 0;
  }
  if (command == "align" && (args.size() == 1 || args.size() == 2))
    return align(args[0], args.size() == 2 ? args[1] : "en-US");
  // Reached by an unknown command and by a known one with the wrong number of operands.
  return usage();
}
