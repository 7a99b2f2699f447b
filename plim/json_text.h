#pragma once
// Compact JSON pieces written by hand where the library fixes the key order
// or the number format of its texts.
#include <string>
#include <string_view>

namespace plim {

// Appends `text` as a JSON string: quotation mark, reverse solidus and
// control characters escaped, everything else copied as UTF-8.
void appendJsonString(std::string& out, std::string_view text);

// The shortest decimal that reads back as the same float; "null" when the
// value is not finite.
void appendJsonFloat(std::string& out, float value);

}  // namespace plim
