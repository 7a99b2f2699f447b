#include "base/secret_redactor.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

std::string run(char c, size_t n) { return std::string(n, c); }

struct RedactCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(SecretRedactorTest, RedactsEachKindAndLeavesTheRest) {
  const std::string visa = "4111 1111 1111 1111";
  const RedactCase cases[] = {
      {"empty", "", ""},
      {"plain text", "Save the draft", "Save the draft"},
      {"openai project key", "key sk-proj-" + run('a', 24), "key [REDACTED:openai_key]"},
      {"anthropic key", "sk-ant-" + run('b', 30), "[REDACTED:anthropic_key]"},
      {"generic secret key", "sk-" + run('C', 20), "[REDACTED:api_key]"},
      {"generic key too short", "sk-" + run('C', 19), "sk-" + run('C', 19)},
      {"aws key id", "AKIA" + run('Z', 16), "[REDACTED:aws_key]"},
      {"jwt", "eyJhbGci.eyJzdWIi.c2lnbmF0dXJl", "[REDACTED:jwt]"},
      {"unsegmented supabase key", "eyJ" + run('x', 100), "[REDACTED:supabase_key]"},
      {"supabase access token", "sbp_" + run('1', 20), "[REDACTED:supabase_token]"},
      {"bearer token keeps the header name",
       "Authorization: Bearer " + run('t', 30), "Authorization: [REDACTED:bearer_token]"},
      {"token= with 40 key characters", "token=" + run('k', 40), "[REDACTED:auth_header]"},
      {"token= with 39 key characters", "token=" + run('k', 39), "token=" + run('k', 39)},
      {"api key header, any case", "API_KEY: " + run('q', 45), "[REDACTED:auth_header]"},
      {"telegram bot token", "123456789:" + run('A', 35), "[REDACTED:telegram_token]"},
      {"slack token", "xoxb-" + run('9', 12), "[REDACTED:slack_token]"},
      {"shortest slack token", "(xoxb-" + run('9', 10) + ")", "([REDACTED:slack_token])"},
      {"shortest jwt", "a eyJ.b.c", "a [REDACTED:jwt]"},
      {"github token", "ghp_" + run('G', 36), "[REDACTED:github_token]"},
      {"google key", "AIza" + run('g', 35), "[REDACTED:google_key]"},
      {"two keys, two markers", "ghp_" + run('G', 36) + " and AKIA" + run('Z', 16),
       "[REDACTED:github_token] and [REDACTED:aws_key]"},
      {"card with spaces", "card " + visa + " ok", "card [REDACTED:cc] ok"},
      {"card with hyphens", "4111-1111-1111-1111", "[REDACTED:cc]"},
      {"card failing luhn", "4111 1111 1111 1112", "4111 1111 1111 1112"},
      {"two spaces break a card", "4111  1111 1111 1111", "4111  1111 1111 1111"},
      {"a dot breaks a card", "4111.1111.1111.1111", "4111.1111.1111.1111"},
      {"thirteen luhn digits", "4222222222222", "[REDACTED:cc]"},
      {"twelve digits never", "411111111113", "411111111113"},
      {"more than 19 digits: the first 19 are tested", "41111111111111111110000",
       "41111111111111111110000"},
  };
  for (auto& c : cases) EXPECT_EQ(SecretRedactor::redact(c.input), c.expected) << c.name;
}

TEST(SecretRedactorTest, RedactsEveryTextInsideAJsonValue) {
  json tree = {{"nodes",
                {{{"nodeId", "12"}, {"value", {{"type", "string"}, {"value", "4111 1111 1111 1111"}}}},
                 {{"nodeId", "13"}, {"name", {{"value", "Pay"}}}, {"ids", {7, "ghp_" + run('G', 36)}}}}},
               {"count", 2}};
  SecretRedactor::redactTexts(tree);
  EXPECT_EQ(tree["nodes"][0]["value"]["value"], "[REDACTED:cc]");
  EXPECT_EQ(tree["nodes"][0]["nodeId"], "12");
  EXPECT_EQ(tree["nodes"][1]["name"]["value"], "Pay");
  EXPECT_EQ(tree["nodes"][1]["ids"], json({7, "[REDACTED:github_token]"}));
  EXPECT_EQ(tree["count"], 2);
}

TEST(SecretRedactorTest, LuhnCheck) {
  EXPECT_TRUE(SecretRedactor::luhnValid("4111111111111111"));
  EXPECT_FALSE(SecretRedactor::luhnValid("4111111111111112"));
  EXPECT_FALSE(SecretRedactor::luhnValid("41111x1111111111"));
  EXPECT_TRUE(SecretRedactor::luhnValid(""));
}

}  // namespace
}  // namespace vexa
