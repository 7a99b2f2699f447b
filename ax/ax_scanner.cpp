#include "ax/ax_scanner.h"

#include "ax/role_text.h"
#include "base/log.h"
#include "base/secret_redactor.h"
#include "base/text.h"
#include "platform/platform.h"

namespace vexa {

using platform::AXElementRef;

namespace {

constexpr int kWindowDepthLimit = 20;
constexpr int kDepthOnceWebAreaKnown = 10;
constexpr int kScrollAreaWebDepth = 5;
constexpr int kWebDepthLimit = 24;
constexpr int kWebSearchDepthLimit = 19;
constexpr size_t kSummaryEntries = 20;

std::string joined(const std::vector<std::string>& parts, size_t limit, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size() && i < limit; ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

AXScanner::AXScanner(pid_t targetPID, Clock clock) : targetPID_(targetPID), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point AXScanner::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool AXScanner::enterNode() { return ++nodesVisited_ < maxNodes; }

bool AXScanner::beforeDeadline() const { return now() < scanDeadline_; }

AXElementRef AXScanner::beginScan(std::string& windowTitle, std::unique_ptr<platform::AXTreeRead>& tree) {
  nodesVisited_ = 0;
  scanDeadline_ = now() + scanBudget;
  containerMap_.clear();
  containerIdCounts_.clear();

  auto app = platform::get<platform::Accessibility>()->applicationElement(targetPID_);
  AXElementRef window = elementAttribute(app, "AXFocusedWindow");
  if (!window) {
    auto windows = elementListAttribute(app, "AXWindows");
    if (!windows.empty()) window = windows.front();
  }
  if (!window) return nullptr;
  // The walk reads what the backend read of the window in bulk, where it can.
  tree = platform::get<platform::Accessibility>()->readTree(window, maxNodes);
  window = tree->root();
  windowTitle = stringAttribute(window, "AXTitle").value_or("(untitled)");
  return window;
}

NodeAttributes AXScanner::readNode(const AXElementRef& node, std::string role) {
  NodeAttributes a;
  a.role = std::move(role);
  a.subrole = stringAttribute(node, "AXSubrole").value_or("");
  a.title = stringAttribute(node, "AXTitle").value_or("");
  // The description names a node only where its title does not; on some
  // backends reading it costs a relation lookup.
  if (firstLabel(a.title, "", "", "").empty()) a.description = stringAttribute(node, "AXDescription").value_or("");
  a.enabled = boolAttribute(node, "AXEnabled");
  // The identifier, value and placeholder change only what a tool or a
  // container is made of; read of every node they would be a third of a
  // scan's reads, so the nodes that can be neither skip them.
  RoleTool kind = roleTool(a.role);
  bool tool = kind == RoleTool::always || (kind == RoleTool::whenPressable && supportsAction(node, "AXPress"));
  if (!tool && !mayBeContainer(a.role, a.subrole)) return a;
  if (firstLabel(a.title, a.description, "", "").empty())
    a.identifier = stringAttribute(node, "AXIdentifier").value_or("");
  if (!tool) return a;
  // A password field's text is never read: nothing could make it safe to report.
  if (a.role != "AXSecureTextField") a.value = valueAttribute(node);
  if (firstLabel(a.title, a.description, a.identifier, "").empty())
    a.placeholder = stringAttribute(node, "AXPlaceholderValue").value_or("");
  return a;
}

void AXScanner::collect(const NodeAttributes& attributes, const AXElementRef& node, Walk& walk,
                        std::optional<std::string>& containerId) {
  if (auto container = classifyContainer(attributes)) {
    containerId = container->id;
    containerMap_[container->id] = std::move(*container);
  }
  if (auto element = makeElement(attributes, node, walk.toolNames, containerId)) {
    auto companion = noteBodyTools(*element, walk.toolNames, containerId);
    walk.elements.push_back(std::move(*element));
    if (companion) walk.elements.push_back(std::move(*companion));
  }
}

void AXScanner::walkWindow(const AXElementRef& node, Walk& walk, int depth, std::optional<std::string> containerId) {
  if (depth >= kWindowDepthLimit) return;
  if (walk.elements.size() >= maxElements) return;
  if (!enterNode()) return;
  if (!beforeDeadline()) return;
  if (walk.webArea && depth >= kDepthOnceWebAreaKnown) return;

  std::string role = stringAttribute(node, "AXRole").value_or("");
  if (role == "AXWebArea") {
    walk.webArea = node;
    Log::info("ax", "Found AXWebArea at depth " + std::to_string(depth));
    return;
  }
  if (role == "AXScrollArea" && depth > kScrollAreaWebDepth) {
    for (auto& child : children(node)) {
      if (stringAttribute(child, "AXRole").value_or("") == "AXWebArea") {
        walk.webArea = child;
        Log::info("ax", "Found AXWebArea inside AXScrollArea at depth " + std::to_string(depth + 1));
        return;
      }
    }
  }

  NodeAttributes attributes = readNode(node, role);
  collect(attributes, node, walk, containerId);

  static const char* pathRoles[] = {"AXGroup", "AXSplitGroup", "AXTabGroup", "AXToolbar"};
  if (depth <= 3 && !attributes.title.empty() &&
      std::find(std::begin(pathRoles), std::end(pathRoles), role) != std::end(pathRoles))
    walk.path.push_back(ax::withoutAX(role) + " '" + attributes.title + "'");

  for (auto& child : children(node)) walkWindow(child, walk, depth + 1, containerId);
}

void AXScanner::visit(const AXElementRef& node, Walk& walk, int depth, std::optional<std::string> containerId) {
  if (depth > kWebDepthLimit) return;
  if (!enterNode()) return;
  if (!beforeDeadline()) return;

  NodeAttributes attributes = readNode(node, stringAttribute(node, "AXRole").value_or(""));
  collect(attributes, node, walk, containerId);
  if (depth <= 2 && !attributes.title.empty())
    walk.path.push_back(ax::withoutAX(attributes.role) + " '" + base::graphemePrefix(attributes.title, 30) + "'");

  for (auto& child : children(node)) visit(child, walk, depth + 1, containerId);
}

void AXScanner::findWebArea(const AXElementRef& node, AXElementRef& found, int depth) {
  if (depth > kWebSearchDepthLimit || found) return;
  if (!enterNode() || !beforeDeadline()) return;
  std::string role = stringAttribute(node, "AXRole").value_or("");
  if (role == "AXWebArea") {
    found = node;
    return;
  }
  auto kids = children(node);
  if (role == "AXScrollArea") {
    for (auto& child : kids) {
      if (stringAttribute(child, "AXRole").value_or("") == "AXWebArea") {
        found = child;
        return;
      }
    }
  }
  for (auto& child : kids) {
    findWebArea(child, found, depth + 1);
    if (found) return;
  }
}

std::vector<AXContainer> AXScanner::summarizeContainers(const std::vector<AXElement>& elements,
                                                        const std::map<std::string, AXContainer>& containers) {
  std::map<std::string, std::vector<const AXElement*>> groups;
  for (auto& e : elements)
    if (e.containerId) groups[*e.containerId].push_back(&e);

  std::vector<AXContainer> summaries;  // the map's order is ascending id order
  for (auto& [id, container] : containers) {
    auto group = groups.find(id);
    if (group == groups.end() || group->second.empty()) continue;
    auto& members = group->second;
    std::vector<std::string> names;
    for (size_t i = 0; i < members.size() && i < 4; ++i) names.push_back(members[i]->title);
    std::string list = joined(names, 4, ", ");
    bool showLabel = !container.label.empty() && container.label != container.role && container.label != "list";
    std::string description;
    if (showLabel)
      description = container.label + ": " + list + (members.size() >= 5 ? ", ..." : "");
    else
      description = list + (members.size() >= 5 ? ", ... (+" + std::to_string(members.size() - 4) + " more)" : "");
    AXContainer summary = container;
    summary.toolCount = static_cast<int64_t>(members.size());
    summary.description = description;
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

ScanResult AXScanner::finish(Walk& walk, std::string windowTitle, std::optional<std::string> focused) {
  ScanResult result;
  result.windowTitle = std::move(windowTitle);
  result.focusedElement = std::move(focused);
  result.containers = summarizeContainers(walk.elements, containerMap_);
  result.elements = std::move(walk.elements);
  result.hierarchySummary = joined(walk.path, kSummaryEntries, " > ");
  return result;
}

namespace {

ScanResult noWindowResult() {
  ScanResult result;
  result.windowTitle = "(no windows)";
  result.hierarchySummary = "No windows found";
  return result;
}

}  // namespace

ScanResult AXScanner::scan() {
  std::string windowTitle;
  std::unique_ptr<platform::AXTreeRead> tree;
  AXElementRef window = beginScan(windowTitle, tree);
  if (!window) return noWindowResult();

  Walk walk;
  walk.path.push_back("Window '" + windowTitle + "'");
  std::optional<std::string> focused;
  auto app = platform::get<platform::Accessibility>()->applicationElement(targetPID_);
  if (auto element = elementAttribute(app, "AXFocusedUIElement")) {
    std::string role = stringAttribute(element, "AXRole").value_or("");
    std::string label;
    if (auto title = stringAttribute(element, "AXTitle"))
      label = *title;
    else
      label = stringAttribute(element, "AXDescription").value_or("");
    focused = role + ": " + label;
  }

  walkWindow(window, walk, 0, std::nullopt);
  if (walk.webArea) {
    walk.path.push_back("WebArea");
    auto webArea = walk.webArea;
    visit(webArea, walk, 0, std::nullopt);
  }
  size_t elementCount = walk.elements.size();
  ScanResult result = finish(walk, windowTitle, focused);
  Log::info("ax", "Scan complete: " + std::to_string(nodesVisited_) + " nodes visited, " +
                      std::to_string(elementCount) + " elements, " + std::to_string(result.containers.size()) +
                      " containers");
  return result;
}

ScanResult AXScanner::scanWebOnly() {
  std::string windowTitle;
  std::unique_ptr<platform::AXTreeRead> tree;
  AXElementRef window = beginScan(windowTitle, tree);
  if (!window) return noWindowResult();

  Walk walk;
  walk.path.push_back("Window '" + windowTitle + "'");
  AXElementRef webArea;
  findWebArea(window, webArea, 0);
  if (webArea) {
    walk.path.push_back("WebArea");
    visit(webArea, walk, 0, std::nullopt);
  }
  size_t elementCount = walk.elements.size();
  ScanResult result = finish(walk, windowTitle, std::nullopt);
  Log::info("ax", "Web-only scan: " + std::to_string(nodesVisited_) + " nodes, " + std::to_string(elementCount) +
                      " elements, " + std::to_string(result.containers.size()) + " containers");
  return result;
}

}  // namespace vexa
