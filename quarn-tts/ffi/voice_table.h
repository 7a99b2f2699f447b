/*
 * Holds the fixed list of voices as compile-time data, with a row's position serving as its public
 * index. Lookups through the C interface read the seed from here and the texts from terminated
 * copies of these rows.
 */
#pragma once
// The built-in voices: a language and a sampling seed under a name. The
// engine never looks a voice up; callers walk the indices.
#include <array>
#include <cstdint>
#include <string_view>

namespace qtts {

// The views carry no promise of a terminating zero, so they must be copied before being handed out
// as C strings.
struct QttsVoice {
  std::string_view id;
  std::string_view name;
  std::string_view language;
  std::string_view gender;
  uint64_t seed;
};

// Inserting or reordering rows changes the indices callers see. The count must match the rows: too
// few would leave empty voices at the end. Within one language a seed appears once, though 777
// serves both en and fr.
inline constexpr std::array<QttsVoice, 26> kQttsVoices = {{
    {"en-james", "James", "en", "male", 123},     {"en-sophie", "Sophie", "en", "female", 777},
    {"es-carlos", "Carlos", "es", "male", 2024},  {"es-lucia", "Lucia", "es", "female", 42},
    {"fr-pierre", "Pierre", "fr", "male", 1},     {"fr-claire", "Claire", "fr", "female", 777},
    {"de-hans", "Hans", "de", "male", 42},        {"de-fritz", "Fritz", "de", "male", 13},
    {"de-klaus", "Klaus", "de", "male", 123},     {"de-heidi", "Heidi", "de", "female", 1},
    {"de-anna", "Anna", "de", "female", 88},      {"ja-haruto", "Haruto", "ja", "male", 1},
    {"ja-ken", "Ken", "ja", "male", 777},         {"ja-ryo", "Ryo", "ja", "male", 88},
    {"ja-yuki", "Yuki", "ja", "female", 7},       {"ja-sakura", "Sakura", "ja", "female", 13},
    {"ja-aoi", "Aoi", "ja", "female", 42},        {"ko-joon", "Joon", "ko", "male", 1},
    {"ko-minji", "Minji", "ko", "female", 42},    {"ru-misha", "Misha", "ru", "child", 123},
    {"ru-dima", "Dima", "ru", "child", 2024},     {"ru-anna", "Anna", "ru", "female", 42},
    {"zh-wei", "Wei", "zh", "male", 1},           {"zh-lian", "Lian", "zh", "female", 123},
    {"zh-mei", "Mei", "zh", "female", 777},       {"zh-yue", "Yue", "zh", "female", 2024},
}};

}  // namespace qtts
