// Prints the code index's figures beside Universal Ctags run on the same
// corpus in the same process run. The default corpus is what Debian 12
// installs on every build machine: Python's standard library and npm's
// own sources.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/process.h"
#include "plim/index_file.h"
#include "plim/symbols_json.h"
#include "plim/search.h"
#include "plim/source_walk.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Corpus {
  size_t files = 0;
  size_t bytes = 0;
};

// The files the walker reads, counted the way it finds them.
Corpus measure(const std::vector<std::string>& roots) {
  Corpus corpus;
  for (const auto& root : roots) {
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && it->path().filename() == "node_modules") {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      auto ext = plim::plimExtension(it->path().filename().string());
      if (!ext || !plim::plimLanguageForExtension(*ext)) continue;
      ++corpus.files;
      corpus.bytes += it->file_size();
    }
  }
  return corpus;
}

std::vector<float> randomUnitVectors(size_t count, std::mt19937& random) {
  std::normal_distribution<float> normal;
  std::vector<float> v(count * plim::kEmbedDim);
  for (size_t k = 0; k < count; ++k) {
    float norm = 0;
    for (size_t i = 0; i < plim::kEmbedDim; ++i) {
      float x = normal(random);
      v[k * plim::kEmbedDim + i] = x;
      norm += x * x;
    }
    norm = std::sqrt(norm);
    for (size_t i = 0; i < plim::kEmbedDim; ++i) v[k * plim::kEmbedDim + i] /= norm;
  }
  return v;
}

std::vector<plim::SearchHit> plainScan(const plim::PlimIndex& index, const std::vector<float>& query,
                                       size_t limit) {
  std::vector<std::pair<float, size_t>> order;
  for (size_t k = 0; k < index.symbols.size(); ++k)
    order.emplace_back(plim::plimDotReference(query.data(), &index.embeddings[k * plim::kEmbedDim], plim::kEmbedDim),
                       k);
  std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::vector<plim::SearchHit> hits;
  for (size_t i = 0; i < std::min(limit, order.size()); ++i) {
    const auto& s = index.symbols[order[i].second];
    hits.push_back({s.name, s.file, s.line, s.project, index.projects.at(s.project), s.doc, s.body, order[i].first});
  }
  return hits;
}

double medianMs(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2] * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> roots;
  for (int i = 1; i < argc; ++i) roots.push_back(argv[i]);
  if (roots.empty()) {
    for (const char* candidate : {"/usr/lib/python3.11", "/usr/lib/node_modules/npm/lib"})
      if (fs::is_directory(candidate)) roots.push_back(candidate);
  }
  if (roots.empty()) {
    std::fprintf(stderr, "no corpus: pass source folders as arguments\n");
    return 1;
  }

  Corpus corpus = measure(roots);
  std::printf("corpus: %zu source files, %.1f MB in", corpus.files, corpus.bytes / 1e6);
  for (const auto& r : roots) std::printf(" %s", r.c_str());
  std::printf("\n\n");

  // Extraction, the walk and parse of an index job without the embedding.
  std::vector<plim::Symbol> symbols;
  auto start = Clock::now();
  for (const auto& root : roots) {
    auto found = plim::plimExtractFileSymbols(root, "bench");
    symbols.insert(symbols.end(), found.begin(), found.end());
  }
  double plimSeconds = secondsSince(start);

  auto tmp = vexa::base::makeTempDir("codeindex-bench-");
  if (!tmp.ok()) return 1;
  fs::path tags = *tmp / "tags";
  std::vector<std::string> ctagsArgs = {"ctags", "-R", "--languages=Python,JavaScript,TypeScript,Go,Java,Ruby,Rust,C",
                                        "--exclude=node_modules", "-f", tags.string()};
  ctagsArgs.insert(ctagsArgs.end(), roots.begin(), roots.end());
  start = Clock::now();
  auto ctags = vexa::base::runProcess(ctagsArgs);
  double ctagsSeconds = secondsSince(start);
  size_t tagCount = 0, tagBytes = 0;
  if (auto text = vexa::base::readFile(tags)) {
    tagBytes = text->size();
    for (size_t i = 0; i < text->size(); ++i)
      if ((*text)[i] == '\n' && i + 1 < text->size() && (*text)[i + 1] != '!') ++tagCount;
  }

  std::printf("extraction          %10s %12s %12s %12s\n", "seconds", "files/s", "MB/s", "symbols");
  std::printf("  plim              %10.3f %12.0f %12.2f %12zu\n", plimSeconds,
              corpus.files / plimSeconds, corpus.bytes / 1e6 / plimSeconds, symbols.size());
  if (ctags.ok() && tagBytes > 0) {
    std::printf("  universal-ctags   %10.3f %12.0f %12.2f %12zu\n", ctagsSeconds,
                corpus.files / ctagsSeconds, corpus.bytes / 1e6 / ctagsSeconds, tagCount);
    std::printf("  ratio plim/ctags (time) %.2f\n", plimSeconds / ctagsSeconds);
  } else {
    std::printf("  universal-ctags   not run (install universal-ctags)\n");
  }

  // Index bytes per symbol, with and without the 768-float vectors.
  plim::PlimIndex index;
  index.symbols = symbols;
  index.embeddings.assign(symbols.size() * plim::kEmbedDim, 0.0f);
  index.projects = {{"bench", roots.front()}};
  fs::path file = *tmp / "code_index.bin";
  (void)plim::plimWriteIndexFile(index, file);
  double fileBytes = static_cast<double>(fs::file_size(file));
  double textBytes = static_cast<double>(plim::plimSymbolsJson(symbols).size());
  std::printf("\nindex size          %10s %14s\n", "bytes", "bytes/symbol");
  std::printf("  code_index.bin    %10.0f %14.1f\n", fileBytes, fileBytes / symbols.size());
  std::printf("  symbols text      %10.0f %14.1f\n", textBytes, textBytes / symbols.size());
  if (tagCount)
    std::printf("  ctags tags file   %10zu %14.1f\n  ratio index/tags (per symbol, without vectors) %.2f\n",
                tagBytes, double(tagBytes) / tagCount,
                (textBytes / symbols.size()) / (double(tagBytes) / tagCount));

  // Search latency: one query over n symbols, limit 10, against the plain
  // scan (reference kernel, one thread, every score sorted).
  std::printf("\nsearch (limit 10, p50 ms) %8s %10s %10s %10s %8s %10s\n", "symbols", "plain", "1 thread",
              "all cores", "ratio", "identical");
  std::mt19937 random(7);
  for (size_t n : {size_t(10000), size_t(100000)}) {
    plim::PlimIndex big;
    big.symbols.resize(n);
    for (size_t k = 0; k < n; ++k) {
      big.symbols[k] = symbols[k % symbols.size()];
      big.symbols[k].name += "#" + std::to_string(k);
    }
    big.embeddings = randomUnitVectors(n, random);
    big.projects = index.projects;
    std::vector<double> plain, single, all;
    bool identical = true;
    for (int run = 0; run < 21; ++run) {
      auto query = randomUnitVectors(1, random);
      auto t = Clock::now();
      std::string expected = plim::plimHitsJson(plainScan(big, query, 10));
      plain.push_back(secondsSince(t));
      t = Clock::now();
      std::string one = plim::plimHitsJson(plim::plimSearch(big, query, 10, std::nullopt, 1));
      single.push_back(secondsSince(t));
      t = Clock::now();
      std::string text = plim::plimHitsJson(plim::plimSearch(big, query, 10, std::nullopt));
      all.push_back(secondsSince(t));
      identical = identical && one == expected && text == expected;
    }
    std::printf("  plimSearch              %8zu %10.2f %10.2f %10.2f %7.1fx %10s\n", n, medianMs(plain),
                medianMs(single), medianMs(all), medianMs(plain) / medianMs(all), identical ? "yes" : "NO");
  }
  std::error_code ec;
  fs::remove_all(*tmp, ec);
  return 0;
}
