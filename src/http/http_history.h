// The history of writes as the page asks for it, and what the write commands record in it.
#pragma once
#include <cstdint>
#include <sstream>
#include <string>

namespace quorvane {

// True when the target was a history query (answered into `s`).
bool history_query(const std::string& target, std::ostringstream& s);

// Before a configuration write: who writes it; false when the history cannot keep it (the write
// must then not start).
bool history_ready_for_write();
// A command that changes the panel's state went out (`what` is its request as traces show it).
void record_command(int32_t cmd, const std::string& what);
void record_firmware(size_t bytes);

extern const char* const err_no_history;

}  // namespace quorvane
