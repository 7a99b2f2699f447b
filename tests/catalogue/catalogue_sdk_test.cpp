// The catalogue as a real MCP client library reads it.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/tool_router.h"
#include "base/process.h"

namespace {

using vexa::json;

TEST(CatalogueWithSdkClient, ParsesEverySchemaUnchanged) {
  const std::filesystem::path cache = VEXA_NPM_CACHE;
  if (!std::filesystem::exists(cache / "mcp-client/node_modules/@modelcontextprotocol/sdk"))
    GTEST_SKIP() << "the MCP client packages are not installed; run ./scripts/install-deps";

  const json listing{{"tools", vexa::ToolRouter::toolCatalogue()}};
  vexa::base::ProcessOptions options;
  options.input = *vexa::base::writeJson(listing);
  auto run = vexa::base::runProcess(
      {"node", std::string(VEXA_TEST_DATA_DIR) + "/check_tool_list.cjs", cache.string()}, options);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(run->exitCode, 0) << run->err;

  // Parsing drops nothing and adds nothing: every schema reaches the agent as written.
  EXPECT_EQ(json::parse(run->out), listing);
}

}  // namespace
