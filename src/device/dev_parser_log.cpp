#include <cerrno>
#include <cstdlib>

#include "device/dev_parser.h"
#include "device/utc_time.h"
#include "util/out.h"
#include "util/txt_to_utf8.h"
#include "util/utils.h"

namespace quorvane {

namespace {

// A log record "<hex seconds>::<type>::<text>", split and with its time in UTC.
struct LogRecord {
  std::string date, time, type, text;
};

bool read_record(const std::string& record, LogRecord& out) {
  std::vector<std::string> parts;
  split3(record, "::", parts);
  if (parts.size() != 3) return false;
  const char* start = parts[0].c_str();
  char* end = nullptr;
  // strtoull sets errno only on failure, so an old ERANGE would reject a good stamp. A stamp of 3C
  // is 60 seconds; one with no hex digits leaves end at start and is refused.
  errno = 0;
  unsigned long long seconds = std::strtoull(start, &end, 16);
  if (end == start || errno == ERANGE) return false;
  // A stamp beyond the calendar cannot be shown; such a record is as unreadable as a broken one.
  if (seconds > uint64_t(INT64_MAX) || !utc_date_time(int64_t(seconds), out.date, out.time))
    return false;
  out.type = parts[1];
  out.text = parts[2];
  return true;
}

}  // namespace

int64_t DevParser::parse_log(const std::vector<uint8_t>& body, size_t position) {
  MutexLock lock(http_mutex);
  if (position < body.size() && body[position] == 1) end_log_read();
  std::string record;
  for (size_t i = position + 1; i < body.size(); ++i) {
    if (body[i] != 0) {
      record += char(body[i]);
      continue;
    }
    log_lines.push_back(record);
    ++log_got;
    record.clear();
  }
  if (!record.empty() && record != "\r\n") {
    log_lines.push_back(record);
    ++log_got;
  }
  log_progress();
  return 1;
}

void DevParser::dev_log_to_json(std::string& text, int32_t start, int32_t count) {
  MutexLock lock(http_mutex);
  const int64_t n = int64_t(log_lines.size());
  int64_t end = n;
  if (count != 0) {
    // A count of 0 means up to the end. With start 10 and count 5, 100 lines give end 15 and 12
    // lines give 12. The sum is made in 64 bits, and a negative one turns into a huge unsigned
    // value that leaves end at n.
    const uint64_t sum = uint64_t(int64_t(start) + int64_t(count));
    if (sum < uint64_t(n)) end = int64_t(sum);
  }
  text = "{\"result\":{\"number\":\"" + std::to_string(end - start) + "\",\"log\":[";
  bool first = true;
  for (int64_t i = start < 0 ? 0 : start; i < end; ++i) {
    const std::string& record = log_lines[size_t(i)];
    LogRecord r;
    if (!read_record(record, r)) {
      out::notice("dev_log_to_json: No parse log record: " + record);
      continue;
    }
    // The comma waits until a record has been read, so a skipped one leaves no stray separator.
    if (!first) text += ",";
    first = false;
    text += "{\"date\":\"" + r.date + "\",\"time\":\"" + r.time + "\",\"type\":\"" +
            json_escape_full(cp1251_to_utf8(r.type)) + "\",\"text\":\"" +
            json_escape_full(cp1251_to_utf8(r.text)) + "\"}";
  }
  text += "]}}";
}

void DevParser::dev_log_to_file(std::string& text) {
  MutexLock lock(http_mutex);
  text = "Логи прибора:\r\n";
  for (const auto& record : log_lines) {
    LogRecord r;
    if (!read_record(record, r)) {
      out::notice("dev_log_to_file: No parse log record: " + record);
      continue;
    }
    // The type is compared as raw bytes; anything other than ER or MS is shown as WNG.
    const char* level = r.type == "ER" ? "ERR" : r.type == "MS" ? "INF" : "WNG";
    text +=
        std::string(level) + ": " + r.date + " " + r.time + " " + cp1251_to_utf8(r.text) + "\r\n";
  }
}

}  // namespace quorvane
