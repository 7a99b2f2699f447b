/*
 * Sends each call to the embedder a test has set, or to the library's when none is set.
 */
#include "plim/index_embedder.h"

#include <mutex>

#include "plim/embedder.h"

namespace plim {
namespace {

std::mutex testLock;
std::optional<IndexEmbedder> testEmbedder;  // guarded by testLock

// Hands out a copy, so the lock is released before the embedder runs and a slow embedding holds up
// nobody setting another.
std::optional<IndexEmbedder> currentTestEmbedder() {
  std::lock_guard lock(testLock);
  return testEmbedder;
}

}  // namespace

bool indexEmbedderReady() {
  if (auto test = currentTestEmbedder()) return test->ready();
  return plimEmbedderReady();
}

EmbedResult indexEmbedText(const std::string& text) {
  if (auto test = currentTestEmbedder()) return test->embed(text);
  return plimEmbedText(text);
}

void setIndexEmbedderForTesting(std::optional<IndexEmbedder> embedder) {
  std::lock_guard lock(testLock);
  testEmbedder = std::move(embedder);
}

}  // namespace plim
