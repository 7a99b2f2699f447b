#include "quarn-tts/cli/kernels_command.h"

#include <random>
#include <vector>

#include "quarn-tts/compute/kernel_cases.h"
#include "quarn-tts/compute/kernel_level.h"

namespace qtts {

int kernelsCommand(std::span<const std::string> names, std::ostream& out, std::ostream& err) {
  std::vector<std::string> wanted(names.begin(), names.end());
  if (wanted.empty())
    for (const KernelEntry& entry : kernelCatalogue()) wanted.emplace_back(entry.name);
  auto context = ComputeContext::create();
  if (!context) {
    err << context.error().text() << '\n';
    return 1;
  }
  const kernels::Level best = kernels::bestLevel();
  const uint64_t seed = std::random_device{}();
  int status = 0;
  for (const std::string& name : wanted) {
    auto c = makeKernelCase(name, true, seed);
    if (!c) {
      err << ComputeError::functionNotFound(name).text() << '\n';
      status = 1;
      continue;
    }
    kernels::setLevel(best);
    auto fast = runKernelCase(**context, *c);
    kernels::setLevel(kernels::Level::scalar);
    auto reference = runKernelCase(**context, *c);
    kernels::setLevel(best);
    if (!fast || !reference) {
      err << name << ": " << (fast ? reference.error() : fast.error()).text() << '\n';
      status = 1;
      continue;
    }
    const double error = largestError(*c, *fast, *reference);
    if (error <= c->tolerance) {
      out << name << " ok\n";
    } else {
      out << name << " differs " << error << '\n';
      status = 1;
    }
  }
  return status;
}

}  // namespace qtts
