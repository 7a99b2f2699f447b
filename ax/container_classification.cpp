/*
 * Decides which accessibility nodes count as containers and gives each one an id, a label and a
 * kind. A landmark subrole or a structural role is enough by itself, while toolbars, tab groups,
 * outlines and split groups also need some label text. The kind comes from fixed tables and stands
 * in for a label that is absent or reads like code. Ids are slugs numbered through a counter
 * table, so nodes of one scan must share that table.
 */
#include <set>

#include "ax/ax_scanner.h"
#include "base/regex.h"
#include "base/secret_redactor.h"

namespace vexa {

namespace {

const std::set<std::string>& landmarkSubroles() {
  static const std::set<std::string> set = {"AXLandmarkMain",         "AXLandmarkNavigation",
                                            "AXLandmarkBanner",       "AXLandmarkContentInfo",
                                            "AXLandmarkSearch",       "AXLandmarkComplementary",
                                            "AXLandmarkRegion"};
  return set;
}

const std::set<std::string>& containerRoles() {
  static const std::set<std::string> set = {"AXForm", "AXTable", "AXList", "AXArticle"};
  return set;
}

const std::set<std::string>& labelledContainerRoles() {
  static const std::set<std::string> set = {"AXToolbar", "AXTabGroup", "AXOutline", "AXSplitGroup"};
  return set;
}

// The subrole is searched by substring and wins over the role: an AXList with subrole
// AXLandmarkMainContent is "main", not "list".
std::string kindOf(const std::string& role, const std::string& subrole) {
  static const std::pair<const char*, const char*> bySubrole[] = {
      {"Navigation", "navigation"}, {"Search", "search"},       {"Banner", "banner"}, {"Main", "main"},
      {"ContentInfo", "footer"},    {"Complementary", "aside"}, {"Region", "region"},
  };
  for (auto& [word, kind] : bySubrole)
    if (subrole.find(word) != std::string::npos) return kind;
  static const std::pair<const char*, const char*> byRole[] = {
      {"AXForm", "form"},       {"AXTable", "table"},  {"AXList", "list"},       {"AXArticle", "article"},
      {"AXToolbar", "toolbar"}, {"AXTabGroup", "tabs"}, {"AXOutline", "sidebar"}, {"AXSplitGroup", "panel"},
  };
  for (auto& [name, kind] : byRole)
    if (role == name) return kind;
  return "group";
}

}  // namespace

bool AXScanner::looksLikeCodeIdentifier(const std::string& text) {
  if (text.size() < 2) return false;
  // One lower-case letter directly before a capital is enough, wherever it stands in the text, as
  // in "eBook".
  static const auto camel = base::Regex::compile("[a-z][A-Z]");
  // Needs at least three parts: main_nav_list matches, main_nav does not.
  static const auto snake = base::Regex::compile("^[a-z][a-z0-9]*(_[a-z0-9]+){2,}$");
  return camel->matchesAnywhere(text) || snake->matchesWhole(text);
}

std::optional<AXContainer> AXScanner::classifyContainer(const NodeAttributes& node) {
  return classifyContainer(node, containerIdCounts_);
}

// Sees role and subrole alone, so it also accepts an unlabelled toolbar, which classifyContainer
// then turns down.
bool AXScanner::mayBeContainer(const std::string& role, const std::string& subrole) {
  return landmarkSubroles().count(subrole) || containerRoles().count(role) || labelledContainerRoles().count(role);
}

std::optional<AXContainer> AXScanner::classifyContainer(const NodeAttributes& node, NameCounts& containerIdCounts) {
  // Raw text counts here, even an identifier that is dropped further down; a toolbar with just
  // such an identifier is still a container, labelled by its kind.
  bool labelled = !node.title.empty() || !node.description.empty() || !node.identifier.empty();
  bool isContainer = landmarkSubroles().count(node.subrole) || containerRoles().count(node.role) ||
                     (labelledContainerRoles().count(node.role) && labelled);
  if (!isContainer) return std::nullopt;

  std::string label = firstLabel(node.title, node.description, node.identifier, "");
  if (looksLikeCodeIdentifier(label)) label.clear();
  // Labels reach the agent and name the id, so a secret in one is masked first.
  label = SecretRedactor::redact(label);
  std::string kind = kindOf(node.role, node.subrole);

  std::string slug = slugify(label.empty() ? kind : label);
  // The count is read before it grows: the first "list" reads 0 and keeps the bare slug, the
  // second reads 1 and becomes list_2.
  int64_t n = containerIdCounts[slug]++;

  AXContainer container;
  container.id = n == 0 ? slug : slug + "_" + std::to_string(n + 1);
  container.label = label.empty() ? kind : label;
  container.role = kind;
  return container;
}

}  // namespace vexa
