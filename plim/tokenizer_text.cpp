/*
 * Builds normalisers and pre-tokenisers from their JSON descriptions, as closures that a caller
 * then runs on text. Unsupported types, patterns and options are refused while building, because
 * the closures return plain values and have no way to report an error. Each closure captures what
 * it needs by value, so the JSON need not outlive it. Sequence stages call the same factory again
 * for each child, and Metaspace is built as a Split on its replacement string. In a Split, byte
 * ranges go from the pattern through matchPieces and applyBehavior before they are copied out as
 * PreTokens.
 */
#include "plim/tokenizer_text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "base/text.h"
#include "base/utf8.h"

namespace plim {
namespace {

using vexa::Error;
using vexa::json;
using vexa::Result;

// A missing or non-string type reads as "?", which matches no known stage and so ends in the
// factories' unsupported-type error.
std::string typeOf(const json& spec) {
  auto it = spec.find("type");
  return it != spec.end() && it->is_string() ? it->get<std::string>() : std::string("?");
}

// Cuts text at the matches of a pattern; the flag says whether a piece is a match.
using Pieces = std::vector<std::pair<std::pair<size_t, size_t>, bool>>;

// The pieces cover the text in order and without gaps: "a b" cut at " " gives [0,1) false, [1,2)
// true, [2,3) false. Inverting swaps the flags and leaves the ranges alone.
Pieces matchPieces(const TokenizerPattern& pattern, std::string_view text, bool invert) {
  Pieces pieces;
  if (text.empty()) return {{{0, 0}, false}};
  size_t prev = 0;
  for (auto [begin, end] : pattern.findAll(text)) {
    if (prev != begin) pieces.push_back({{prev, begin}, false});
    pieces.push_back({{begin, end}, true});
    prev = end;
  }
  if (prev != text.size()) pieces.push_back({{prev, text.size()}, false});
  if (invert)
    for (auto& piece : pieces) piece.second = !piece.second;
  return pieces;
}

enum class SplitBehavior { removed, isolated, mergedWithPrevious, mergedWithNext, contiguous };

Result<SplitBehavior> splitBehavior(const std::string& name) {
  if (name == "Removed") return SplitBehavior::removed;
  if (name == "Isolated") return SplitBehavior::isolated;
  if (name == "MergedWithPrevious") return SplitBehavior::mergedWithPrevious;
  if (name == "MergedWithNext") return SplitBehavior::mergedWithNext;
  if (name == "Contiguous") return SplitBehavior::contiguous;
  return Error{"unsupported Split behavior '" + name + "'"};
}

// For "a--b" with the pattern "-", the pieces are a, -, - and b. Removed gives a, b; Isolated
// gives all four; MergedWithPrevious gives a-, -, b; MergedWithNext gives a, -, -b; Contiguous
// gives a, --, b.
std::vector<std::pair<size_t, size_t>> applyBehavior(const Pieces& pieces, SplitBehavior behavior) {
  std::vector<std::pair<size_t, size_t>> out;
  bool previousMatch = false;
  switch (behavior) {
    case SplitBehavior::removed:
      for (const auto& [range, isMatch] : pieces)
        if (!isMatch) out.push_back(range);
      break;
    case SplitBehavior::isolated:
      for (const auto& piece : pieces) out.push_back(piece.first);
      break;
    case SplitBehavior::mergedWithPrevious:
      for (const auto& [range, isMatch] : pieces) {
        // Only the first match of a run joins the text before it; a match that follows another
        // match starts its own range.
        if (isMatch && !previousMatch && !out.empty())
          out.back().second = range.second;
        else
          out.push_back(range);
        previousMatch = isMatch;
      }
      break;
    case SplitBehavior::mergedWithNext:
      // Walking backwards makes out.back() the piece that follows in the text, so a match joins it
      // by moving its start. The ranges are then in reverse order and have to be turned round.
      for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (it->second && !previousMatch && !out.empty())
          out.back().first = it->first.first;
        else
          out.push_back(it->first);
        previousMatch = it->second;
      }
      std::reverse(out.begin(), out.end());
      break;
    case SplitBehavior::contiguous:
      for (const auto& [range, isMatch] : pieces) {
        // previousMatch starts as false, so without the empty check a leading non-match would try
        // to extend a range that does not exist.
        if (isMatch == previousMatch && !out.empty())
          out.back().second = range.second;
        else
          out.push_back(range);
        previousMatch = isMatch;
      }
      break;
  }
  return out;
}

Result<PreTokenizer> makeSplit(const json& spec) {
  auto pattern = TokenizerPattern::fromJson(spec.value("pattern", json()));
  if (!pattern) return Error{pattern.error()};
  // A missing behavior is passed on as an empty name and refused, so there is no default.
  auto behavior = splitBehavior(spec.value("behavior", std::string()));
  if (!behavior) return Error{behavior.error()};
  bool invert = spec.value("invert", false);
  return PreTokenizer([pattern = *pattern, behavior = *behavior, invert](std::string_view text, bool atStart) {
    std::vector<PreToken> out;
    // Empty ranges are dropped here, so empty text gives no pieces. Only a piece at offset 0 can
    // inherit atStart; when Removed discards a leading match, no piece carries the flag.
    for (auto [begin, end] : applyBehavior(matchPieces(pattern, text, invert), behavior))
      if (end > begin) out.push_back({std::string(text.substr(begin, end - begin)), atStart && begin == 0});
    return out;
  });
}

// Spaces become the replacement character, which may also open the piece;
// pieces then split before each replacement.
Result<PreTokenizer> makeMetaspace(const json& spec) {
  std::string replacement = spec.value("replacement", std::string("\xe2\x96\x81"));
  std::string scheme = spec.value("prepend_scheme", std::string());
  // add_prefix_space counts only when prepend_scheme is absent or empty; with neither given the
  // scheme is "always".
  if (scheme.empty()) scheme = spec.value("add_prefix_space", true) ? "always" : "never";
  if (scheme != "always" && scheme != "first" && scheme != "never")
    return Error{"unsupported Metaspace prepend_scheme '" + scheme + "'"};
  bool split = spec.value("split", true);
  // MergedWithNext keeps each replacement at the front of the text after it: with "_" as the
  // replacement, "_a_b" splits into "_a" and "_b".
  json splitSpec = {{"pattern", {{"String", replacement}}}, {"behavior", "MergedWithNext"}, {"invert", false}};
  auto splitter = makeSplit(splitSpec);
  // An empty replacement fails here, even when split is false, because the literal pattern refuses
  // it.
  if (!splitter) return Error{"Metaspace: " + splitter.error()};
  return PreTokenizer([replacement, scheme, split, splitter = *splitter](std::string_view text, bool atStart) {
    std::string replaced;
    for (char c : text) {
      if (c == ' ')
        replaced += replacement;
      else
        replaced += c;
    }
    bool prepend = scheme == "always" || (scheme == "first" && atStart);
    // Text that already opens with the replacement gets no second one, so " a" becomes "_a" and
    // not "__a". Empty text, when prepending applies, becomes the replacement alone.
    if (prepend && replaced.compare(0, replacement.size(), replacement) != 0) replaced.insert(0, replacement);
    if (!split) return std::vector<PreToken>{{replaced, atStart}};
    return splitter(replaced, atStart);
  });
}

// Any type other than the first three selects NFKD, so the caller must have checked the name
// already.
Result<Normalizer> unicodeForm(const std::string& type) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = type == "NFC"    ? icu::Normalizer2::getNFCInstance(status)
                                 : type == "NFD"  ? icu::Normalizer2::getNFDInstance(status)
                                 : type == "NFKC" ? icu::Normalizer2::getNFKCInstance(status)
                                                  : icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) return Error{std::string("ICU normaliser unavailable: ") + u_errorName(status)};
  // The captured pointer is to an instance that ICU owns and shares, so the closure must not
  // delete it.
  return Normalizer([form](std::string text) {
    UErrorCode err = U_ZERO_ERROR;
    icu::UnicodeString normalized = form->normalize(icu::UnicodeString::fromUTF8(text), err);
    // fromUTF8 worked on a copy, so a failed normalisation can hand back the input unchanged.
    if (U_FAILURE(err)) return text;
    std::string out;
    normalized.toUTF8String(out);
    return out;
  });
}

}  // namespace

Result<TokenizerPattern> TokenizerPattern::fromJson(const json& spec) {
  TokenizerPattern pattern;
  if (spec.is_object() && spec.contains("String") && spec["String"].is_string()) {
    pattern.literal_ = spec["String"].get<std::string>();
    // findAll advances by the literal's length, so an empty literal would never move on.
    if (pattern.literal_.empty()) return Error{"empty String pattern"};
    return pattern;
  }
  if (spec.is_object() && spec.contains("Regex") && spec["Regex"].is_string()) {
    auto regex = vexa::base::Regex::compile(spec["Regex"].get<std::string>());
    if (!regex) return Error{regex.error()};
    // Copies of the pattern, such as those held in closures, share this one compiled regex.
    pattern.regex_ = std::make_shared<const vexa::base::Regex>(std::move(*regex));
    return pattern;
  }
  return Error{"unsupported pattern " + spec.dump()};
}

std::vector<std::pair<size_t, size_t>> TokenizerPattern::findAll(std::string_view text) const {
  std::vector<std::pair<size_t, size_t>> matches;
  if (regex_) {
    // The bound includes text.size() so that an empty match at the very end is still found; the
    // step below then goes past it and ends the loop.
    for (size_t at = 0; at <= text.size();) {
      auto found = regex_->search(text, at);
      if (!found) break;
      matches.push_back(*found);
      // An empty match moves on by one character so the search always advances.
      auto [begin, stop] = *found;
      at = stop > begin ? stop : stop + (stop < text.size() ? vexa::base::utf8SequenceLength(static_cast<unsigned char>(text[stop])) : 1);
    }
    return matches;
  }
  // The search resumes after the whole match, so "aa" in "aaa" gives only [0,2).
  for (size_t at = text.find(literal_); at != std::string_view::npos;
       at = text.find(literal_, at + literal_.size()))
    matches.emplace_back(at, at + literal_.size());
  return matches;
}

const json& jsonMember(const json& object, const char* key) {
  // The static null lets the absent case return a reference that stays valid after the call.
  static const json null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

Result<Normalizer> makeNormalizer(const json& spec) {
  if (spec.is_null()) return Normalizer([](std::string text) { return text; });
  if (!spec.is_object()) return Error{"normalizer is not an object"};
  std::string type = typeOf(spec);
  if (type == "Sequence") {
    std::vector<Normalizer> steps;
    // A Sequence without a list has no steps and returns its text unchanged; the first child that
    // fails ends the build with its error.
    for (const auto& child : spec.value("normalizers", json::array())) {
      auto step = makeNormalizer(child);
      if (!step) return step;
      steps.push_back(*step);
    }
    return Normalizer([steps](std::string text) {
      // The order of the list matters, as each step receives the output of the one before.
      for (const auto& step : steps) text = step(std::move(text));
      return text;
    });
  }
  if (type == "Replace") {
    auto pattern = TokenizerPattern::fromJson(spec.value("pattern", json()));
    if (!pattern) return Error{"Replace normalizer: " + pattern.error()};
    std::string content = spec.value("content", std::string());
    // The content is inserted as it stands, with no group references expanded. Replacing " " by
    // "_" in "a b" appends "a", then "_", then the tail "b".
    return Normalizer([pattern = *pattern, content](std::string text) {
      auto matches = pattern.findAll(text);
      if (matches.empty()) return text;
      std::string out;
      size_t prev = 0;
      for (auto [begin, end] : matches) {
        out.append(text, prev, begin - prev).append(content);
        prev = end;
      }
      return out.append(text, prev);
    });
  }
  if (type == "Prepend") {
    std::string prefix = spec.value("prepend", std::string());
    // Empty text stays empty and gets no prefix.
    return Normalizer([prefix](std::string text) { return text.empty() ? text : prefix + text; });
  }
  if (type == "NFC" || type == "NFD" || type == "NFKC" || type == "NFKD") return unicodeForm(type);
  if (type == "Lowercase")
    return Normalizer([](std::string text) {
      return vexa::base::unicodeLower(text);
    });
  return Error{"unsupported normalizer '" + type + "'"};
}

Result<PreTokenizer> makePreTokenizer(const json& spec) {
  if (spec.is_null())
    return PreTokenizer(
        [](std::string_view text, bool atStart) { return std::vector<PreToken>{{std::string(text), atStart}}; });
  if (!spec.is_object()) return Error{"pre_tokenizer is not an object"};
  std::string type = typeOf(spec);
  if (type == "Split") {
    auto split = makeSplit(spec);
    if (!split) return Error{"Split pre_tokenizer: " + split.error()};
    return split;
  }
  if (type == "Metaspace") return makeMetaspace(spec);
  if (type == "Sequence") {
    std::vector<PreTokenizer> steps;
    for (const auto& child : spec.value("pretokenizers", json::array())) {
      auto step = makePreTokenizer(child);
      if (!step) return step;
      steps.push_back(*step);
    }
    // Each step runs on every piece of the step before, and the piece's own atStart goes with it.
    // A later Metaspace with the scheme "first" therefore prepends only to the piece that opens
    // the input.
    return PreTokenizer([steps](std::string_view text, bool atStart) {
      std::vector<PreToken> pieces{{std::string(text), atStart}};
      for (const auto& step : steps) {
        std::vector<PreToken> next;
        for (const auto& piece : pieces)
          for (auto& part : step(piece.text, piece.atStart)) next.push_back(std::move(part));
        pieces = std::move(next);
      }
      return pieces;
    });
  }
  return Error{"unsupported pre_tokenizer '" + type + "'"};
}

}  // namespace plim
