#pragma once
// Turns one application's window into a ScanResult: a depth-first walk,
// one attribute read at a time, under a node budget, a deadline and depth
// limits. The rules that decide which nodes become tools and containers are
// the static operations below; the walk only reads and keeps.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

#include "ax/scan_records.h"

namespace vexa {

// Tool name (or container slug) -> how many times it was given in this scan.
using NameCounts = std::map<std::string, int64_t>;

// What the walk reads of one node; absent texts are empty.
struct NodeAttributes {
  std::string role;
  std::string subrole;
  std::string title;
  std::string description;  // read only where the title gives no label
  std::string identifier;
  std::string placeholder;
  std::optional<std::string> value;
  bool enabled = true;
};

class AXScanner {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int64_t maxNodes = 2000;
  static constexpr size_t maxElements = 300;
  static constexpr std::chrono::seconds scanBudget{10};

  // The clock defaults to the steady clock; tests pass their own.
  explicit AXScanner(pid_t targetPID, Clock clock = {});

  ScanResult scan();
  ScanResult scanWebOnly();

  pid_t targetPID() const { return targetPID_; }
  int64_t nodesVisited() const { return nodesVisited_; }

  // Attribute reading: a failed or unsuitable read is an absent value.
  static std::optional<std::string> stringAttribute(const platform::AXElementRef& element,
                                                    const std::string& attribute);
  static std::optional<std::string> valueAttribute(const platform::AXElementRef& element);
  static bool boolAttribute(const platform::AXElementRef& element, const std::string& attribute);
  static std::vector<platform::AXElementRef> children(const platform::AXElementRef& element);
  static platform::AXElementRef elementAttribute(const platform::AXElementRef& element,
                                                 const std::string& attribute);
  static std::vector<platform::AXElementRef> elementListAttribute(const platform::AXElementRef& element,
                                                                  const std::string& attribute);

  // Element naming. What a role makes of a node before its actions are
  // known: always a tool, never one, or one only when it presses.
  enum class RoleTool { always, never, whenPressable };
  static RoleTool roleTool(const std::string& role);
  static std::optional<AXElement> makeElement(const NodeAttributes& node, const platform::AXElementRef& ref,
                                              NameCounts& toolNames, const std::optional<std::string>& containerId);
  static std::optional<AXElement> noteBodyTools(const AXElement& element, NameCounts& toolNames,
                                                const std::optional<std::string>& containerId);
  static std::string firstLabel(const std::string& a, const std::string& b, const std::string& c,
                                const std::string& d);
  static std::string slugify(const std::string& text);
  // Identifiers the user-interface framework made up rather than the
  // application's authors; they make poor labels.
  static bool isGeneratedIdentifier(const std::string& identifier);
  static std::optional<std::string> childText(const platform::AXElementRef& element);
  static bool supportsAction(const platform::AXElementRef& element, const std::string& action);

  // Container classification; updates containerIdCounts.
  std::optional<AXContainer> classifyContainer(const NodeAttributes& node);
  static std::optional<AXContainer> classifyContainer(const NodeAttributes& node, NameCounts& containerIdCounts);
  // Whether a node of this role and subrole can be a container at all.
  static bool mayBeContainer(const std::string& role, const std::string& subrole);
  static bool looksLikeCodeIdentifier(const std::string& text);

  static std::vector<AXContainer> summarizeContainers(const std::vector<AXElement>& elements,
                                                      const std::map<std::string, AXContainer>& containers);

 private:
  struct Walk {
    std::vector<AXElement> elements;
    NameCounts toolNames;
    platform::AXElementRef webArea;
    std::vector<std::string> path;
  };

  platform::AXElementRef beginScan(std::string& windowTitle, std::unique_ptr<platform::AXTreeRead>& tree);
  bool enterNode();
  bool beforeDeadline() const;
  NodeAttributes readNode(const platform::AXElementRef& node, std::string role);
  void collect(const NodeAttributes& attributes, const platform::AXElementRef& node, Walk& walk,
               std::optional<std::string>& containerId);
  void walkWindow(const platform::AXElementRef& node, Walk& walk, int depth, std::optional<std::string> containerId);
  void visit(const platform::AXElementRef& node, Walk& walk, int depth, std::optional<std::string> containerId);
  void findWebArea(const platform::AXElementRef& node, platform::AXElementRef& found, int depth);
  ScanResult finish(Walk& walk, std::string windowTitle, std::optional<std::string> focused);
  std::chrono::steady_clock::time_point now() const;

  pid_t targetPID_;
  Clock clock_;
  int64_t nodesVisited_ = 0;
  std::chrono::steady_clock::time_point scanDeadline_ = std::chrono::steady_clock::time_point::max();
  std::map<std::string, AXContainer> containerMap_;
  NameCounts containerIdCounts_;
};

}  // namespace vexa
