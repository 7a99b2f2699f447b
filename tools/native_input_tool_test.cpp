/*
 * Checks that menuPath keeps an array's strings untrimmed, splits and trims a text at its
 * separators, and gives an empty path for an empty text, a mixed array or a missing key.
 */
#include "tools/native_input_tool.h"

#include <gtest/gtest.h>

namespace {

using vexa::json;
using namespace vexa::tools;

TEST(NativeInputTool, MenuPath) {
  const std::pair<json, std::vector<std::string>> cases[] = {
      {{{"path", json::array({" File ", "Save As…"})}}, {" File ", "Save As…"}},
      {{{"path", "File \u2192 Export > PDF / Small | Now"}},
       {"File", "Export", "PDF", "Small", "Now"}},
      {{{"path", ">>Edit//"}}, {"Edit"}},
      {{{"path", ""}}, {}},
      {{{"path", json::array({"File", 1})}}, {}},
      {json::object(), {}},
  };
  for (const auto& [args, path] : cases) EXPECT_EQ(menuPath(args), path) << args.dump();
}

}  // namespace
