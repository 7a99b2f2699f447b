#include "tools/page_script_text.h"

#include <gtest/gtest.h>

namespace {

using namespace vexa::tools;

TEST(PageScriptText, Escapes) {
  EXPECT_EQ(escapeSingleQuotedJS("it's a\\b\r\nc"), "it\\'s a\\\\b\\nc");
  EXPECT_EQ(containerExpressionJS(std::nullopt), "document.body");
  EXPECT_EQ(containerExpressionJS(""), "document.body");
  EXPECT_EQ(containerExpressionJS(R"(a[title="x\y"])"),
            R"(document.querySelector("a[title=\"x\\y\"]"))");
}

}  // namespace
