/*
 * Runs a program and folds each outcome into one ProcessOutput. The SystemTool form looks up the
 * path and hands over to the path form, which puts that path first in argv and calls
 * base::runProcess. A failed lookup or start returns at once with its reason in stderr.
 */
#include "assist/process_runner.h"

#include "base/process.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/platform.h"

namespace vexa {
namespace {

std::string decoded(const std::string& bytes) {
  if (!base::isValidUtf8(bytes)) return {};
  return std::string(base::trimmedUnicodeWhiteSpace(bytes));
}

std::string waitText(std::chrono::milliseconds wait) {
  // 120000 ms reads "120 s"; 1500 ms stays "1500 ms".
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

}  // namespace

ProcessOutput runProcess(const std::string& executablePath, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds wait) {
  std::vector<std::string> argv{executablePath};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  base::ProcessOptions options;
  options.timeout = wait;
  auto run = base::runProcess(argv, options);
  if (!run) return {"", run.error(), -1};
  // Output printed before the stop is kept; the child's own error text gives way to the reason.
  if (run->timedOut) return {decoded(run->out), "stopped after " + waitText(wait) + " without ending", -1};
  return {decoded(run->out), decoded(run->err), run->exitCode};
}

ProcessOutput runProcess(platform::SystemTool tool, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds wait) {
  auto program = platform::get<platform::SystemTools>()->program(tool);
  if (!program) return {"", program.error(), -1};
  return runProcess(*program, arguments, wait);
}

}  // namespace vexa
