// JSON documents from the interface, parsed once for everyone who must agree on where a value
// starts and ends: the reader of edited settings and the trace masker.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct JsonNode {
  enum class Kind : uint8_t { literal, number, string, array, object };
  Kind kind = Kind::literal;
  // A string: its bytes between the quotes, escapes as written; anything else: the value's bytes.
  size_t begin = 0, end = 0;
  bool whole = false;             // false when the text stopped inside it
  std::string name;               // as a member of an object: its name, escapes undone
  std::vector<JsonNode> members;  // object
  std::vector<JsonNode> elems;    // array
};

struct JsonParse {
  JsonNode root;
  bool ok = false;  // one value, blanks around it, nothing else
  size_t stop = 0;  // where the parse ended (the end of the text when it ran out)
};

// RFC 8259 from `from`. On a fault, the tree holds what was read up to it.
JsonParse parse_json(std::string_view text, size_t from = 0);

// A configuration item, {"key": "...", "subvalues": [...]}, as the reader takes it: the last
// member of each name, when it has the right kind; nullptr otherwise.
struct CfgJsonItem {
  const JsonNode* key = nullptr;
  const JsonNode* subvalues = nullptr;
};
CfgJsonItem cfg_json_item(const JsonNode& object);

// The key text of a configuration line or item as the panel compares keys: zero bytes and "\r"
// dropped, blanks and tabs cut from both ends.
std::string cfg_key_text(std::string_view raw);

}  // namespace quorvane
