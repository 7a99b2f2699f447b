/*
 * Turns JSON source rows into a folder of normalized vectors and meta lines, and reuses that
 * folder while it still matches. keptCatalogue hashes the rows and asks isKept about the files on
 * disk; on a match the engine is never called. Otherwise metaRows picks the usable rows and make
 * embeds and writes them. Row i of meta.jsonl belongs to the i-th run of dims floats in
 * vectors.bin, so both are built in one pass.
 */
#include "embedding/catalog_source.h"

#include <bit>
#include <chrono>
#include <vector>

#include "base/crypto.h"
#include "base/file_util.h"
#include "base/json.h"
#include "base/log.h"
#include "embedding/embedding_engine.h"
#include "embedding/vexa_catalog.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little, "vectors.bin holds floats as they lie in memory");

// The meta line of each source row that has a signature, in source order.
std::vector<json> metaRows(std::string_view sourceRows) {
  std::vector<json> rows;
  size_t start = 0;
  while (start < sourceRows.size()) {
    size_t end = sourceRows.find('\n', start);
    // A last line without a newline ends at the text's end; start then lands one past it and the
    // loop stops.
    if (end == std::string_view::npos) end = sourceRows.size();
    // Parsing without exceptions yields a discarded value for a blank or broken line, which is not
    // an object and so is skipped below.
    json row = json::parse(sourceRows.substr(start, end - start), nullptr, false);
    start = end + 1;
    auto signature = row.is_object() ? base::textField(row, "signature") : std::nullopt;
    if (!signature) continue;
    json meta = {{"site", base::textField(row, "site").value_or("")}, {"signature", *signature}};
    if (auto hint = base::textField(row, "hint"); hint && !hint->empty()) meta["hint"] = *hint;
    rows.push_back(std::move(meta));
  }
  return rows;
}

// Kept files count only when their header names this model and these rows;
// the header is written last, so a catalogue cut short never counts.
bool isKept(const fs::path& folder, const std::string& modelIdentity, const std::string& sourceDigest) {
  auto text = base::readFile(folder / "header.json");
  if (!text) return false;
  // A damaged header parses to a non-object, and a missing field equals no string, so either one
  // leads to a rebuild.
  json header = json::parse(*text, nullptr, false);
  std::error_code ec;
  return header.is_object() && base::textField(header, "model") == modelIdentity &&
         base::textField(header, "source") == sourceDigest && fs::exists(folder / "vectors.bin", ec) &&
         fs::exists(folder / "meta.jsonl", ec);
}

Result<void> write(const fs::path& file, std::string_view bytes) {
  auto written = base::writeFileAtomically(file, bytes);
  if (!written) return Error{"cannot write " + file.string() + ": " + written.error()};
  return {};
}

// Every vector is checked before the folder is touched, so a failed embedding leaves the former
// files as they were.
Result<void> make(EmbeddingEngine& engine, const fs::path& folder, const std::string& modelIdentity,
                  const std::string& sourceDigest, const std::vector<json>& rows) {
  std::vector<std::string> signatures;
  for (const auto& row : rows) signatures.push_back(row["signature"]);
  auto vectors = engine.embedBatch(signatures);

  std::string vectorBytes;
  vectorBytes.reserve(rows.size() * EmbeddingEngine::dims * sizeof(float));
  std::string meta;
  for (size_t i = 0; i < rows.size(); ++i) {
    // A vector of another length would shift all the rows after it in vectors.bin, which has no
    // separators.
    if (i >= vectors.size() || !vectors[i] || vectors[i]->size() != EmbeddingEngine::dims)
      return Error{"the model gave no vector for \"" + signatures[i] + "\""};
    auto unit = VexaCatalog::normalize(*vectors[i]);
    vectorBytes.append(reinterpret_cast<const char*>(unit.data()), unit.size() * sizeof(float));
    meta += rows[i].dump() + "\n";
  }
  json header = {{"rows", rows.size()}, {"dim", EmbeddingEngine::dims}, {"model", modelIdentity},
                 {"source", sourceDigest}};

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error{"cannot make " + folder.string() + ": " + ec.message()};
  // The old header goes before the new data: left in place, it could vouch for another model's
  // vectors if the run stopped halfway and its own model were asked for again.
  fs::remove(folder / "header.json", ec);
  if (auto written = write(folder / "vectors.bin", vectorBytes); !written) return written;
  if (auto written = write(folder / "meta.jsonl", meta); !written) return written;
  return write(folder / "header.json", header.dump() + "\n");
}

}  // namespace

Result<fs::path> keptCatalogue(EmbeddingEngine& engine, const fs::path& modelFolder, const std::string& modelIdentity,
                               std::string_view sourceRows) {
  fs::path folder = modelFolder / "vexa_catalog";
  // The digest covers the raw text, so even a change in whitespace or in a skipped row makes the
  // catalogue anew.
  const std::string sourceDigest = base::sha256Hex(sourceRows);
  if (isKept(folder, modelIdentity, sourceDigest)) return folder;

  auto started = std::chrono::steady_clock::now();
  auto rows = metaRows(sourceRows);
  if (auto made = make(engine, folder, modelIdentity, sourceDigest, rows); !made) return Error{made.error()};
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  Log::info("catalog", "made " + std::to_string(rows.size()) +
                           " rows from the shipped source with the embedding model (" +
                           std::to_string(elapsed.count()) + " ms)");
  return folder;
}

}  // namespace vexa
