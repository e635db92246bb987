// The handlers of the POST uploads (rows of the route table) and what the uploads keep.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "http/http_routes.h"

namespace quorvane {

// 4, 6: a configuration file (CONFIG.INI or a template) or an encrypted package.
const char* config_upload(const Query& q);
// 71, 73: firmware for the panel, or a file onto the disk "&drive=" names.
const char* file_upload(const Query& q);
// The edited settings as JSON.
const char* configset(const Query& q);
// 2, 3: the configuration (3: as a template) as a CONFIG.INI file.
const char* cfg_file_cmd(const Query& q);

// The body's two-byte forms (0xC2, 0xC3) decoded to bytes, appended to `out`.
void str_to_bin(const std::string& text, std::vector<uint8_t>& out);

}  // namespace quorvane
