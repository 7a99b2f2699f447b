/*
 * Converts between JSON values and property lists through libplist's node tree. Reading parses the
 * bytes into a tree, copies it into JSON and frees it; writing builds a tree and serialises it as
 * a binary list. The two directions are not mirror images: data becomes base64 text, a date a
 * number and a UID a plain integer, and writing those back gives string, real and integer nodes.
 */
#include "tools/property_list.h"

#include <plist/plist.h>

#include "base/crypto.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vexa::tools {
namespace {

// Frees a node together with its children, so holding the root is enough to own a whole tree.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, PlistFree>;

// Returns null for a kind with no case here, such as JSON null. One such value at any depth makes
// the whole conversion fail, and the Node owners free what was built so far.
Node toNode(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      Node dict(plist_new_dict());
      for (const auto& [key, item] : value.items()) {
        Node child = toNode(item);
        if (!child) return nullptr;
        // The dictionary takes ownership of the child, so it is released here; keeping it would
        // free it twice.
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

// Only borrows the node: the caller still owns the tree, and everything returned is a copy.
json toJson(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      json object = json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      // A null key marks the end of the entries. Each key is a copy to be freed here, while the
      // item still belongs to the dictionary.
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!key) break;
        object[key] = toJson(item);
        free(key);
      }
      free(it);
      return object;
    }
    case PLIST_ARRAY: {
      json array = json::array();
      for (uint32_t i = 0, n = plist_array_get_size(node); i < n; ++i) array.push_back(toJson(plist_array_get_item(node, i)));
      return array;
    }
    case PLIST_STRING: {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      json value = text ? std::string(text) : std::string();
      free(text);
      return value;
    }
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // Undoes the cast made in toNode: -1 is stored as 18446744073709551615 and comes back as -1.
      return static_cast<int64_t>(value);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value;
    }
    case PLIST_DATE: {
      int32_t seconds = 0, microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      // Joins both parts into one number of seconds: 10 seconds and 500000 microseconds give 10.5.
      return seconds + microseconds / 1e6;
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      // JSON has no type for raw bytes, so they are carried as base64 text; a null buffer is read
      // as an empty one.
      json value = base::base64Encode(std::string_view(bytes ? bytes : "", length));
      free(bytes);
      return value;
    }
    case PLIST_UID: {
      uint64_t value = 0;
      plist_get_uid_val(node, &value);
      return value;
    }
    default: return nullptr;
  }
}

}  // namespace

std::optional<json> jsonFromPropertyList(std::string_view bytes) {
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  // The root stays null when the bytes could not be parsed, so it serves as the error check.
  if (!root) return std::nullopt;
  json value = toJson(root);
  plist_free(root);
  return value;
}

std::optional<std::string> binaryPropertyList(const json& value) {
  Node root = toNode(value);
  if (!root) return std::nullopt;
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root.get(), &bytes, &length);
  if (!bytes) return std::nullopt;
  // The bytes are copied with their length, since binary output may contain zeros, and before the
  // library's buffer is freed.
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  return out;
}

}  // namespace vexa::tools
