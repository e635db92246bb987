// The telemetry table: every value the panel's telemetry carries, the status member that keeps it
// and its item in the status report. The decoding, the application, the resets and the report
// all walk it (device/telemetry.cpp holds the rows).
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "device/dev_parser.h"

namespace quorvane {

// The status member a row fills; its type gives the item's form in the report: a text, or a list
// of numbered entries ("N", "S" and, for expanders and lines, "T" or "R").
using StatusField = std::variant<std::monostate, std::string StatusDevice::*,
                                 std::map<int32_t, std::string> StatusDevice::*,
                                 std::map<int32_t, StatusDevice::Ext> StatusDevice::*,
                                 std::map<int32_t, StatusDevice::Lm> StatusDevice::*>;

// Moves a pending value of `line` into the record; runs only when that value is present. The
// row's own value is emptied afterwards.
using TelemetryApply = void (*)(DevParser& record, TMT::Line& line);

// Value 0 of a row: the line's numbered entries (value 1 -> value 2) rather than one value.
inline constexpr int kEntries = 0;

struct TelemetryRow {
  // The line's key, lower case ("+tmt05"); nullptr for a status value that another row or the
  // configuration fills.
  const char* line;
  int value;  // 1 to 3, or kEntries
  // The item in the status report; "group.name" is a member of the object "group"; nullptr: not
  // an item of its own.
  const char* item;
  StatusField field;
  // nullptr: the text is copied as it came.
  TelemetryApply apply = nullptr;
  // The status text is UTF-8 already rather than the panel's code page.
  bool utf8 = false;
};

// The rows in the report's order; the model's row comes first, so that a new model is set up
// before the values of its packet go on top.
std::span<const TelemetryRow> telemetry_rows();

// What the table reads of a line: its values (bit n - 1 for value n) or its entries.
struct TelemetryLine {
  unsigned values = 0;
  bool entries = false;
};
// The line of `key` as the panel sends it, lower case ("+tmt05"); nullptr for a key the table
// does not name.
const TelemetryLine* telemetry_line(std::string_view key);

// Empties every status member of the table: the panel's values are gone with its line.
void clear_telemetry(StatusDevice& status) REQUIRES(http_mutex);

}  // namespace quorvane
