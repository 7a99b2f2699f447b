#pragma once
// The Chrome tabs the system's browser sessions own, per DevTools port (0 for
// the automation browser, which speaks over a pipe and has none) and
// origin, occupied or released for reuse; kept in tabs.db.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "stores/sqlite_store.h"

namespace vexa {

class TabStore : public SQLiteStore {
 public:
  struct Row {
    std::string targetId;
    int port = 0;
    std::string origin;
    std::string url;
    std::string title;
    bool occupied = false;
  };

  static TabStore& shared();
  TabStore();

  void claim(const std::string& targetId, int port, const std::string& origin, const std::string& url,
             const std::string& title);
  void release(const std::string& targetId);
  void reclaim(const std::string& targetId);
  void remove(const std::string& targetId);
  // Moves a row to the id its tab has in a new browser process, keeping its
  // state; nothing changes when the new id has a row already.
  void retarget(const std::string& oldTargetId, const std::string& newTargetId);
  std::optional<Row> findFree(int port, const std::string& origin);
  std::optional<Row> findBlank(int port);
  std::vector<Row> listTabs(int port);
  std::set<std::string> targetIds(int port);

  // The key tabs are matched by: scheme (https when none), host and a stated
  // port; texts that are not URLs with a host come back unchanged.
  static std::string origin(const std::string& url);

 private:
  void runOnTarget(const char* sql, const std::string& targetId);
  std::optional<Row> findOne(const char* sql, int port, const std::string* origin);
};

}  // namespace vexa
