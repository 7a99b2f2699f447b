#include "web/browser_target_resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "browser/cdp_bridge.h"
#include "browser/cdp_client.h"
#include "browser/tab_control.h"
#include "browser/testing/fixture_http_server.h"
#include "browser/testing/headless_chromium.h"
#include "platform/fake/fake_notifications.h"
#include "platform/fake/fake_workspace.h"
#include "platform/human_gate.h"
#include "platform/platform.h"
#include "web/web_router.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using Resolved = std::optional<std::pair<ResolvedTarget, std::string>>;

// A real headless Chromium adopted by a session, its targets reaching the
// router the way the running server's do; pages from the loopback fixture.
class OpenTabs : public ::testing::Test {
 protected:
  // The order matters: the page server must be up before the browser loads from it, and the
  // session can only adopt a browser that runs. A failed ASSERT returns from this function at once
  // and leaves the later pointers null, which the deletes in the teardown accept.
  static void SetUpTestSuite() {
    pages_ = new testing::FixtureHttpServer();
    pages_->addRoute("/a.html", "text/html", "<title>Alpha Page</title><p>a</p>");
    pages_->addRoute("/b.html", "text/html", "<title>Basket</title><p>b</p>");
    pages_->addRoute("/worker.html", "text/html",
                     "<title>Worker</title><script>navigator.serviceWorker.register('/sw.js')</script>");
    pages_->addRoute("/sw.js", "text/javascript", "self.addEventListener('fetch', () => {});");
    auto started = testing::HeadlessChromium::start();
    ASSERT_TRUE(started) << started.error();
    chromium_ = new testing::HeadlessChromium(std::move(*started));
    session_ = std::make_shared<CDPBridge>(CDPBridge::Role::chrome(), 9222, TabStore::shared());
    session_->launcher().adoptReattached(chromium_->port(), chromium_->pid());

    // This connection lasts only for this function. The tabs it opens belong to the browser and
    // stay open after it is gone.
    CDPClient control;
    ASSERT_TRUE(control.connect(chromium_->browserWebSocketURL()));
    for (const std::string& url : {pages_->url("/a.html"), page("shop.localhost", "/b.html"),
                                   pages_->url("/worker.html")})
      control.send("Target.createTarget", json{{"url", url}});
    // A created target is listed before its page has loaded, so the setup polls for the titles.
    // The worker page itself is not counted: a listed service worker already shows that its page
    // ran its script.
    bool ready = waitFor([] {
      int loaded = 0;
      bool worker = false;
      for (const auto& target : session_->launcher().targets()) {
        // The two comparisons join to one bool, which adds 0 or 1 per target, so the two loaded
        // pages give exactly 2.
        loaded += target.value("title", "") == "Alpha Page" || target.value("title", "") == "Basket";
        worker = worker || target.value("type", "") == "service_worker";
      }
      return loaded == 2 && worker;
    });
    ASSERT_TRUE(ready) << "two pages loaded and a service worker listed";
  }
  static void TearDownTestSuite() {
    // The session goes before the browser it talks to, and the page server last, because the open
    // pages come from it.
    session_.reset();
    delete chromium_;
    delete pages_;
  }

  // Puts another host name on the same loopback server, as Chromium takes names under localhost to
  // the loopback address. One server thus supplies pages of two hosts.
  static std::string page(const std::string& host, const std::string& path) {
    return "http://" + host + ":" + std::to_string(pages_->port()) + path;
  }
  static bool waitFor(const std::function<bool()>& ready) {
    // Asks at once and then every 50 ms, up to 200 times, so it gives up after about 10 seconds
    // plus the time the checks take.
    for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(50ms))
      if (ready()) return true;
    return false;
  }
  static std::string idOf(const std::string& url) {
    // The address must match exactly and the type must be a page, so a worker's target is not
    // returned. An empty text means no such page.
    for (const auto& target : session_->launcher().targets())
      if (target.value("url", "") == url && target.value("type", "") == "page") return target.value("id", "");
    return "";
  }

  // The session's browser and its targets, and the bridge's exact-url
  // lookup; nothing else of its tabs is asked for.
  struct ExactLookup final : TabControl {
    // Lets a test show a stopped browser while the shared Chromium keeps running for the others.
    bool running = true;
    bool isRunning() override { return running && session_->isRunning(); }
    std::vector<json> targets() override { return session_->launcher().targets(); }
    std::optional<std::string> findTarget(const std::string& url) override {
      std::string id = idOf(url);
      return id.empty() ? std::nullopt : std::optional(id);
    }
    // The comma operator records the failure first and then yields a value of this method's own
    // return type.
    bool isConnected() override { return unexpected(), false; }
    std::string pageUrl() override { return unexpected(), ""; }
    std::string pageTitle() override { return unexpected(), ""; }
    json launch(const std::optional<std::string>&, bool, NavigationAnswer) override { return unexpected(); }
    json navigate(const std::string&, bool) override { return unexpected(); }
    json attachToTarget(const std::string&) override { return unexpected(); }
    json disconnect() override { return unexpected(); }
    json listTargets() override { return unexpected(); }
    json switchTarget(const std::string&) override { return unexpected(); }
    json newTab(const std::optional<std::string>&) override { return unexpected(); }
    json closeTab(const std::optional<std::string>&, const std::optional<std::string>&) override {
      return unexpected();
    }
    json adoptTarget(const std::string&) override { return unexpected(); }
    json handleDialog(bool, const std::optional<std::string>&) override { return unexpected(); }
    static json unexpected() {
      // ADD_FAILURE does not leave the function, so the test runs on with an empty object and is
      // still reported as failed.
      ADD_FAILURE() << "only findTarget is asked for";
      return json::object();
    }
  };

  // What the running server installs, on this test's session; the lookup
  // stands in for the bridge's tabs.
  WebServices services(bool running = true) {
    // The result points at the one lookup_ of this test, so the latest call sets `running` for
    // routers built earlier too. A stopped router therefore has to come after the checks on a
    // running one.
    lookup_.running = running;
    WebServices s;
    s.tabs = &lookup_;
    return s;
  }

  ExactLookup lookup_;

  std::shared_ptr<platform::FakeNotifications> notices_ = std::make_shared<platform::FakeNotifications>();
  // Declared after notices_ because members are initialised in order and this one is built from
  // it.
  platform::ScopedBackend<platform::Notifications> installedNotices_{notices_};
  HumanGate gate_;
  inline static testing::FixtureHttpServer* pages_ = nullptr;
  inline static testing::HeadlessChromium* chromium_ = nullptr;
  inline static std::shared_ptr<CDPBridge> session_;
};

TEST_F(OpenTabs, ListsThePagesOfTheAutomationChromeWithTheirTargetIds) {
  WebRouter router(services(), gate_);
  json all = router.handle({{"action", "tabs"}});
  EXPECT_EQ(all["browser"], "all");
  EXPECT_FALSE(all.contains("filtered_from"));
  std::vector<std::string> urls;
  for (const auto& row : all["tabs"]) {
    urls.push_back(row["url"]);
    EXPECT_EQ(row["browser"], "chrome");
    EXPECT_EQ(row["authorized"], true);
    EXPECT_EQ(row["active"], false);
    EXPECT_EQ(row["target_id"], idOf(row["url"])) << "a page target's own id";
    EXPECT_FALSE(row.contains("window") || row.contains("tab_index") || row.contains("id")) << row;
  }
  EXPECT_EQ(all["count"], urls.size());
  // The three pages are looked for instead of comparing the whole list, so a further tab, such as
  // one the browser starts with, does no harm.
  for (auto url : {pages_->url("/a.html"), page("shop.localhost", "/b.html"), pages_->url("/worker.html")})
    EXPECT_NE(std::find(urls.begin(), urls.end(), url), urls.end()) << url << " in " << all;
  EXPECT_EQ(std::find(urls.begin(), urls.end(), pages_->url("/sw.js")), urls.end()) << "a worker is no tab";

  struct Case {
    json arguments;
    std::vector<std::string> titles;
    std::string browser;
  };
  // Filters ignore case and match parts of a text, and those given together must all hold: "shop"
  // fits only Basket's address and "alpha" only the other page's title, so the pair finds nothing.
  // "edge" still lists Chrome's tabs, while "safari" lists none.
  const Case cases[] = {
      {{{"url", "B.HTML"}}, {"Basket"}, "all"},
      {{{"title", "page"}, {"browser", "Chrome"}}, {"Alpha Page"}, "chrome"},
      {{{"url", "127.0.0.1"}, {"title", "alpha"}, {"browser", "edge"}}, {"Alpha Page"}, "edge"},
      {{{"url", "shop"}, {"title", "alpha"}}, {}, "all"},
      {{{"url", "127.0.0.1"}, {"browser", "safari"}}, {}, "safari"},
  };
  for (const auto& c : cases) {
    json arguments = c.arguments;
    arguments["action"] = "tabs";
    json result = router.handle(arguments);
    std::vector<std::string> titles;
    for (const auto& row : result["tabs"]) titles.push_back(row["title"]);
    EXPECT_EQ(titles, c.titles) << arguments;
    EXPECT_EQ(result["count"], c.titles.size());
    EXPECT_EQ(result["browser"], c.browser);
    // Counts the rows left by the browser choice but before the url and title filters, hence 0 for
    // safari.
    EXPECT_EQ(result["filtered_from"], c.browser == "safari" ? 0 : urls.size()) << arguments;
  }
  // An empty filter lets every row through but still counts as given, so `filtered_from` is
  // present.
  json unfiltered = router.handle({{"action", "tabs"}, {"url", ""}});
  EXPECT_EQ(unfiltered["filtered_from"], unfiltered["count"]);

  WebRouter stopped(services(false), gate_);
  EXPECT_EQ(stopped.handle({{"action", "tabs"}}), json({{"tabs", json::array()}, {"count", 0}, {"browser", "all"}}));
}

// Flattens a target to one line that the cases can compare. std::visit needs an overload for each
// alternative, so a new kind of target does not compile until it gets one here.
std::string describe(const ResolvedTarget& target) {
  struct {
    std::string operator()(const ResolvedTarget::ChromeTab& t) { return "chromeTab " + t.targetId + " " + t.url; }
    std::string operator()(const ResolvedTarget::ChromeNew& t) { return "chromeNew " + t.url; }
    std::string operator()(const ResolvedTarget::Safari& t) { return "safari " + t.url.value_or("none"); }
    std::string operator()(const ResolvedTarget::NativeApp& t) {
      return "nativeApp " + t.bundleId.value_or("none") + " " + t.appName.value_or("none");
    }
  } visit;
  return std::visit(visit, target.value);
}

TEST_F(OpenTabs, ResolvesHintsToOpenTabsNewTabsSafariOrApplications) {
  WebRouter router(services(), gate_);
  auto workspace = std::make_shared<platform::fake::FakeWorkspace>();
  // An application without a name stands before Calendar, so the lookup by name has to cope with a
  // missing one.
  workspace->addRunning({.processIdentifier = 7, .localizedName = std::nullopt, .bundleIdentifier = "org.nameless", .bundleURL = std::nullopt});
  workspace->addRunning({.processIdentifier = 8, .localizedName = "Calendar", .bundleIdentifier = "org.gnome.Calendar", .bundleURL = std::nullopt});
  platform::ScopedBackend<platform::Workspace> installed(workspace);

  std::string port = std::to_string(pages_->port());
  std::string a = pages_->url("/a.html");
  std::string b = page("shop.localhost", "/b.html");
  struct Case {
    std::vector<std::string> hints;
    std::string resolved;  // empty: nothing resolves
    std::string hint;
  };
  // For localhost with path /Other no tab has the exact address, so the host decides:
  // shop.localhost is a subdomain and its tab is chosen, but the target keeps the requested
  // address. A dotted hint without spaces is taken as a bundle id even when nothing by that id
  // runs; a leading dot or a space makes it a name. "calendar" finds the running application in
  // any case and fills in both fields. "Not Running" wins over the later "calendar" because the
  // first non-empty hint decides.
  const Case cases[] = {
      {{" ", "", "\tchrome:" + a + " "}, "chromeTab " + idOf(a) + " " + a, "chrome:" + a},
      {{}, "", ""},
      {{" \t", ""}, "", ""},
      {{"CHROME:" + a}, "chromeTab " + idOf(a) + " " + a, "CHROME:" + a},
      {{"chrome:localhost:" + port + "/Other"}, "chromeTab " + idOf(b) + " https://localhost:" + port + "/Other",
       "chrome:localhost:" + port + "/Other"},
      {{"chrome:"}, "chromeNew https://", "chrome:"},
      {{"chrome:nowhere.example/x", "org.gnome.Calendar"}, "chromeNew https://nowhere.example/x",
       "chrome:nowhere.example/x"},
      {{"Safari:mail.example"}, "safari https://mail.example", "Safari:mail.example"},
      {{"org.gnome.Calculator"}, "nativeApp org.gnome.Calculator none", "org.gnome.Calculator"},
      {{"shop.example.com"}, "nativeApp shop.example.com none", "shop.example.com"},
      {{".app"}, "nativeApp none .app", ".app"},
      {{"two words.x"}, "nativeApp none two words.x", "two words.x"},
      {{"calendar"}, "nativeApp org.gnome.Calendar Calendar", "calendar"},
      {{"Not Running", "calendar"}, "nativeApp none Not Running", "Not Running"},
  };
  for (const auto& c : cases) {
    Resolved resolved = BrowserTargetResolver::resolveFirst(c.hints, router);
    // describe() does not return an empty text, so an empty entry in the table can only mean that
    // no hint resolved.
    EXPECT_EQ(resolved ? describe(resolved->first) : "", c.resolved) << c.hints.size() << " hints";
    EXPECT_EQ(resolved ? resolved->second : "", c.hint);
  }
}

TEST(BrowserTargetResolver, NormalisesAddressesAndStripsPrefixes) {
  using BrowserTargetResolver::normalizeURL;
  using BrowserTargetResolver::stripPrefix;
  EXPECT_EQ(normalizeURL(" \thttp://a.example/ \t"), "http://a.example/");
  EXPECT_EQ(normalizeURL("a.example/path\n"), "https://a.example/path\n") << "line breaks stay";
  EXPECT_EQ(normalizeURL("HTTPS://a.example"), "https://HTTPS://a.example") << "schemes compare with case";
  EXPECT_EQ(normalizeURL(""), "https://");
  // Case is ignored only for the prefix; the rest comes back as it was written.
  EXPECT_EQ(stripPrefix("ChRoMe:Shop.Example", "chrome:"), "Shop.Example");
  EXPECT_EQ(stripPrefix("chrom", "chrome:"), std::nullopt);
  EXPECT_EQ(stripPrefix("safari:x", "chrome:"), std::nullopt);
}

}  // namespace
}  // namespace vexa
