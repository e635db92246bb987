// The handlers of the connection and panel commands (rows of the route table).
#pragma once
#include <string>

#include "http/http_routes.h"
#include "link/pk7.h"

namespace quorvane {

void queue_template(const Pk7Template& t, const std::string& value = "");

// 11: opens the port "&com=" names, or closes it without one.
const char* connect_cmd(const Query& q);
// 12: the panel's password, polled with "&continue" until the panel decides.
const char* password_cmd(const Query& q);
// 23: a password packet; 100: a free text packet.
const char* pass_packet_cmd(const Query& q);
const char* free_packet_cmd(const Query& q);
// 41: the speed from the first character of the row's parameter.
const char* speed_cmd(const Query& q);
// The row's packet chosen by the length of its parameter's value.
const char* sized_packet_cmd(const Query& q);
// 21, 22: the restart that follows the row's packet.
const char* restart_cmd(const Query& q);
// 32: reads the configuration from the panel.
const char* read_cfg_cmd(const Query& q);
// 81, 82: reads the log, stops reading it; 91: reads the event journal.
const char* log_read_cmd(const Query& q);
const char* log_stop_cmd(const Query& q);
const char* journal_read_cmd(const Query& q);

}  // namespace quorvane
