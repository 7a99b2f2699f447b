#pragma once
// The forward pass of the embedding model, as the code-index library's
// embedder calls it: C functions, registered with the library as one table.
#include <cstdint>

extern "C" {

int32_t vexa_coreml_embed_init(const char* dir);
int32_t vexa_coreml_embed_dim(void);
int32_t vexa_coreml_embed_seq_len(void);
int32_t vexa_coreml_embed_is_ready(void);
int32_t vexa_coreml_embed_run(const int32_t* ids, int32_t ids_len, const int32_t* mask,
                              int32_t mask_len, float* out, int32_t out_len);
// The same pass on the calling thread alone, for callers that run many side
// by side.
int32_t vexa_coreml_embed_run_on_caller(const int32_t* ids, int32_t ids_len, const int32_t* mask,
                                        int32_t mask_len, float* out, int32_t out_len);
// Several texts in one pass on the calling thread, each to the bits of its
// own pass; non-zero when any text fails.
int32_t vexa_coreml_embed_run_many_on_caller(int32_t count, const int32_t* ids, const int32_t* masks,
                                             int32_t seq_len, float* out, int32_t dim);
}

namespace vexa {

// Hands the table above to the library; before its embedder is initialised.
void registerForwardPass();

}  // namespace vexa
