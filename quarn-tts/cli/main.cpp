// qtts-cli: diagnostics over the speech engine's library, one subcommand each.
#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-tts/cli/check_command.h"
#include "quarn-tts/cli/codes_command.h"
#include "quarn-tts/cli/decode_command.h"
#include "quarn-tts/cli/inspect_command.h"
#include "quarn-tts/cli/kernels_command.h"
#include "quarn-tts/cli/say_command.h"
#include "quarn-tts/tts/preprocess.h"
#include "quarn-tts/tts/tokenizer.h"

namespace {

// Printed with exit code 2 when the arguments fit no subcommand. The operand counts here and the
// argc tests in main have to change together.
constexpr const char* kUsage =
    "usage: qtts-cli inspect FILE\n"
    "       qtts-cli normalize TEXT\n"
    "       qtts-cli tokenize TALKER_FILE TEXT\n"
    "       qtts-cli kernels [NAME...]\n"
    "       qtts-cli check MODEL_DIR\n"
    "       qtts-cli codes TALKER_FILE LANG SEED TEXT\n"
    "       qtts-cli decode CODEC_FILE FRAMES_FILE OUT.wav [--window N]\n"
    "       qtts-cli voices\n"
    "       qtts-cli say MODEL_DIR LANG SEED TEXT OUT.wav [--stream N]\n";

// Accepts a text only if all of it is one number that fits T. For uint32_t "30" gives 30, while
// "", " 3", "3x", "-1" and "4294967296" give nothing.
template <class T>
std::optional<T> wholeNumber(std::string_view text) {
  T n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Builds the tokenizer from the talker file and prints the ids of the text on one line. The text
// goes in as given, without the normalizing that the normalize subcommand does, so spacing can
// change the ids.
int tokenizeCommand(const char* path, const char* text) {
  auto file = qtts::qttsOpenGguf(path);
  if (!file) {
    std::cerr << file.error().text() << '\n';
    return 1;
  }
  auto tokenizer = qtts::qttsBuildTokenizer(*file);
  if (!tokenizer) {
    std::cerr << tokenizer.error().printed() << '\n';
    return 1;
  }
  // Empty before the first id and a space from then on, so the line has no space at its end.
  const char* separator = "";
  for (uint32_t id : qtts::qttsBpeTokenize(*tokenizer, text)) {
    std::cout << separator << id;
    separator = " ";
  }
  std::cout << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no arguments this is empty, matches no subcommand and ends at the usage text. argc counts
  // the program and the subcommand too, so a single operand makes it 3.
  std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "inspect" && argc == 3) return qtts::inspectCommand(argv[2], std::cout, std::cerr);
  if (command == "normalize" && argc == 3) {
    for (const auto& chunk : qtts::qttsNormalizeText(argv[2])) std::cout << chunk << '\n';
    return 0;
  }
  if (command == "tokenize" && argc == 4) return tokenizeCommand(argv[2], argv[3]);
  if (command == "check" && argc == 3) return qtts::checkCommand(argv[2], std::cout, std::cerr);
  if (command == "codes" && argc == 6)
    return qtts::codesCommand(argv[2], argv[3], argv[4], argv[5], std::cout, std::cerr);
  // Three operands make 5, and --window with its number makes 7. A count of 6 would be an option
  // without its number, and gets the usage text.
  if (command == "decode" && (argc == 5 || argc == 7)) {
    std::optional<uint32_t> window;
    if (argc == 7) {
      window = wholeNumber<uint32_t>(argv[6]);
      // A window of 0 is refused, since each pushed frame would then meet the size test in
      // decodeCommand. An empty window stays reserved for a call without the option, which decodes
      // all frames at once.
      if (std::string_view(argv[5]) != "--window" || !window || !*window) {
        std::cerr << kUsage;
        return 2;
      }
    }
    return qtts::decodeCommand(argv[2], argv[3], argv[4], window, std::cerr);
  }
  if (command == "voices" && argc == 2) return qtts::voicesCommand(std::cout);
  if (command == "say" && (argc == 7 || argc == 9)) {
    // Parsed here because sayCommand takes a number, so a bad seed gets the usage text;
    // codesCommand takes the text and prints its own message.
    auto seed = wholeNumber<uint64_t>(argv[4]);
    std::optional<uint32_t> chunk;
    if (argc == 9) chunk = wholeNumber<uint32_t>(argv[8]);
    // !chunk asks whether a number was read, not whether it is zero, so --stream 0 goes on to
    // sayCommand.
    if (!seed || (argc == 9 && (std::string_view(argv[7]) != "--stream" || !chunk))) {
      std::cerr << kUsage;
      return 2;
    }
    return qtts::sayCommand(argv[2], argv[3], *seed, argv[5], argv[6], chunk, std::cout, std::cerr);
  }
  if (command == "kernels") {
    // command can only be kernels when argc is at least 2, so the range is valid. Without names it
    // is empty, which kernelsCommand takes as the whole catalogue.
    std::vector<std::string> names(argv + 2, argv + argc);
    return qtts::kernelsCommand(names, std::cout, std::cerr);
  }
  std::cerr << kUsage;
  return 2;
}
