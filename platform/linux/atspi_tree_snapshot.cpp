#include "platform/linux/atspi_tree_snapshot.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <numeric>
#include <set>

#include "platform/linux/atspi_attribute_readers.h"
#include "platform/linux/atspi_bulk_connection.h"
#include "platform/linux/atspi_element.h"
#include "platform/linux/atspi_glib.h"
#include "platform/linux/atspi_thread.h"
#include "platform/linux/atspi_tree_order.h"

namespace vexa::platform::atspi {

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

// AX roles whose extras a scan reads: the controls that become tools and
// the containers that group them. Other nodes need theirs only when they
// press (their actions are read for that); anything else read is live.
const std::set<std::string>& candidateRoles() {
  static const std::set<std::string> roles = {
      "AXButton",   "AXMenuButton", "AXTextField", "AXTextArea", "AXCheckBox", "AXRadioButton",
      "AXMenuItem", "AXPopUpButton", "AXComboBox", "AXSlider",   "AXLink",     "AXRow",
      "AXCell",     "AXForm",       "AXTable",     "AXList",     "AXArticle",  "AXToolbar",
      "AXTabGroup", "AXOutline",    "AXSplitGroup"};
  return roles;
}

// AX roles that make a tool, or never make one, whether or not they press:
// a scan never asks their actions.
const std::set<std::string>& toolIgnoresActions() {
  static const std::set<std::string> roles = {
      "AXButton",   "AXMenuButton",  "AXTextField", "AXTextArea", "AXCheckBox", "AXRadioButton",
      "AXMenuItem", "AXPopUpButton", "AXComboBox",  "AXSlider",   "AXTabGroup", "AXRadioGroup",
      "AXLink",     "AXRow",         "AXCell"};
  return roles;
}

// What the Collection queries tell of a node. Most nodes of a page have
// one of a few roles, are enabled, sensitive and visible, have the action,
// component and text interfaces, and have none of the rare states and
// interfaces: one query finds these usual nodes, one query each the rare
// states and interfaces, and the unusual rest are read whole. A usual
// node's role comes from one query per bit of its role's code, each
// listing the nodes whose code has that bit; the commonest roles get the
// codes with the fewest bits set, as the application's cost grows with the
// matches.
constexpr AtspiRole kUsualRoles[] = {
    ATSPI_ROLE_STATIC,     ATSPI_ROLE_LINK,      ATSPI_ROLE_LIST_ITEM,   ATSPI_ROLE_SECTION,
    ATSPI_ROLE_PARAGRAPH,  ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_IMAGE,      ATSPI_ROLE_HEADING,
    ATSPI_ROLE_LIST,       ATSPI_ROLE_TABLE_CELL, ATSPI_ROLE_TABLE_ROW,  ATSPI_ROLE_LANDMARK,
    ATSPI_ROLE_ENTRY,      ATSPI_ROLE_CHECK_BOX,  ATSPI_ROLE_FORM,       ATSPI_ROLE_RADIO_BUTTON};
constexpr int kRoleBits = 4;
static_assert(std::size(kUsualRoles) <= (1u << kRoleBits));
constexpr AtspiStateType kUsualStates[] = {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE, ATSPI_STATE_VISIBLE};
constexpr const char* kUsualInterfaces[] = {"action", "component", "text"};
constexpr Interface kUsualInterfaceBits[] = {Interface::action, Interface::component, Interface::text};
constexpr AtspiStateType kRareStates[] = {ATSPI_STATE_CHECKED,  ATSPI_STATE_EDITABLE,   ATSPI_STATE_FOCUSED,
                                          ATSPI_STATE_MULTI_LINE, ATSPI_STATE_PRESSED, ATSPI_STATE_SELECTABLE,
                                          ATSPI_STATE_SELECTED};
constexpr const char* kRareInterfaces[] = {"editabletext", "value", "selection"};

// The codes of kUsualRoles, by their place there.
const std::vector<int>& roleCodes() {
  static const std::vector<int> codes = [] {
    std::vector<int> byWeight(1 << kRoleBits);
    std::iota(byWeight.begin(), byWeight.end(), 0);
    std::stable_sort(byWeight.begin(), byWeight.end(),
                     [](int a, int b) { return std::popcount(unsigned(a)) < std::popcount(unsigned(b)); });
    byWeight.resize(std::size(kUsualRoles));
    return byWeight;
  }();
  return codes;
}

// The states the attribute readers ask of a node read in bulk (shown()
// needs no showing state where the visible one is there): a usual node
// holds these and no others.
uint64_t usualStateMask() {
  StateBits mask;
  for (auto state : kUsualStates) mask.add(state);
  for (auto state : kRareStates) mask.add(state);
  return mask.bits();
}

uint32_t interfaceBit(const std::string& name) {
  static const std::pair<const char*, Interface> names[] = {
      {"org.a11y.atspi.Action", Interface::action},
      {"org.a11y.atspi.Component", Interface::component},
      {"org.a11y.atspi.Text", Interface::text},
      {"org.a11y.atspi.EditableText", Interface::editableText},
      {"org.a11y.atspi.Value", Interface::value},
      {"org.a11y.atspi.Selection", Interface::selection},
  };
  for (const auto& [n, bit] : names)
    if (name == n) return static_cast<uint32_t>(bit);
  return 0;
}

uint32_t readInterfaces(DBusMessageIter* iter) {
  uint32_t bits = 0;
  if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_ARRAY) return bits;
  DBusMessageIter names;
  dbus_message_iter_recurse(iter, &names);
  for (std::string name; readString(&names, name); dbus_message_iter_next(&names)) bits |= interfaceBit(name);
  return bits;
}

StateBits readStates(DBusMessageIter* iter) {
  if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_ARRAY) return StateBits::unreadable();
  DBusMessageIter words;
  dbus_message_iter_recurse(iter, &words);
  uint64_t bits = 0;
  for (int i = 0; i < 2 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32; ++i) {
    dbus_uint32_t word = 0;
    dbus_message_iter_get_basic(&words, &word);
    bits |= static_cast<uint64_t>(word) << (32 * i);
    dbus_message_iter_next(&words);
  }
  return StateBits(bits);
}

template <class T>
std::optional<T> basicOf(DBusMessage* reply, int type) {
  DBusMessageIter iter;
  if (!firstArgument(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != type) return std::nullopt;
  T value{};
  dbus_message_iter_get_basic(&iter, &value);
  return value;
}

std::optional<std::string> stringOf(DBusMessage* reply) {
  DBusMessageIter iter;
  std::string out;
  if (!firstArgument(reply, &iter) || !readString(&iter, out)) return std::nullopt;
  return out;
}

std::optional<std::vector<ObjectRef>> refsOf(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!firstArgument(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) return std::nullopt;
  DBusMessageIter entries;
  dbus_message_iter_recurse(&iter, &entries);
  std::vector<ObjectRef> refs;
  for (ObjectRef ref; readRef(&entries, ref); dbus_message_iter_next(&entries)) refs.push_back(ref);
  return refs;
}

std::optional<std::map<std::string, std::string>> attributesOf(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!firstArgument(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) return std::nullopt;
  DBusMessageIter entries;
  dbus_message_iter_recurse(&iter, &entries);
  std::map<std::string, std::string> out;
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
    DBusMessageIter entry;
    dbus_message_iter_recurse(&entries, &entry);
    std::string key, value;
    if (!readString(&entry, key)) continue;
    dbus_message_iter_next(&entry);
    if (readString(&entry, value)) out[key] = value;
  }
  return out;
}

std::optional<std::vector<std::string>> actionsOf(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!firstArgument(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) return std::nullopt;
  DBusMessageIter entries;
  dbus_message_iter_recurse(&iter, &entries);
  std::vector<std::string> names;
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&entries)) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&entries, &fields);
    std::string name;
    readString(&fields, name);
    names.push_back(name);
  }
  return names;
}

// Labelled-by and described-by, each with its first target.
std::optional<std::map<AtspiRelationType, ObjectRef>> relationsOf(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!firstArgument(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) return std::nullopt;
  DBusMessageIter entries;
  dbus_message_iter_recurse(&iter, &entries);
  std::map<AtspiRelationType, ObjectRef> out;
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&entries)) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&entries, &fields);
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_UINT32) continue;
    dbus_uint32_t type = 0;
    dbus_message_iter_get_basic(&fields, &type);
    auto relation = static_cast<AtspiRelationType>(type);
    if (relation != ATSPI_RELATION_LABELLED_BY && relation != ATSPI_RELATION_DESCRIBED_BY) continue;
    dbus_message_iter_next(&fields);
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_ARRAY) continue;
    DBusMessageIter targets;
    dbus_message_iter_recurse(&fields, &targets);
    ObjectRef target;
    if (readRef(&targets, target) && !out.count(relation)) out[relation] = target;
  }
  return out;
}

// The Accessible interface's properties from one GetAll reply; a property
// the reply lacks stays none.
struct AccessibleProperties {
  std::optional<std::string> name, description, accessibleId;
  std::optional<int> childCount;
};

AccessibleProperties propertiesOf(DBusMessage* reply) {
  AccessibleProperties out;
  DBusMessageIter iter;
  if (!reply || !dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
    return out;
  DBusMessageIter entries;
  dbus_message_iter_recurse(&iter, &entries);
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
    DBusMessageIter entry, value;
    dbus_message_iter_recurse(&entries, &entry);
    std::string key;
    if (!readString(&entry, key) || !dbus_message_iter_next(&entry) ||
        dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
      continue;
    dbus_message_iter_recurse(&entry, &value);
    std::string text;
    if (key == "Name" && readString(&value, text)) out.name = text;
    if (key == "Description" && readString(&value, text)) out.description = text;
    if (key == "AccessibleId" && readString(&value, text)) out.accessibleId = text;
    if (key == "ChildCount" && dbus_message_iter_get_arg_type(&value) == DBUS_TYPE_INT32) {
      dbus_int32_t count = 0;
      dbus_message_iter_get_basic(&value, &count);
      out.childCount = count;
    }
  }
  return out;
}

// The descendants of a node in tree order, with the role, states and
// interfaces of the usual ones, from Collection queries the application
// answers by walking the subtree itself.
struct SubtreeNode {
  ObjectRef ref;
  bool usual = false;  // role, states and interfaces known
  AtspiRole role = ATSPI_ROLE_INVALID;
  StateBits states;
  uint32_t interfaces = 0;
};

std::optional<std::vector<SubtreeNode>> subtreeFacts(BulkConnection& connection, const ObjectRef& top,
                                                     int64_t limit) {
  auto count = static_cast<int32_t>(std::min<int64_t>(limit + 1, INT32_MAX));
  DBusBatch queries(connection);
  size_t all = queries.getMatches(top, {}, count);
  DBusBatch::MatchRule usualRule, rareStatesRule, rareInterfacesRule;
  usualRule.roles.assign(std::begin(kUsualRoles), std::end(kUsualRoles));
  usualRule.states.assign(std::begin(kUsualStates), std::end(kUsualStates));
  usualRule.interfaces.assign(std::begin(kUsualInterfaces), std::end(kUsualInterfaces));
  rareStatesRule.states.assign(std::begin(kRareStates), std::end(kRareStates));
  rareStatesRule.stateMatch = ATSPI_Collection_MATCH_ANY;
  rareInterfacesRule.interfaces.assign(std::begin(kRareInterfaces), std::end(kRareInterfaces));
  rareInterfacesRule.interfaceMatch = ATSPI_Collection_MATCH_ANY;
  size_t usual = queries.getMatches(top, usualRule, count);
  size_t rareStates = queries.getMatches(top, rareStatesRule, count);
  size_t rareInterfaces = queries.getMatches(top, rareInterfacesRule, count);
  std::vector<size_t> byRoleBit;
  for (int b = 0; b < kRoleBits; ++b) {
    DBusBatch::MatchRule rule;
    for (size_t r = 0; r < std::size(kUsualRoles); ++r)
      if (roleCodes()[r] & (1 << b)) rule.roles.push_back(kUsualRoles[r]);
    byRoleBit.push_back(queries.getMatches(top, rule, count));
  }
  queries.run();

  auto refs = refsOf(queries.reply(all));
  if (!refs || refs->empty() || static_cast<int64_t>(refs->size()) > limit) return std::nullopt;
  const size_t n = refs->size();
  std::map<ObjectRef, size_t> position;
  for (size_t i = 0; i < n; ++i)
    if (!position.emplace((*refs)[i], i).second) return std::nullopt;
  // Whether each node is among a query's matches; none when the query went
  // unanswered or named a node outside the subtree.
  auto matched = [&](size_t request) -> std::optional<std::vector<bool>> {
    auto matches = refsOf(queries.reply(request));
    if (!matches) return std::nullopt;
    std::vector<bool> flags(n, false);
    for (const auto& ref : *matches) {
      auto found = position.find(ref);
      if (found == position.end()) return std::nullopt;
      flags[found->second] = true;
    }
    return flags;
  };
  auto usualFlags = matched(usual), rareStateFlags = matched(rareStates), rareInterfaceFlags = matched(rareInterfaces);
  if (!usualFlags || !rareStateFlags || !rareInterfaceFlags) return std::nullopt;
  std::vector<int> codes(n, 0);
  for (int b = 0; b < kRoleBits; ++b) {
    auto flags = matched(byRoleBit[b]);
    if (!flags) return std::nullopt;
    for (size_t i = 0; i < n; ++i)
      if ((*flags)[i]) codes[i] |= 1 << b;
  }
  std::vector<SubtreeNode> nodes(n);
  for (size_t i = 0; i < n; ++i) {
    nodes[i].ref = (*refs)[i];
    nodes[i].usual = (*usualFlags)[i] && !(*rareStateFlags)[i] && !(*rareInterfaceFlags)[i];
    if (!nodes[i].usual) continue;
    auto code = std::find(roleCodes().begin(), roleCodes().end(), codes[i]);
    if (code == roleCodes().end()) return std::nullopt;
    nodes[i].role = kUsualRoles[code - roleCodes().begin()];
    for (auto state : kUsualStates) nodes[i].states.add(state);
    for (auto bit : kUsualInterfaceBits) nodes[i].interfaces |= static_cast<uint32_t>(bit);
  }
  return nodes;
}

ObjectRef refOf(AtspiAccessible* accessible) {
  AtspiApplication* app = accessible->parent.app;
  return {app && app->bus_name ? app->bus_name : "", accessible->parent.path ? accessible->parent.path : ""};
}

}  // namespace

std::shared_ptr<TreeSnapshot> TreeSnapshot::read(AtspiAccessible* window, pid_t pid, int64_t nodeLimit) {
  std::shared_ptr<TreeSnapshot> snapshot(new TreeSnapshot());
  snapshot->pid_ = pid;
  snapshot->window_ = newRef(window);
  snapshot->connection_ = BulkConnection::open(window, pid);
  ObjectRef root = refOf(window);
  std::vector<int> unread;
  if (snapshot->readCache(root, unread)) {
    snapshot->source_ = Source::cache;
    std::vector<int> rest;
    for (int i : unread)
      if (!snapshot->readSubtree(i, nodeLimit)) rest.push_back(i);
    unread = std::move(rest);
  } else {
    snapshot->items_.clear();
    snapshot->index_.clear();
    unread = {snapshot->add(root, -1)};
    snapshot->readFacts(unread);
  }
  snapshot->readLevels(unread, nodeLimit);
  snapshot->readExtras();
  snapshot->connection_.reset();
  return snapshot;
}

TreeSnapshot::~TreeSnapshot() {
  std::vector<AtspiAccessible*> owned;
  if (window_) owned.push_back(window_);
  for (auto& [index, accessible] : resolved_) owned.push_back(accessible);
  if (owned.empty()) return;
  auto unref = [owned] {
    for (auto* a : owned) g_object_unref(a);
  };
  if (AtspiThread::shared().isCurrent())
    unref();
  else
    AtspiThread::shared().post(unref);
}

int TreeSnapshot::add(const ObjectRef& ref, int parent) {
  TreeItem item;
  item.ref = ref;
  item.parent = parent;
  items_.push_back(std::move(item));
  int index = static_cast<int>(items_.size()) - 1;
  index_[ref] = index;
  return index;
}

// The application's cache holds the tree with the facts of each node. Where
// it lacks some children of a node (toolkits leave out the rows of long
// lists), that node's children are left to the level reads.
bool TreeSnapshot::readCache(const ObjectRef& root, std::vector<int>& unread) {
  DBusBatch batch(*connection_);
  size_t request = batch.call({root.bus, "/org/a11y/atspi/cache"}, "org.a11y.atspi.Cache", "GetItems");
  batch.run();
  DBusMessageIter iter;
  if (!firstArgument(batch.reply(request), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
    return false;

  struct Entry {
    ObjectRef ref, parent;
    int indexInParent = -1;
    TreeItem facts;
  };
  std::vector<Entry> entries;
  DBusMessageIter array;
  dbus_message_iter_recurse(&iter, &array);
  for (; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&array)) {
    DBusMessageIter f;
    dbus_message_iter_recurse(&array, &f);
    Entry e;
    ObjectRef app;
    if (!readRef(&f, e.ref) || !dbus_message_iter_next(&f) || !readRef(&f, app) || !dbus_message_iter_next(&f) ||
        !readRef(&f, e.parent) || !dbus_message_iter_next(&f))
      return false;
    if (dbus_message_iter_get_arg_type(&f) != DBUS_TYPE_INT32) return false;  // an older layout: not used
    dbus_int32_t index = 0, count = 0;
    dbus_message_iter_get_basic(&f, &index);
    dbus_message_iter_next(&f);
    if (dbus_message_iter_get_arg_type(&f) != DBUS_TYPE_INT32) return false;
    dbus_message_iter_get_basic(&f, &count);
    dbus_message_iter_next(&f);
    e.indexInParent = index;
    e.facts.childCount = count;
    e.facts.interfaces = readInterfaces(&f);
    dbus_message_iter_next(&f);
    if (!readString(&f, e.facts.name)) return false;
    dbus_message_iter_next(&f);
    if (dbus_message_iter_get_arg_type(&f) != DBUS_TYPE_UINT32) return false;
    dbus_uint32_t role = 0;
    dbus_message_iter_get_basic(&f, &role);
    e.facts.role = static_cast<AtspiRole>(role);
    dbus_message_iter_next(&f);
    if (!readString(&f, e.facts.description)) return false;
    dbus_message_iter_next(&f);
    e.facts.states = readStates(&f);
    entries.push_back(std::move(e));
  }

  std::map<ObjectRef, std::vector<const Entry*>> byParent;
  const Entry* rootEntry = nullptr;
  for (const auto& e : entries) {
    byParent[e.parent].push_back(&e);
    if (e.ref == root) rootEntry = &e;
  }
  if (!rootEntry) return false;
  std::vector<const Entry*> order{rootEntry};
  std::vector<bool> complete;
  for (size_t next = 0; next < order.size(); ++next) {
    const Entry* e = order[next];
    TreeItem item = e->facts;
    item.ref = e->ref;
    items_.push_back(std::move(item));
    index_[e->ref] = static_cast<int>(next);
    auto& kids = byParent[e->ref];
    std::vector<const Entry*> sorted(kids.size(), nullptr);
    bool whole = static_cast<int>(kids.size()) == e->facts.childCount;
    for (const Entry* k : kids) {
      bool placed = whole && k->indexInParent >= 0 && k->indexInParent < static_cast<int>(kids.size()) &&
                    !sorted[k->indexInParent];
      if (placed) sorted[k->indexInParent] = k;
      whole = placed;
    }
    complete.push_back(whole);
    if (whole) order.insert(order.end(), sorted.begin(), sorted.end());
  }
  for (const auto& e : entries)
    if (!index_.count(e.ref)) cached_[e.ref] = e.facts;
  // Parents and children as indices, now that every item has one.
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!complete[i]) {
      unread.push_back(static_cast<int>(i));
      continue;
    }
    auto& kids = byParent[items_[i].ref];
    std::vector<int> children(kids.size());
    for (const Entry* k : kids) children[k->indexInParent] = index_[k->ref];
    for (int c : children) items_[c].parent = static_cast<int>(i);
    items_[i].children = std::move(children);
  }
  return true;
}

// A subtree the application's cache left out (a Chromium page is never in
// it: the ATK bridge fills its cache once, when the first screen reader or
// other listener registers, and adds no page loaded after that), read
// through the Collection interface, which walks it inside the application
// (subtreeFacts), and one GetAll per node for its name and child count,
// from which the tree order gives the structure. Any disagreement (an
// older bridge, a tree that changed meanwhile) leaves the subtree to the
// level reads.
bool TreeSnapshot::readSubtree(int top, int64_t nodeLimit) {
  const TreeItem& topItem = items_[top];
  bool entered = topItem.parent < 0 || shownChild(items_[topItem.parent].role, topItem.role, topItem.states);
  int64_t room = nodeLimit - static_cast<int64_t>(items_.size());
  if (!entered || topItem.childCount <= 0 || topItem.role == ATSPI_ROLE_MENU_BAR || room <= 0) return false;
  const int topChildren = topItem.childCount;
  auto nodes = subtreeFacts(*connection_, topItem.ref, room);
  if (!nodes) return false;
  const size_t n = nodes->size();
  for (const auto& node : *nodes)
    if (index_.count(node.ref)) return false;  // a cycle, or a node the cache placed elsewhere

  // The unusual nodes are read whole, and a few usual ones too, to check
  // the queries' answers.
  DBusBatch reads(*connection_);
  for (const auto& node : *nodes) reads.getAllProperties(node.ref, kAccessible);
  std::vector<size_t> whole;
  for (size_t i = 0, samples = 0; i < n; ++i)
    if (!(*nodes)[i].usual || (samples < 3 && i >= samples * n / 3)) {
      samples += (*nodes)[i].usual;
      whole.push_back(i);
      reads.call((*nodes)[i].ref, kAccessible, "GetRole");
      reads.call((*nodes)[i].ref, kAccessible, "GetState");
      reads.call((*nodes)[i].ref, kAccessible, "GetInterfaces");
    }
  reads.run();
  for (size_t k = 0; k < whole.size(); ++k) {
    SubtreeNode& node = (*nodes)[whole[k]];
    size_t r = n + 3 * k;
    DBusMessageIter iter;
    auto role = basicOf<dbus_uint32_t>(reads.reply(r), DBUS_TYPE_UINT32);
    if (!role || !firstArgument(reads.reply(r + 1), &iter)) return false;
    StateBits states = readStates(&iter);
    if (!firstArgument(reads.reply(r + 2), &iter)) return false;
    uint32_t interfaces = readInterfaces(&iter);
    if (node.usual && (*role != static_cast<uint32_t>(node.role) ||
                       (states.bits() & usualStateMask()) != node.states.bits() || interfaces != node.interfaces))
      return false;
    node.role = static_cast<AtspiRole>(*role);
    node.states = states;
    node.interfaces = interfaces;
  }
  std::vector<AccessibleProperties> properties(n);
  std::vector<int> childCounts(n);
  for (size_t i = 0; i < n; ++i) {
    properties[i] = propertiesOf(reads.reply(i));
    childCounts[i] = properties[i].childCount.value_or(-1);
  }
  auto parents = parentsInTreeOrder(topChildren, childCounts);
  if (!parents) return false;

  std::vector<int> itemOf(n);
  items_[top].children.emplace();
  for (size_t i = 0; i < n; ++i) {
    int parent = (*parents)[i] < 0 ? top : itemOf[(*parents)[i]];
    itemOf[i] = add((*nodes)[i].ref, parent);
    items_[parent].children->push_back(itemOf[i]);
    TreeItem& item = items_[itemOf[i]];
    item.children.emplace();
    item.role = (*nodes)[i].role;
    item.states = (*nodes)[i].states;
    item.interfaces = (*nodes)[i].interfaces;
    item.name = properties[i].name.value_or("");
    item.description = properties[i].description.value_or("");
    item.childCount = childCounts[i];
    if (properties[i].accessibleId) item.accessibleId.set(properties[i].accessibleId);
  }
  return true;
}

// Applications that answer the cache (the ATK bridge, GTK 4) give the
// Accessible properties in one GetAll; the others are asked one property at
// a time, as Qt has crashed on GetAll for any object but the root.
void TreeSnapshot::readFacts(const std::vector<int>& level) {
  DBusBatch batch(*connection_);
  for (int i : level) {
    const ObjectRef& ref = items_[i].ref;
    batch.call(ref, kAccessible, "GetRole");
    batch.call(ref, kAccessible, "GetState");
    batch.call(ref, kAccessible, "GetInterfaces");
    if (source_ == Source::cache) {
      batch.getAllProperties(ref, kAccessible);
    } else {
      batch.getProperty(ref, kAccessible, "Name");
      batch.getProperty(ref, kAccessible, "Description");
      batch.getProperty(ref, kAccessible, "ChildCount");
    }
  }
  batch.run();
  size_t r = 0;
  for (int i : level) {
    TreeItem& item = items_[i];
    item.role = static_cast<AtspiRole>(basicOf<dbus_uint32_t>(batch.reply(r), DBUS_TYPE_UINT32).value_or(0));
    DBusMessageIter iter;
    item.states = firstArgument(batch.reply(r + 1), &iter) ? readStates(&iter) : StateBits::unreadable();
    item.interfaces = firstArgument(batch.reply(r + 2), &iter) ? readInterfaces(&iter) : 0;
    if (source_ == Source::cache) {
      auto all = propertiesOf(batch.reply(r + 3));
      item.name = all.name.value_or("");
      item.description = all.description.value_or("");
      item.childCount = all.childCount.value_or(0);
      if (all.accessibleId) item.accessibleId.set(all.accessibleId);
      r += 4;
    } else {
      item.name = stringOf(batch.reply(r + 3)).value_or("");
      item.description = stringOf(batch.reply(r + 4)).value_or("");
      item.childCount = basicOf<dbus_int32_t>(batch.reply(r + 5), DBUS_TYPE_INT32).value_or(0);
      r += 6;
    }
  }
}

// One level per round: the children of the level's nodes, then the facts of
// every child, each round's requests sent together. Nodes the scan will
// not enter (hidden, the menu bar) keep their children unread.
void TreeSnapshot::readLevels(std::vector<int> level, int64_t nodeLimit) {
  while (!level.empty()) {
    std::vector<int> parents;
    for (int i : level) {
      TreeItem& item = items_[i];
      if (item.childCount <= 0 && item.states.bits() != StateBits::unreadable().bits()) item.children.emplace();
      bool entered = item.parent < 0 || shownChild(items_[item.parent].role, item.role, item.states);
      if (entered && item.childCount > 0 && item.role != ATSPI_ROLE_MENU_BAR) parents.push_back(i);
    }
    DBusBatch batch(*connection_);
    for (int i : parents) batch.call(items_[i].ref, kAccessible, "GetChildren");
    batch.run();
    std::vector<int> next;
    for (size_t p = 0; p < parents.size(); ++p) {
      auto refs = refsOf(batch.reply(p));
      if (!refs || static_cast<int64_t>(items_.size() + refs->size()) > nodeLimit) continue;
      bool fresh = std::none_of(refs->begin(), refs->end(), [&](const ObjectRef& ref) { return index_.count(ref); });
      if (!fresh) continue;  // a cycle or a node seen twice: left to live reads
      std::vector<int> children;
      for (const auto& ref : *refs) children.push_back(add(ref, parents[p]));
      items_[parents[p]].children = children;
      next.insert(next.end(), children.begin(), children.end());
    }
    std::vector<int> unknown;
    for (int i : next) {
      auto known = cached_.find(items_[i].ref);
      if (known == cached_.end()) {
        unknown.push_back(i);
        continue;
      }
      TreeItem& item = items_[i];
      item.role = known->second.role;
      item.states = known->second.states;
      item.name = known->second.name;
      item.description = known->second.description;
      item.childCount = known->second.childCount;
      item.interfaces = known->second.interfaces;
    }
    readFacts(unknown);
    level = std::move(next);
  }
}

// The extras in rounds, each round's requests sent together: the object
// attributes that decide roles, then actions, then labels, then what the
// candidates need beyond their names.
void TreeSnapshot::readExtras() {
  for (auto& item : items_) item.roleName = {};
  {
    DBusBatch batch(*connection_);
    std::vector<std::pair<int, size_t>> asked;
    for (size_t i = 0; i < items_.size(); ++i)
      if (needsFact(items_[i].role, Fact::xmlRoles))
        asked.push_back({static_cast<int>(i), batch.call(items_[i].ref, kAccessible, "GetAttributes")});
    batch.run();
    for (auto [i, r] : asked) items_[i].attributes.set(attributesOf(batch.reply(r)));
  }
  for (size_t i = 0; i < items_.size(); ++i) {
    SnapshotNode node(shared_from_this(), static_cast<int>(i));
    items_[i].roleName = node.roleName();
  }
  // Items are in breadth-first order, so a parent's answer comes first.
  std::vector<bool> reachable(items_.size(), false);
  for (size_t i = 0; i < items_.size(); ++i) {
    const TreeItem& item = items_[i];
    reachable[i] = item.parent < 0 || (reachable[item.parent] && shownChild(items_[item.parent].role, item.role,
                                                                              item.states));
  }

  std::vector<int> candidates;
  {
    DBusBatch batch(*connection_);
    std::vector<std::pair<int, size_t>> asked;
    for (size_t i = 0; i < items_.size(); ++i)
      if (reachable[i] && (items_[i].interfaces & static_cast<uint32_t>(Interface::action)) &&
          !toolIgnoresActions().count(items_[i].roleName.role))
        asked.push_back({static_cast<int>(i), batch.call(items_[i].ref, "org.a11y.atspi.Action", "GetActions")});
    batch.run();
    for (auto [i, r] : asked) items_[i].actions.set(actionsOf(batch.reply(r)));
    for (size_t i = 0; i < items_.size(); ++i) {
      const TreeItem& item = items_[i];
      if (!reachable[i]) continue;
      auto actions = axActions(item.actions.value.value_or(std::vector<std::string>{}), false, item.role);
      bool presses = std::find(actions.begin(), actions.end(), "AXPress") != actions.end();
      if (presses || candidateRoles().count(item.roleName.role) || item.roleName.subrole.starts_with("AXLandmark"))
        candidates.push_back(static_cast<int>(i));
    }
  }
  {
    DBusBatch batch(*connection_);
    std::vector<std::pair<int, size_t>> asked;
    for (size_t i = 0; i < items_.size(); ++i) {
      const TreeItem& item = items_[i];
      if (reachable[i] && isLabelledControl(item.role) &&
          (item.name.empty() || item.roleName.role == "AXPopUpButton"))
        asked.push_back({static_cast<int>(i), batch.call(item.ref, kAccessible, "GetRelationSet")});
    }
    batch.run();
    for (auto [i, r] : asked) items_[i].relations.set(relationsOf(batch.reply(r)));
  }
  {
    std::vector<ObjectRef> outside;
    for (const auto& item : items_)
      for (const auto& [type, target] : item.relations.value.value_or(std::map<AtspiRelationType, ObjectRef>{}))
        if (!index_.count(target) && !outsideNames_.count(target)) {
          outsideNames_[target] = "";
          outside.push_back(target);
        }
    DBusBatch batch(*connection_);
    for (const auto& target : outside) batch.getProperty(target, kAccessible, "Name");
    batch.run();
    for (size_t r = 0; r < outside.size(); ++r) outsideNames_[outside[r]] = stringOf(batch.reply(r)).value_or("");
  }
  {
    DBusBatch batch(*connection_);
    struct Asked {
      int item;
      size_t id = SIZE_MAX, attributes = SIZE_MAX, text = SIZE_MAX, value = SIZE_MAX;
    };
    std::vector<Asked> asked;
    for (int i : candidates) {
      TreeItem& item = items_[i];
      Asked a{i};
      SnapshotNode node(shared_from_this(), i);
      // The identifier and placeholder stand in for a label only.
      if (titleOf(node).empty() && item.description.empty()) {
        if (!item.accessibleId.fetched) a.id = batch.getProperty(item.ref, kAccessible, "AccessibleId");
        if (!item.attributes.fetched) a.attributes = batch.call(item.ref, kAccessible, "GetAttributes");
      }
      const std::string& role = item.roleName.role;
      bool textual = isTextRole(role) || role == "AXStaticText" || role == "AXPopUpButton";
      if (textual && item.roleName.subrole != "AXSecureTextField" &&
          (item.interfaces & static_cast<uint32_t>(Interface::text)))
        a.text = batch.getText(item.ref);
      if (isRangeRole(role) && (item.interfaces & static_cast<uint32_t>(Interface::value)))
        a.value = batch.getProperty(item.ref, "org.a11y.atspi.Value", "CurrentValue");
      asked.push_back(a);
    }
    batch.run();
    for (const auto& a : asked) {
      TreeItem& item = items_[a.item];
      if (a.id != SIZE_MAX) item.accessibleId.set(stringOf(batch.reply(a.id)));
      if (a.attributes != SIZE_MAX) item.attributes.set(attributesOf(batch.reply(a.attributes)));
      if (a.text != SIZE_MAX) item.text.set(stringOf(batch.reply(a.text)));
      if (a.value != SIZE_MAX) item.value.set(basicOf<double>(batch.reply(a.value), DBUS_TYPE_DOUBLE));
    }
  }
}

std::optional<std::string> TreeSnapshot::nameOf(const ObjectRef& ref) const {
  if (auto it = index_.find(ref); it != index_.end()) return item(it->second).name;
  if (auto it = outsideNames_.find(ref); it != outsideNames_.end()) return it->second;
  return std::nullopt;
}

AtspiAccessible* TreeSnapshot::resolve(int index) {
  if (index == 0) return newRef(window_);
  if (auto it = resolved_.find(index); it != resolved_.end()) return newRef(it->second);
  const TreeItem& wanted = item(index);
  if (wanted.parent < 0) return nullptr;
  Ref<AtspiAccessible> parent(resolve(wanted.parent));
  if (!parent) return nullptr;
  const auto& siblings = *item(wanted.parent).children;
  int position = static_cast<int>(std::find(siblings.begin(), siblings.end(), index) - siblings.begin());
  // Where the bulk read saw it first; anywhere among the children when the
  // tree changed since.
  GError* error = nullptr;
  int count = atspi_accessible_get_child_count(parent.get(), &error);
  if (failed(error)) return nullptr;
  for (int k = 0; k < count; ++k) {
    int at = k == 0 ? position : (k <= position ? k - 1 : k);
    if (at >= count) continue;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(parent.get(), at, &error);
    if (failed(error) || !child) continue;
    if (refOf(child) == wanted.ref) {
      resolved_[index] = child;
      return newRef(child);
    }
    g_object_unref(child);
  }
  return nullptr;
}

SnapshotNode::SnapshotNode(std::shared_ptr<TreeSnapshot> snapshot, int index)
    : snapshot_(std::move(snapshot)), index_(index) {
  if (!item().roleName.role.empty()) roleName_ = item().roleName;
}

std::string SnapshotNode::accessibleId() {
  if (!item().accessibleId.fetched) return miss<std::string>().value_or("");
  return item().accessibleId.value.value_or("");
}

std::optional<std::string> SnapshotNode::objectAttribute(const std::string& key) {
  if (!item().attributes.fetched) return miss<std::string>();
  const auto& attributes = item().attributes.value;
  if (!attributes) return std::nullopt;
  auto it = attributes->find(key);
  if (it == attributes->end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> SnapshotNode::relationTargetName(AtspiRelationType relation) {
  if (!item().relations.fetched) return miss<std::string>();
  const auto& relations = item().relations.value;
  if (!relations) return std::nullopt;
  auto it = relations->find(relation);
  if (it == relations->end()) return std::nullopt;
  auto name = snapshot_->nameOf(it->second);
  if (!name) return miss<std::string>();
  return name;
}

// Reading order needs where the siblings are, which the bulk read does not
// hold; unnamed fields are few, so this is asked live.
std::optional<std::string> SnapshotNode::precedingLabel() { return miss<std::string>(); }

std::optional<std::string> SnapshotNode::text() {
  if (!item().text.fetched) return miss<std::string>();
  return item().text.value;
}

std::optional<double> SnapshotNode::currentValue() {
  if (!item().value.fetched) return miss<double>();
  return item().value.value;
}

AtspiRole SnapshotNode::parentRole() {
  if (item().parent < 0) return ATSPI_ROLE_APPLICATION;
  return snapshot_->item(item().parent).role;
}

std::vector<std::string> SnapshotNode::actionNames() {
  if (!has(Interface::action)) return {};
  if (!item().actions.fetched) return miss<std::vector<std::string>>().value_or(std::vector<std::string>{});
  return item().actions.value.value_or(std::vector<std::string>{});
}

std::optional<std::vector<AXElementRef>> SnapshotNode::shownChildren() {
  if (!item().children) return miss<std::vector<AXElementRef>>();
  std::vector<AXElementRef> shown;
  for (int child : *item().children) {
    const TreeItem& c = snapshot_->item(child);
    if (shownChild(item().role, c.role, c.states)) shown.push_back(AtspiElement::inSnapshot(snapshot_, child));
  }
  return shown;
}

AXElementRef SnapshotNode::parent() {
  if (item().parent < 0) {
    missed_ = true;
    return nullptr;
  }
  return AtspiElement::inSnapshot(snapshot_, item().parent);
}

}  // namespace vexa::platform::atspi
