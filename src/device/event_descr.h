// Descriptions of the journal's event codes.
#pragma once

namespace quorvane {

struct EventDescr {
  char qualifier;    // 'E' event, 'R' restore
  const char* code;  // decimal code
  const char* text;  // UTF-8 description
};
inline constexpr int kEventDescrs = 81;
extern const EventDescr kEventDescriptions[kEventDescrs];

// key: qualifier followed by the code, e.g. "E130"; "" when unknown.
const char* event_descr(const char* key);

}  // namespace quorvane
