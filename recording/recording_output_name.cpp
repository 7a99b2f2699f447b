/*
 * Cleans a proposed name into a file stem and, separately, holds one pending stem on a serial
 * queue. Setting a stem stores it as given, so a caller that wants it cleaned runs sanitize first;
 * taking it clears the slot in the same queue step.
 */
#include "recording/recording_output_name.h"

#include <utility>

#include "base/text.h"

namespace vexa {
namespace {

bool keptInStem(std::string_view character) {
  if (character.size() != 1) return false;
  char c = character[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

RecordingOutputName& RecordingOutputName::shared() {
  static auto* name = new RecordingOutputName();
  return *name;
}

std::optional<std::string> RecordingOutputName::sanitize(std::string_view name) {
  std::string kept;
  // A letter with a combining mark is one character, so it goes whole.
  for (std::string_view character : base::graphemes(base::trimmedUnicodeWhiteSpace(name))) {
    // Each blank gives its own dash, so "a", two blanks and "b" become "a--b".
    if (character == " ")
      kept += '-';
    else if (keptInStem(character))
      kept += character;
  }
  auto first = kept.find_first_not_of("-_");
  if (first == std::string::npos) return std::nullopt;
  kept = kept.substr(first, kept.find_last_not_of("-_") - first + 1);
  // The stem is pure ASCII here, so the cut cannot split a character.
  if (kept.size() > 80) kept.resize(80);
  return kept;
}

void RecordingOutputName::setPending(std::optional<std::string> stem) {
  q.sync([&] { pending = std::move(stem); });
}

std::optional<std::string> RecordingOutputName::consume() {
  return q.sync([&] { return std::exchange(pending, std::nullopt); });
}

}  // namespace vexa
