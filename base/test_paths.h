#pragma once
// For tests and benchmarks: the folders of this checkout and of its build.
// The build writes them into a generated source of each program rather than
// onto the compile lines, so that checkouts at different paths compile the
// same objects and share the compile cache.
#include <string>

namespace vexa::testing {

// The checkout's root folder.
std::string sourceDir();
// The build folder, and its bin/ where every program of the build lands.
std::string buildDir();
std::string binDir();
// Where scripts/install-deps unpacks the npm packages the tests run.
std::string npmCache();
// The testdata/ folder beside the test program's own sources; defined by the
// programs that vexa_test makes, one per program.
std::string testDataDir();

}  // namespace vexa::testing
