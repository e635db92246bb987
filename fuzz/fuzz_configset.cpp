// The configuration document the browser posts (configset), read by brace counting and
// fragment search, then the documents rendered from the store.
#include <cstdint>
#include <string>

#include "fuzz_common.h"

using namespace quorvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset_state();
  std::string text(reinterpret_cast<const char*>(data), size);
  // The browser sends its documents in UTF-8; other bytes cannot come from it.
  if (!fuzz::valid_utf8(text)) return -1;
  parser().json_to_cfg(text);
  std::string doc;
  parser().cfg_to_json(doc);
  fuzz::check_json("cfg_to_json after json_to_cfg", doc);
  parser().mask_to_json("ua", doc);
  fuzz::check_json("mask_to_json after json_to_cfg", doc);
  parser().cfg_to_file(doc, false);
  parser().cfg_to_file(doc, true);
  // Applying the same document twice must give the same store (no accumulation).
  auto once = parser().cfg_map;
  parser().json_to_cfg(text);
  if (parser().cfg_map != once) fuzz::fail("json_to_cfg is not idempotent", text);
  return 0;
}
