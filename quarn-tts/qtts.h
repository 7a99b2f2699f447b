/* The on-device speech engine behind a plain C interface: one engine per
 * model folder, whole utterances or chunks of mono float samples, and the
 * built-in voices. Texts are NUL-terminated UTF-8; sample buffers returned by
 * qtts_synthesize are freed with qtts_free_audio. */
#ifndef QTTS_H
#define QTTS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QttsEngine QttsEngine;

typedef struct QttsVoiceInfo {
  const char* id;
  const char* name;
  const char* lang;
  const char* gender;
  uint64_t seed;
} QttsVoiceInfo;

/* Samples valid only during the call. */
typedef void (*QttsChunkCallback)(const float* samples, size_t count, void* user_data);

/* The talker's pass over the whole prompt, supplied by the host: prompt
 * embeddings and attention mask in, half-float hidden states, keys and
 * values out, for a prompt of at most max_prompt_length positions. */
typedef int32_t (*QttsPrefillCallback)(void* context, const float* embeddings, const float* mask,
                                       int64_t max_prompt_length, uint16_t* hidden_out, uint16_t* key_out,
                                       uint16_t* value_out);

/* Status codes of the two synthesis functions. */
#define QTTS_OK 0
#define QTTS_ERR_NULL_ARGUMENT (-1)
#define QTTS_ERR_INVALID_UTF8 (-2)
#define QTTS_ERR_UNSUPPORTED_LANGUAGE (-3)
#define QTTS_ERR_NOTHING_TO_SPEAK (-4)
#define QTTS_ERR_DECODE_FAILED (-5)

/* NULL on any failure; reads "<dir>/qwen3-tts-0.6b.gguf" and
 * "<dir>/qwen3-tts-tokenizer-f16.gguf". */
QttsEngine* qtts_engine_create(const char* model_dir);
void qtts_engine_free(QttsEngine* engine);

/* On success the caller owns *samples (count samples at *sample_rate Hz). */
int32_t qtts_synthesize(QttsEngine* engine, const char* text, const char* lang, uint64_t seed, float** samples,
                        size_t* count, int32_t* sample_rate);
int32_t qtts_synthesize_streaming(QttsEngine* engine, const char* text, const char* lang, uint64_t seed,
                                  uint32_t chunk_frames, QttsChunkCallback callback, void* user_data);
void qtts_free_audio(float* samples, size_t count);

void qtts_set_ane_prefill(QttsPrefillCallback callback, void* context, uint32_t max_prompt_length);

/* The built-in voices; neither needs an engine. */
int32_t qtts_voice_count(void);
int32_t qtts_voice_get(uint32_t index, QttsVoiceInfo* info);

#ifdef __cplusplus
}
#endif

#endif
