// Every tools/call is first offered to the extensions: for a built-in tool
// that is one lookup that finds nothing. This measures that lookup alone and
// a whole built-in dispatch (with a handler that does nothing) around it,
// with no imported tools and with many; and one call through the extension
// client itself.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/test_paths.h"
#include "extensions/extension_manager.h"
#include "tools/dispatch.h"

namespace {

using vexa::ExtensionEntry;
using vexa::ExtensionManager;
using vexa::json;

// state.range(0) imported tools, spread over ten extensions.
void importTools(int64_t count) {
  std::vector<ExtensionEntry> extensions;
  for (int64_t i = 0; i < count; ++i) {
    if (i % (count / 10 + 1) == 0)
      extensions.push_back({"ext" + std::to_string(extensions.size()), "An extension.", {}, nullptr});
    extensions.back().tools.push_back({"tool_" + std::to_string(i), "A tool."});
  }
  ExtensionManager::shared().setExtensions(std::move(extensions));
}

void BM_ExtensionOfferForBuiltInName(benchmark::State& state) {
  importTools(state.range(0));
  const json arguments{{"action", "info"}};
  for (auto _ : state) benchmark::DoNotOptimize(ExtensionManager::shared().callTool("session", arguments));
  ExtensionManager::shared().setExtensions({});
}
BENCHMARK(BM_ExtensionOfferForBuiltInName)->Arg(0)->Arg(100)->Arg(1000);

void BM_BuiltInDispatch(benchmark::State& state) {
  importTools(state.range(0));
  vexa::tools::HandlerRegistry handlers(&ExtensionManager::shared());
  handlers.add("session.info", [](const vexa::tools::Call&) { return json::object(); });
  vexa::tools::RouterSession session;
  vexa::tools::DispatchContext router{nullptr, session};
  const json arguments{{"action", "info"}};
  for (auto _ : state) benchmark::DoNotOptimize(vexa::tools::dispatch("session", arguments, router, handlers));
  ExtensionManager::shared().setExtensions({});
}
BENCHMARK(BM_BuiltInDispatch)->Arg(0)->Arg(100)->Arg(1000);

// One tools/call through the extension client to the reference server, no
// HTTP in between: what the client's pipes and threads cost.
void BM_ClientEchoRoundTrip(benchmark::State& state) {
  vexa::ExtensionManifest manifest;
  manifest.id = "everything";
  manifest.description = "Reference server.";
  manifest.command = vexa::testing::npmCache() + "/mcp-client/node_modules/.bin/mcp-server-everything";
  auto client = vexa::ExtensionClient::create(manifest);
  if (client->start().empty()) {
    state.SkipWithError("the reference server did not start");
    return;
  }
  const json arguments{{"message", "hello"}};
  for (auto _ : state) benchmark::DoNotOptimize(client->callTool("echo", arguments));
  client->stop();
}
BENCHMARK(BM_ClientEchoRoundTrip)->UseRealTime();

}  // namespace
