/*
 * Runs each wanted kernel twice on one set of inputs, at the processor's best level and at the
 * scalar level, and reports whether the results agree within the tolerance of its case. A kernel
 * that fails does not stop the others; it only turns the exit status to 1.
 */
#include "quarn-tts/cli/kernels_command.h"

#include <random>
#include <vector>

#include "compute/cpu_level.h"
#include "quarn-tts/compute/kernel_cases.h"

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
  const vexa::compute::Level best = vexa::compute::bestLevel();
  // Drawn anew for each run and shared by all its kernels.
  const uint64_t seed = std::random_device{}();
  int status = 0;
  for (const std::string& name : wanted) {
    auto c = makeKernelCase(name, true, seed);
    if (!c) {
      err << ComputeError::functionNotFound(name).text() << '\n';
      status = 1;
      continue;
    }
    vexa::compute::setLevel(best);
    auto fast = runKernelCase(**context, *c);
    vexa::compute::setLevel(vexa::compute::Level::scalar);
    auto reference = runKernelCase(**context, *c);
    // Set back before the results are looked at, so no way out of this round leaves the scalar
    // level in force.
    vexa::compute::setLevel(best);
    if (!fast || !reference) {
      err << name << ": " << (fast ? reference.error() : fast.error()).text() << '\n';
      status = 1;
      continue;
    }
    const double error = largestError(*c, *fast, *reference);
    // Written so that an error that is not a number also counts as a difference.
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
