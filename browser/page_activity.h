#pragma once
// What the browser has reported of a session's page, as counts that only
// grow: read before an action and again after it, the difference is what the
// page did meanwhile, however little its text shows of it.
#include <cstdint>
#include <string>

namespace vexa {

struct PageActivity {
  // Documents, fetches, XHRs, beacons and event streams the page asked for:
  // work sent to a server, not the images and styles a page draws with.
  uint64_t pageRequests = 0;
  // Navigations the main frame's page asked for in its own tab, and the
  // main frame's document requests: a navigation under way.
  uint64_t navigationsRequested = 0;
  uint64_t documentRequests = 0;
  // New documents the main frame committed, a reload of the same address included.
  uint64_t documentsLoaded = 0;
  // Moves within the main frame's document: history entries and anchors.
  uint64_t movesWithinDocument = 0;
  // Alerts, confirms, prompts and leave-page questions.
  uint64_t dialogsOpened = 0;
  // Where the main frame's latest commit or move took it.
  std::string documentUrl{};

  // The counts since `earlier`, the address as it is now.
  PageActivity since(const PageActivity& earlier) const {
    auto minus = [](uint64_t now, uint64_t then) { return now > then ? now - then : 0; };
    return PageActivity{minus(pageRequests, earlier.pageRequests),
                        minus(navigationsRequested, earlier.navigationsRequested),
                        minus(documentRequests, earlier.documentRequests),
                        minus(documentsLoaded, earlier.documentsLoaded),
                        minus(movesWithinDocument, earlier.movesWithinDocument),
                        minus(dialogsOpened, earlier.dialogsOpened),
                        documentUrl};
  }
  bool navigated() const { return navigationsRequested || documentRequests || documentsLoaded || movesWithinDocument; }
  bool any() const { return pageRequests || navigated() || dialogsOpened; }
};

}  // namespace vexa
