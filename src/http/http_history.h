// The history of writes as the page asks for it, and what the write commands record in it.
#pragma once
#include <cstdint>
#include <string>

#include "http/http_routes.h"

namespace quorvane {

// The history queries (rows of the route table): the list of writes ("&ident=", "&from=",
// "&to=" filter it), and of one write by its id: the record, its CSV file, its backup as a file,
// its backup staged, its unconfirmed settings staged again.
const char* history_list(const Query& q);
const char* history_record(const Query& q);
const char* history_csv(const Query& q);
const char* history_backup(const Query& q);
const char* history_load(const Query& q);
const char* history_again(const Query& q);

// Before a configuration write: who writes it; false when the history cannot keep it (the write
// must then not start).
bool history_ready_for_write();
// A command that changes the panel's state went out (`what` is its request as traces show it).
void record_command(int32_t cmd, const std::string& what);
void record_firmware(size_t bytes);

extern const char* const err_no_history;

}  // namespace quorvane
