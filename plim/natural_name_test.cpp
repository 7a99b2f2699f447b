/*
 * Pins down the word splitting, the exact bytes that are fingerprinted and the hash values. The
 * byte layout and the hash are checked separately, then together through plimSymbolFingerprint, so
 * a failure shows which step changed.
 */
#include "plim/natural_name.h"

#include <gtest/gtest.h>

namespace plim {
namespace {

TEST(NaturalName, SplitsIdentifiersIntoLowerCaseWords) {
  struct Case {
    const char* identifier;
    const char* natural;
  } cases[] = {
      {"getUserName", "get user name"},   {"JSONParser", "json parser"},
      {"parseXMLDocument", "parse xml document"}, {"getJSONResponse", "get json response"},
      {"IOError", "io error"},            {"ABC", "abc"},
      {"parse_json_v2", "parse json v2"}, {"__init__", "init"},
      {"snake_Case", "snake case"},       {"my-component", "my component"},
      {"utf8Decode", "utf8decode"},       {"Foo.bar", "foo.bar"},
      {"", ""},                           {"___", ""},
      {"Foo Bar", "foo bar"},             {"ÉcoleNormale", "école normale"},
      {"straßeÜber", "straße über"},      {"ΑΒΓδ", "αβ γδ"},
  };
  // The identifier is streamed in so that a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(plimNaturalName(c.identifier), c.natural) << c.identifier;
}

std::vector<Symbol> named(std::initializer_list<std::string> names) {
  std::vector<Symbol> symbols;
  for (const auto& n : names) symbols.push_back(Symbol{.name = n});
  return symbols;
}

TEST(SymbolFingerprint, HashesTheCountTheFirstTenAndTheLastName) {
  EXPECT_EQ(plimFingerprintBytes({}), std::string(8, '\0'));
  // Eight count bytes and three names of two bytes make 14. The length is passed because the text
  // holds NULs, and the literal is split after \xFF because a following b would be read as another
  // hex digit.
  EXPECT_EQ(plimFingerprintBytes(named({"a", "b"})),
            std::string("\x02\0\0\0\0\0\0\0a\xFF" "b\xFF" "b\xFF", 14));

  std::vector<Symbol> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back(Symbol{.name = "s" + std::to_string(i)});
  uint64_t before = plimSymbolFingerprint(twelve);
  // Index 10 is the eleventh of twelve names, neither among the first ten nor last, so the
  // fingerprint stays. Index 11 is the last.
  twelve[10].name = "changed";
  EXPECT_EQ(plimSymbolFingerprint(twelve), before);
  twelve[11].name = "changed";
  EXPECT_NE(plimSymbolFingerprint(twelve), before);
}

// Reference values of SipHash-1-3 with a zero key.
TEST(SymbolFingerprint, IsSipHash13WithZeroKey) {
  EXPECT_EQ(plimSipHash13(std::string(8, '\0')), 13646096770106105413ULL);
  EXPECT_EQ(plimSipHash13("hello world"), 12804282289674824842ULL);
  EXPECT_EQ(plimSymbolFingerprint(named({"a", "b"})), 13353142252002684632ULL);
}

}  // namespace
}  // namespace plim
