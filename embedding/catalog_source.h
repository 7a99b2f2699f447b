#pragma once
// The semantic catalogue's three files made from its source rows (one JSON
// object a line: "site", "signature", "hint") by the loaded embedding model,
// and kept in "vexa_catalog" beside that model, as the tokenizer keeps its
// compact copy there. A later start finds them and maps them again; another
// model or other rows make them afresh.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vexa {

class EmbeddingEngine;

// The folder "vexa_catalog" inside `modelFolder`, holding the catalogue of
// `sourceRows` in the vectors of the model known as `modelIdentity`: kept
// files when their header names both, else made now with `engine`.
Result<std::filesystem::path> keptCatalogue(EmbeddingEngine& engine, const std::filesystem::path& modelFolder,
                                            const std::string& modelIdentity, std::string_view sourceRows);

}  // namespace vexa
