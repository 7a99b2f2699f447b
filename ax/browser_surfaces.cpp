/*
 * Refuses every Electron attachment with an error that carries the requested bundle id.
 */
#include "ax/browser_surfaces.h"

namespace vexa {

json NoBrowserSurfaces::attachElectron(const std::string& bundleId, const std::optional<std::string>&) {
  return {{"error", "Electron sessions are not built yet: the DevTools bridge is missing (" + bundleId + ")"}};
}

}  // namespace vexa
