// The Safari content ranker on an embedding model of the real dimensions:
// 80 paragraphs and the goal ranked (the paragraphs in one batch) against
// embedding the same 81 texts one call at a time, in the same run.
//   build/bin/safari_content_ranker_bench [rounds]
// The model is generated once into build/bench-data (a few minutes the first
// time); $VEXA_BENCH_MODEL_DIR names another model folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/test_support.h"
#include "bench/bench_embedding_model.h"
#include "bench/bench_timing.h"
#include "web/safari_content_ranker.h"

namespace fs = std::filesystem;
using vexa::EmbeddingEngine;
namespace R = vexa::SafariContentRanker;

namespace {

// 80 paragraphs of a product page, each a few sentences long and different.
std::string pageText() {
  const char* topics[] = {"shipping", "returns", "warranty", "sizing", "materials",
                          "care",     "payment", "gift cards", "store hours", "privacy"};
  std::string text;
  for (int i = 0; i < 80; ++i) {
    std::string topic = topics[i % 10];
    text += "Paragraph " + std::to_string(i) + " on " + topic + ": our " + topic +
            " policy covers every order placed online or in one of our shops, with details for item " +
            std::to_string(i * 7) + ".\nFurther notes on " + topic + " follow in the next section of the page.\n\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  vexa::testing::ScopedTempHome home;
  auto folder = vexa::bench::embeddingModelFolder();
  if (!folder) return 1;
  fs::create_directories(vexa::base::supportDir() / "models");
  fs::create_directory_symlink(*folder, vexa::base::supportDir() / "models" / "embedding_gemma");
  auto engine = std::make_unique<EmbeddingEngine>();
  engine->load();
  if (!engine->ready()) {
    std::fprintf(stderr, "the embedding engine did not load the model in %s\n", folder->c_str());
    return 1;
  }

  const std::string text = pageText();
  const std::string goal = "how long do returns take";
  std::vector<std::string> paragraphs = R::splitParagraphs(text);
  std::printf("paragraphs %zu\n", paragraphs.size());

  std::string status;
  double ranked = vexa::bench::medianMs(rounds, [&] {
    status = R::rank(text, goal, 5, "https://shop.example/", "Shop", std::nullopt, *engine)["status"];
  });
  double oneByOne = vexa::bench::medianMs(rounds, [&] {
    engine->embed(goal);
    for (const auto& paragraph : paragraphs) engine->embed(paragraph);
  });
  std::printf("rank (goal + batch of %zu)  %.1f ms  status %s\n", paragraphs.size(), ranked, status.c_str());
  std::printf("81 single embeds            %.1f ms\n", oneByOne);
  std::printf("ratio %.3f\n", ranked / oneByOne);
  return status == "ranked" ? 0 : 1;
}
