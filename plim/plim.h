/* The code-index library: folder indexing, code search and the sentence
 * embedder, behind a plain C interface. Texts are NUL-terminated UTF-8;
 * JSON texts returned by the library are freed with vexa_string_free. */
#ifndef PLIM_H
#define PLIM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Code index. */

/* Starts indexing `folder` under `project` on a background thread:
 * 0 started, -1 bad argument, embedder not ready or not a directory,
 * -2 a job is already running. */
int32_t vexa_code_index_folder(const char* folder, const char* project);
/* What the index holds and how the last job went (JSON object). */
char* vexa_code_index_status(void);
/* Hits as a JSON array, or a JSON object with "error"; NULL when `query` is
 * NULL or not UTF-8. A `limit` below 1 means 10; a NULL `project` searches
 * every project. */
char* vexa_code_search(const char* query, int32_t limit, const char* project);
void vexa_string_free(char* text);

/* Sentence embedder. */
bool vexa_embed_init(const char* model_dir);
int32_t vexa_embed_compute(const char* text, float* out, int32_t dim);
int32_t vexa_embed_compute_batch(const char* const* texts, int32_t count, float* out, int32_t dim);
void vexa_embed_free(void);

/* Forward pass of the embedding model, provided by the application. */
int32_t vexa_coreml_embed_init(const char* model_dir);
int32_t vexa_coreml_embed_dim(void);
int32_t vexa_coreml_embed_seq_len(void);
int32_t vexa_coreml_embed_is_ready(void);
int32_t vexa_coreml_embed_run(const int32_t* ids, int32_t ids_len, const int32_t* mask,
                              int32_t mask_len, float* out, int32_t out_len);

#ifdef __cplusplus
}
#endif

#endif
