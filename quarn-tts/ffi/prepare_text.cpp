#include "quarn-tts/ffi/prepare_text.h"

#include <string>

#include "base/utf8.h"
#include "quarn-tts/qtts.h"
#include "quarn-tts/tts/preprocess.h"

namespace qtts {
namespace {

constexpr size_t kLeadingTemplateIds = 3;
constexpr size_t kTrailingTemplateIds = 5;

}  // namespace

std::optional<uint32_t> qttsCodecLanguageId(std::string_view code) {
  struct Language {
    std::string_view code;
    uint32_t id;
  };
  static constexpr Language kLanguages[] = {{"en", 2050}, {"es", 2054}, {"fr", 2061}, {"de", 2053},
                                            {"zh", 2055}, {"ja", 2058}, {"ko", 2064}, {"ru", 2069}};
  for (const Language& l : kLanguages)
    if (l.code == code) return l.id;
  return std::nullopt;
}

vexa::Expected<PreparedText, int32_t> qttsPrepareText(const QttsBpeTokenizer& tokenizer, std::string_view text,
                                                      std::string_view language) {
  if (!vexa::base::isValidUtf8(text) || !vexa::base::isValidUtf8(language)) return int32_t{QTTS_ERR_INVALID_UTF8};
  auto id = qttsCodecLanguageId(language);
  if (!id) return int32_t{QTTS_ERR_UNSUPPORTED_LANGUAGE};
  const std::vector<std::string> chunks = qttsNormalizeText(text);
  if (chunks.empty()) return int32_t{QTTS_ERR_NOTHING_TO_SPEAK};
  std::string joined;
  for (size_t i = 0; i < chunks.size(); ++i) joined += (i ? " " : "") + chunks[i];
  std::vector<uint32_t> ids = qttsBpeTokenize(tokenizer, joined);
  // Generation needs a token for its prompt; a text whose tokens were all
  // dropped has nothing to say either.
  if (ids.size() <= kLeadingTemplateIds + kTrailingTemplateIds) return int32_t{QTTS_ERR_NOTHING_TO_SPEAK};
  return PreparedText{std::vector<uint32_t>(ids.begin() + kLeadingTemplateIds, ids.end() - kTrailingTemplateIds), *id};
}

}  // namespace qtts
