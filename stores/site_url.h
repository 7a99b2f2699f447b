#pragma once
// Just enough of URL parsing for the stores: the scheme, host and port of
// web, about and chrome URLs, by which tabs and notes are keyed.
#include <optional>
#include <string>
#include <string_view>

namespace vexa::url {

struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> host;  // absent when the URL names no authority or an empty one
  std::optional<std::string> port;  // as written, only when stated
};

// Nothing when the text is not a URL: characters a URL cannot hold, a broken
// percent escape, or a port that is not a number.
std::optional<Parts> parse(std::string_view text);

}  // namespace vexa::url
