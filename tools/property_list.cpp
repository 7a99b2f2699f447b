#include "tools/property_list.h"

#include <plist/plist.h>

#include <cstdint>
#include <memory>

namespace vexa::tools {
namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, PlistFree>;

Node toNode(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      Node dict(plist_new_dict());
      for (const auto& [key, item] : value.items()) {
        Node child = toNode(item);
        if (!child) return nullptr;
        plist_dict_set_item(dict.get(), key.c_str(), child.release());
      }
      return dict;
    }
    case json::value_t::array: {
      Node array(plist_new_array());
      for (const auto& item : value) {
        Node child = toNode(item);
        if (!child) return nullptr;
        plist_array_append_item(array.get(), child.release());
      }
      return array;
    }
    case json::value_t::string: return Node(plist_new_string(value.get_ref<const std::string&>().c_str()));
    case json::value_t::boolean: return Node(plist_new_bool(value.get<bool>() ? 1 : 0));
    // Binary property lists keep integers as signed 64-bit values, so a
    // negative number survives the unsigned node type.
    case json::value_t::number_integer: return Node(plist_new_uint(static_cast<uint64_t>(value.get<int64_t>())));
    case json::value_t::number_unsigned: return Node(plist_new_uint(value.get<uint64_t>()));
    case json::value_t::number_float: return Node(plist_new_real(value.get<double>()));
    default: return nullptr;
  }
}

}  // namespace

std::optional<std::string> binaryPropertyList(const json& value) {
  Node root = toNode(value);
  if (!root) return std::nullopt;
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root.get(), &bytes, &length);
  if (!bytes) return std::nullopt;
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  return out;
}

}  // namespace vexa::tools
