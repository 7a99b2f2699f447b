#pragma once
// One window's tree read in bulk at the start of a scan, so the scan's
// reads cost no round trip each. The structure comes in one request for
// what the application's cache holds (Chromium's own controls, GTK); a
// subtree the cache lacks (Chromium's pages) from a few Collection queries
// and one request per node; elsewhere one tree level at a time with the
// requests of a level pipelined (Qt has neither). The extras a scan reads of
// its candidate controls (identifier, value, object attributes, actions,
// labels) follow in a few pipelined rounds. The application's time per
// request, not the round trips, bounds the read, so it asks as little as
// the scan needs (atspi_bulk_connection.h).
// What was not read is answered live, so the bulk read changes only the
// cost of a scan, never what it finds.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/linux/atspi_dbus_batch.h"
#include "platform/linux/atspi_node.h"

namespace vexa::platform::atspi {

class BulkConnection;

template <class T>
struct Fetched {
  bool fetched = false;
  std::optional<T> value;  // none when the application had no answer
  void set(std::optional<T> v) {
    fetched = true;
    value = std::move(v);
  }
};

struct TreeItem {
  ObjectRef ref;
  int parent = -1;
  std::optional<std::vector<int>> children;  // none when not read
  int childCount = 0;
  AtspiRole role = ATSPI_ROLE_INVALID;
  StateBits states = StateBits::unreadable();
  std::string name;
  std::string description;
  uint32_t interfaces = 0;
  AXRoleName roleName;
  Fetched<std::string> accessibleId;
  Fetched<std::map<std::string, std::string>> attributes;
  Fetched<std::map<AtspiRelationType, ObjectRef>> relations;
  Fetched<std::string> text;
  Fetched<double> value;
  Fetched<std::vector<std::string>> actions;
};

class TreeSnapshot : public std::enable_shared_from_this<TreeSnapshot> {
 public:
  enum class Source { cache, levels };

  // On the AT-SPI thread. Reads at most nodeLimit items under the window.
  static std::shared_ptr<TreeSnapshot> read(AtspiAccessible* window, pid_t pid, int64_t nodeLimit);
  ~TreeSnapshot();

  const TreeItem& item(int index) const { return items_[static_cast<size_t>(index)]; }
  size_t size() const { return items_.size(); }
  Source source() const { return source_; }
  pid_t pid() const { return pid_; }
  std::optional<std::string> nameOf(const ObjectRef& ref) const;

  bool isOpen() const { return open_; }
  void close() { open_ = false; }

  // On the AT-SPI thread: a new reference to the item's live accessible,
  // found from the window through the items' parents; null when the tree
  // changed under it.
  AtspiAccessible* resolve(int index);

 private:
  TreeSnapshot() = default;
  bool readCache(const ObjectRef& root, std::vector<int>& unread);
  bool readSubtree(int top, int64_t nodeLimit);
  void readFacts(const std::vector<int>& level);
  void readLevels(std::vector<int> level, int64_t nodeLimit);
  void readExtras();
  int add(const ObjectRef& ref, int parent);

  std::vector<TreeItem> items_;
  std::map<ObjectRef, int> index_;
  std::map<ObjectRef, std::string> outsideNames_;  // relation targets outside the tree
  // Facts from the application's cache of nodes whose place it did not say
  // (Chromium gives no index in the parent): the level reads find the
  // place and take the facts from here.
  std::map<ObjectRef, TreeItem> cached_;
  Source source_ = Source::levels;
  pid_t pid_ = 0;
  std::atomic<bool> open_{true};
  AtspiAccessible* window_ = nullptr;  // owned reference
  std::unique_ptr<BulkConnection> connection_;  // while the bulk read runs
  std::map<int, AtspiAccessible*> resolved_;  // owned references, on the AT-SPI thread
};

// An item's facts as the attribute readers ask them. A fact the bulk read
// did not hold marks the node missed, and the read is made live instead.
class SnapshotNode : public AtspiNode {
 public:
  SnapshotNode(std::shared_ptr<TreeSnapshot> snapshot, int index);
  bool missed() const { return missed_; }

  AtspiRole role() override { return item().role; }
  StateBits states() override { return item().states; }
  std::optional<std::string> name() override { return item().name; }
  std::optional<std::string> description() override { return item().description; }
  std::string accessibleId() override;
  std::optional<std::string> objectAttribute(const std::string& key) override;
  std::optional<std::string> relationTargetName(AtspiRelationType relation) override;
  std::optional<std::string> precedingLabel() override;
  std::optional<std::string> text() override;
  std::optional<double> currentValue() override;
  AtspiRole parentRole() override;
  std::vector<std::string> actionNames() override;
  bool has(Interface interface) override { return item().interfaces & static_cast<uint32_t>(interface); }
  std::optional<std::vector<AXElementRef>> shownChildren() override;
  AXElementRef parent() override;
  std::optional<AXPoint> position() override { return miss<AXPoint>(); }
  std::optional<AXSize> size() override { return miss<AXSize>(); }
  std::optional<pid_t> processId() override { return snapshot_->pid(); }

 private:
  const TreeItem& item() const { return snapshot_->item(index_); }
  template <class T>
  std::optional<T> miss() {
    missed_ = true;
    return std::nullopt;
  }

  std::shared_ptr<TreeSnapshot> snapshot_;
  int index_;
  bool missed_ = false;
};

}  // namespace vexa::platform::atspi
