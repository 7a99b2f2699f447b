#include "plim/rust_swift_walker.h"

namespace plim {

void plimWalkRust(TSNode, const FileContext&, const std::optional<std::string>&,
                  std::vector<Symbol>&, int) {}
void plimWalkSwift(TSNode, const FileContext&, const std::optional<std::string>&,
                   std::vector<Symbol>&, int) {}

}  // namespace plim
