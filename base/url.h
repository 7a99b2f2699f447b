#pragma once
// The one URL reader of the system: scheme, host, port, path and query of
// web, about and chrome URLs, so tab keys, gate checks, routing and page
// snapshots all parse a URL alike. A text it rejects has no parts at all.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::url {

struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> host;  // absent when the URL names no authority or an empty one
  std::optional<std::string> port;  // as written, only when stated
  std::string path;                 // as written, percent escapes kept
  std::optional<std::string> query;  // raw, without "?"; "" for a bare "?"
};

struct QueryItem {
  std::string name;
  std::optional<std::string> value;  // absent for an item without "="
  bool operator==(const QueryItem&) const = default;
};

// Nothing when the text is not a URL: characters a URL cannot hold, a broken
// percent escape, or a port that is not a number.
std::optional<Parts> parse(std::string_view text);

// The "&"-separated items of a raw query, names and values percent-decoded;
// "+" stays a plus, as in a URL (only form bodies mean a blank by it).
std::vector<QueryItem> queryItems(std::string_view query);

std::string percentDecoded(std::string_view text);

// Every byte but the unreserved letters, digits and "-._~" as a percent
// escape, so the text stays one path segment or one query value.
std::string percentEncoded(std::string_view text);

}  // namespace vexa::url
