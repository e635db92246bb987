// Where configuration text and JSON keep their secrets, found by the readers' own parse.
#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvane {

struct MaskSpan {
  size_t begin = 0, end = 0;
};

// The values of password-class items of configuration JSON anywhere in the text, valid or cut:
// every string in their subvalues. A cut item is taken as one: its key may still come.
void cfg_json_secrets(std::string_view text, std::vector<MaskSpan>& out);
// The values of password-class configuration lines (file downloads and uploads), split as the
// file reader splits them and, since the panel ends a line there too, also at a lone "\r".
void cfg_line_secrets(std::string_view text, std::vector<MaskSpan>& out);

}  // namespace quorvane
