#pragma once
// For browser tests: a session prepared on the scripted DevTools endpoint.
// "Test.emit" makes the endpoint send the events in its params before it
// replies, so they have all been handled when the reply is back; any other
// command gets an empty result, or the answer set for its method.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/cdp_bridge.h"
#include "browser/cdp_client.h"
#include "browser/testing/fake_devtools_server.h"

namespace vexa::testing {

inline json event(const char* method, json params) { return json{{"method", method}, {"params", std::move(params)}}; }

struct ScriptedSession {
  FakeDevToolsServer server;
  std::shared_ptr<CDPBridge> session = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
  std::shared_ptr<CDPClient> client = std::make_shared<CDPClient>();

  ScriptedSession() {
    server.setHandler([answers = answers_](FakeDevToolsServer::Peer& peer, const json& command) {
      std::string method = command.value("method", "");
      if (method == "Test.emit")
        for (const auto& e : command["params"]["events"]) peer.sendText(e.dump());
      std::optional<json> answer;
      {
        std::lock_guard guard(answers->lock);
        if (auto it = answers->byMethod.find(method); it != answers->byMethod.end()) answer = it->second;
      }
      if (answer && answer->contains("error"))
        peer.sendText(json{{"id", command["id"]}, {"error", (*answer)["error"]}}.dump());
      else if (!answer || !answer->is_null())
        peer.reply(command["id"], answer.value_or(json::object()));
    });
    client->connect(server.webSocketURL());
    session->withState([this](CDPBridge::State& s) { s.client = client; });
    session->agentWorld().prepareConnection(client);
  }

  void emit(const std::vector<json>& events) { client->send("Test.emit", json{{"events", events}}); }
  // A result, {"error": {"message": …}} for a protocol error, or null for silence.
  void answer(const std::string& method, json reply) {
    std::lock_guard guard(answers_->lock);
    answers_->byMethod[method] = std::move(reply);
  }
  size_t commandsNamed(const std::string& method) {
    size_t n = 0;
    for (const auto& c : server.receivedCommands()) n += c.value("method", "") == method;
    return n;
  }

 private:
  struct Answers {
    std::mutex lock;
    std::map<std::string, json> byMethod;  // guarded by lock
  };
  std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
};

}  // namespace vexa::testing
