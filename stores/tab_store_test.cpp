/*
 * Checks TabStore, a table of browser tabs keyed by target id in a SQLite file, through its public
 * calls and a few direct SQL statements. A tab is occupied once claimed, free once released, and
 * occupied again once reclaimed; findFree and findBlank look among the free ones of one port. The
 * fixture gives each test a temporary home, so its database starts out empty. Where the order of
 * releases matters, the tests write the release times themselves, since releases made within one
 * second would tie.
 */
#include "stores/tab_store.h"

#include "stores/store_test_support.h"

namespace vexa {
namespace {

using testing::execOn;
using testing::ScopedTempHome;

class TabStoreTest : public ::testing::Test {
 protected:
  // Release times have second resolution; tests set them apart explicitly.
  void setReleased(const std::string& targetId, const std::string& when) {
    // This goes to the database file by path, beside the store's own connection, so a store must
    // already have created the table and the row. An id without a row updates nothing.
    execOn(base::supportDir() / "tabs.db",
           "UPDATE vexa_tabs SET released_at = '" + when + "' WHERE target_id = '" + targetId + "'");
  }
  // Keeps the order of the rows, so that a test can compare the order of a listing.
  static std::vector<std::string> ids(const std::vector<TabStore::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.targetId);
    return out;
  }

  // Built before the test body opens its store and destroyed after the body ends, so the store and
  // setReleased use the same temporary file.
  ScopedTempHome home;
};

// A match needs the same port and the same origin text: port 9223 finds nothing, nor does a host
// that differs only in letter case. Reclaiming hides the tab from findFree but keeps its url.
TEST_F(TabStoreTest, AReleasedTabIsFoundByPortAndOriginUntilReclaimed) {
  TabStore store;
  const std::string origin = "https://github.com";
  store.claim("T", 9222, origin, "https://github.com/a", "A");
  EXPECT_FALSE(store.findFree(9222, origin));
  store.release("T");

  auto row = store.findFree(9222, origin);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->targetId, "T");
  EXPECT_EQ(row->port, 9222);
  EXPECT_EQ(row->origin, origin);
  EXPECT_EQ(row->url, "https://github.com/a");
  EXPECT_EQ(row->title, "A");
  EXPECT_FALSE(row->occupied);
  EXPECT_FALSE(store.findFree(9223, origin));
  EXPECT_FALSE(store.findFree(9222, "https://GitHub.com"));

  store.reclaim("T");
  EXPECT_FALSE(store.findFree(9222, origin));
  EXPECT_EQ(store.listTabs(9222).at(0).url, "https://github.com/a");

  // Unknown ids change nothing and make no row.
  store.release("unknown");
  store.reclaim("unknown");
  EXPECT_EQ(store.targetIds(9222), (std::set<std::string>{"T"}));
}

// Both tabs match equally, so the release time alone decides. Moving "early" from :01 to :03, past
// the :02 of "late", flips the answer, which rules out an order by id or by insertion.
TEST_F(TabStoreTest, TheMostRecentlyReleasedTabWins) {
  TabStore store;
  for (const char* id : {"early", "late"}) {
    store.claim(id, 9222, "https://a.com", "https://a.com/", id);
    store.release(id);
  }
  setReleased("early", "2024-01-01 10:00:01");
  setReleased("late", "2024-01-01 10:00:02");
  EXPECT_EQ(store.findFree(9222, "https://a.com")->targetId, "late");
  setReleased("early", "2024-01-01 10:00:03");
  EXPECT_EQ(store.findFree(9222, "https://a.com")->targetId, "early");
}

// The expected order is newest release first: :04, :03, :02, :01. With its time of :09, "page"
// would lead if its url counted as blank, and "elsewhere" if the port were ignored; "busy" stays
// out because it was never released.
TEST_F(TabStoreTest, BlankTabsAreFreeTabsOfThePortWithABlankUrl) {
  TabStore store;
  struct Tab {
    const char* id;
    int port;
    const char* url;
    bool release;
    // Read only when release is true, so it may be null for a tab that stays occupied.
    const char* releasedAt;
  };
  const std::vector<Tab> tabs = {
      {"about", 9222, "about:blank", true, "2024-01-01 00:00:01"},
      {"newtab", 9222, "CHROME://NEW-TAB-PAGE/", true, "2024-01-01 00:00:02"},
      {"empty", 9222, "", true, "2024-01-01 00:00:03"},
      {"chromium-newtab", 9222, "chrome://newtab/", true, "2024-01-01 00:00:04"},
      {"page", 9222, "https://a.com/", true, "2024-01-01 00:00:09"},
      {"busy", 9222, "about:blank", false, nullptr},
      {"elsewhere", 9333, "about:blank", true, "2024-01-01 00:00:09"},
  };
  for (const Tab& t : tabs) {
    store.claim(t.id, t.port, TabStore::origin(t.url), t.url, "");
    if (t.release) {
      store.release(t.id);
      setReleased(t.id, t.releasedAt);
    }
  }
  std::vector<std::string> found;
  while (auto row = store.findBlank(9222)) {
    found.push_back(row->targetId);
    // Reclaiming takes the tab out of the free ones, so the next search moves on and the loop ends
    // when none is left.
    store.reclaim(row->targetId);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"chromium-newtab", "empty", "newtab", "about"}));
}

// A second claim under a known id rewrites its one row, port included: 9222 loses the tab, and
// 9333 gains it as occupied with no release time.
TEST_F(TabStoreTest, ClaimingAKnownTabReplacesItsRecord) {
  TabStore store;
  store.claim("T", 9222, "https://a.com", "https://a.com/1", "One");
  store.release("T");
  store.claim("T", 9333, "https://b.com", "https://b.com/2", "Two");
  EXPECT_TRUE(store.targetIds(9222).empty());
  auto rows = store.listTabs(9333);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].origin, "https://b.com");
  EXPECT_EQ(rows[0].url, "https://b.com/2");
  EXPECT_EQ(rows[0].title, "Two");
  EXPECT_TRUE(rows[0].occupied);
  // The query needs no WHERE because the table holds a single row; SQLite answers 1 when IS NULL
  // is true.
  store.withLock([](sqlite3* db) { EXPECT_EQ(testing::queryText(db, "SELECT released_at IS NULL FROM vexa_tabs"), "1"); });
  store.remove("T");
  EXPECT_TRUE(store.listTabs(9333).empty());
}

TEST_F(TabStoreTest, ARetargetedRowKeepsItsPlaceUnderTheNewId) {
  TabStore store;
  store.claim("old", 0, "https://a.com", "https://a.com/x", "X");
  store.release("old");
  setReleased("old", "2024-01-01 00:00:05");
  store.claim("taken", 0, "https://b.com", "https://b.com/", "B");
  store.retarget("old", "new");
  store.retarget("taken", "new");  // an id that has a row already is left alone
  // No row has this id, so nothing is renamed, and the set of ids below shows that "other" was not
  // created.
  store.retarget("missing", "other");
  auto row = store.findFree(0, "https://a.com");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->targetId, "new");
  EXPECT_EQ(row->url, "https://a.com/x");
  EXPECT_EQ(row->title, "X");
  EXPECT_EQ(store.targetIds(0), (std::set<std::string>{"new", "taken"}));
  store.withLock([](sqlite3* db) {
    EXPECT_EQ(testing::queryText(db, "SELECT released_at FROM vexa_tabs WHERE target_id='new'"), "2024-01-01 00:00:05");
  });
}

TEST_F(TabStoreTest, ANewProcessFindsEveryTabReleasedAndListsThemByRecency) {
  {
    TabStore earlier;
    earlier.claim("a", 9222, "https://a.com", "https://a.com/", "A");
    earlier.claim("b", 9222, "https://b.com", "https://b.com/", "B");
    earlier.claim("c", 9333, "https://c.com", "https://c.com/", "C");
    earlier.release("b");
  }
  // A second store on the same file plays the restarted process. Tabs "a" and "c" were never
  // released, yet "a" must now be free.
  TabStore store;
  for (const auto& row : store.listTabs(9222)) EXPECT_FALSE(row.occupied) << row.targetId;
  EXPECT_TRUE(store.findFree(9222, "https://a.com"));
  EXPECT_EQ(store.targetIds(9222), (std::set<std::string>{"a", "b"}));

  setReleased("a", "2024-01-01 00:00:01");
  setReleased("b", "2024-01-01 00:00:02");
  // Claimed after the reopening, "d" is occupied and is listed ahead of the free tabs, which
  // follow newest release first.
  store.claim("d", 9222, "https://d.com", "https://d.com/", "D");
  EXPECT_EQ(ids(store.listTabs(9222)), (std::vector<std::string>{"d", "b", "a"}));
}

// A stated port stays even when it is the scheme's default, user info is dropped, the host keeps
// its letter case, and a leading // is read as https. Text without a usable scheme, host and
// numeric port comes back unchanged, except that an empty url becomes about:blank.
TEST(TabStoreOriginTest, UrlsNormaliseToSchemeHostAndStatedPort) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "about:blank"},
      {"about:blank", "about:blank"},
      {"https://github.com/org/repo?tab=1#readme", "https://github.com"},
      {"http://localhost:3000/app", "http://localhost:3000"},
      {"https://example.com:443/", "https://example.com:443"},
      {"https://user:pw@Example.COM/x", "https://Example.COM"},
      {"//cdn.example.com/lib.js", "https://cdn.example.com"},
      {"chrome://new-tab-page/", "chrome://new-tab-page"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"not a url", "not a url"},
      {"http://host:port/", "http://host:port/"},
      {"example.com/path", "example.com/path"},
      {"file:///tmp/page.html", "file:///tmp/page.html"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(TabStore::origin(url), origin) << url;
}

}  // namespace
}  // namespace vexa
