// The handlers of the configuration and file commands (rows of the route table).
#pragma once
#include "http/http_routes.h"

namespace quorvane {

// 1: the template of the model "&devtype=" names, staged.
const char* template_cmd(const Query& q);
// 12 while an encrypted package waits: its password; the package's configuration staged.
const char* decrypt_cmd(const Query& q);
// 5: the configuration written to the disk "&drive=" names.
const char* export_cmd(const Query& q);
// 31: writes the pending settings to the panel.
const char* write_cfg_cmd(const Query& q);
// 84, 92: the log, the event journal as a file "&name=" names.
const char* download_cmd(const Query& q);

}  // namespace quorvane
