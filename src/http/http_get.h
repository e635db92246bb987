// The handlers of the data queries and the pages (rows of the route table).
#pragma once
#include "http/http_routes.h"

namespace quorvane {

// The page's two polls, asked first and most often.
const char* status_query(const Query& q);
const char* update_query(const Query& q);
// Two queries of the page beyond the panel's own: the settings waiting for the write command,
// and how long the panel has been silent, so the page can show the age of the telemetry.
const char* writes_query(const Query& q);
const char* silence_query(const Query& q);
// The line as the page shows it: the open port, whether it still settles, and why the last open
// failed.
const char* port_state_query(const Query& q);
// How the last firmware transfer ended when the bridge, not the panel, ended it.
const char* firmware_query(const Query& q);
// The course of the last write: the page learns its end from this, not from the status code.
const char* write_state_query(const Query& q);
const char* config_query(const Query& q);
const char* events_query(const Query& q);
const char* log_query(const Query& q);
const char* version_query(const Query& q);
const char* disk_query(const Query& q);
const char* index_page(const Query& q);
const char* scenario_page(const Query& q);
const char* exit_query(const Query& q);
// The page's own additions: which adapter each port is, which templates there are.
const char* port_info_query(const Query& q);
const char* templates_query(const Query& q);

}  // namespace quorvane
