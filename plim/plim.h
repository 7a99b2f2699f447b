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

/* Forward pass of the embedding model, provided by the application. */
typedef struct vexa_forward_pass {
  int32_t (*init)(const char* model_dir);
  int32_t (*dim)(void);
  int32_t (*seq_len)(void);
  int32_t (*is_ready)(void);
  int32_t (*run)(const int32_t* ids, int32_t ids_len, const int32_t* mask, int32_t mask_len,
                 float* out, int32_t out_len);
  /* Optional: the same pass, to the same bits, computed on the calling thread
   * alone, for a caller that runs many passes side by side. NULL: `run`. */
  int32_t (*run_on_caller)(const int32_t* ids, int32_t ids_len, const int32_t* mask, int32_t mask_len,
                           float* out, int32_t out_len);
  /* Optional: `count` texts in one pass on the calling thread, their ids and
   * masks `seq_len` apart, `dim` floats each into out; each vector to the
   * bits `run` gives it alone. Non-zero when any text fails. */
  int32_t (*run_many_on_caller)(int32_t count, const int32_t* ids, const int32_t* masks, int32_t seq_len,
                                float* out, int32_t dim);
} vexa_forward_pass;

/* Copies the table; later embedder calls go through it. NULL, or a table
 * with an empty entry other than the optional ones, withdraws it, which leaves
 * the embedder not ready. */
void vexa_embed_register_forward_pass(const vexa_forward_pass* pass);

/* Sentence embedder (one per process). */
bool vexa_embed_init(const char* model_dir);
int32_t vexa_embed_compute(const char* text, float* out, int32_t dim);
int32_t vexa_embed_compute_batch(const char* const* texts, int32_t count, float* out, int32_t dim);
void vexa_embed_free(void);
/* What tells the loaded model apart from another (its folder's files, their
 * sizes and times): 64 hex digits and a NUL into `out`, which holds 65 bytes;
 * false, with nothing written, before an initialisation succeeds. */
bool vexa_embed_identity(char* out);

/* Code index: one handle per index file. */
typedef struct vexa_code_index vexa_code_index;

/* The index kept in the file at `index_path`, read when first needed; NULL
 * when the path is NULL, empty or not UTF-8, or no thread can be started. */
vexa_code_index* vexa_code_index_open(const char* index_path);
/* Lets a running or queued index job finish, then frees the handle; NULL is
 * ignored. */
void vexa_code_index_close(vexa_code_index* index);

/* Starts indexing `folder` under `project` in the background:
 * 0 started, -1 bad argument, embedder not ready or not a directory,
 * -2 a job is already running. */
int32_t vexa_code_index_folder(vexa_code_index* index, const char* folder, const char* project);
/* What the index holds and how the last job went (JSON object); NULL only
 * for a NULL handle. */
char* vexa_code_index_status(vexa_code_index* index);
/* Hits as a JSON array, or a JSON object with "error"; NULL when `index` or
 * `query` is NULL or `query` is not UTF-8. A `limit` below 1 means 10; a
 * NULL `project` searches every project. */
char* vexa_code_search(vexa_code_index* index, const char* query, int32_t limit, const char* project);
void vexa_string_free(char* text);

#ifdef __cplusplus
}
#endif

#endif
