#pragma once
// What the web rows ask of the agent's session, which the tool router above
// them keeps: nested tool calls through its call frame, and the intent and
// the start the session declared. The program hands its router over; tests
// record their own.
#include <string>

#include "base/json.h"

namespace vexa {

class AgentSession {
 public:
  virtual ~AgentSession() = default;

  virtual json callTool(const std::string& name, const json& arguments) = 0;
  virtual std::string sessionIntent() = 0;
  virtual void setSessionIntent(const std::string& intent) = 0;
  virtual void setSessionStartedByClient(bool started) = 0;
};

}  // namespace vexa
