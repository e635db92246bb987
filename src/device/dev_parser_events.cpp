/*
 * Decodes a finished event journal into records and renders them as JSON or as a text file. The
 * packet dispatch collects the block and hands it over whole when its end packet arrives; that
 * call replaces the stored list, and both renderers read the list later under http_mutex.
 * Descriptions are looked up by a key made of the qualifier letter and the decimal code.
 */
#include <cstdio>

#include "device/dev_parser.h"
#include "device/event_descr.h"
#include "device/utc_time.h"
#include "util/utils.h"

namespace quorvane {

namespace {

// Four bytes of stamp, four of id, two of code and five single bytes.
constexpr size_t kEventSize = 15;

// The least significant byte comes first. Each byte is widened before its shift, so a top byte of
// 0x80 or more does not run into the sign of an int.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool is_event(const dev_event& ev) { return (ev.flags & 0x01) != 0; }
bool is_rnet(const dev_event& ev) { return (ev.flags & 0x20) != 0; }

// "E130" / "R130": the qualifier and the code.
std::string event_key(const dev_event& ev) {
  return (is_event(ev) ? "E" : "R") + std::to_string(ev.code);
}

}  // namespace

std::string DevParser::get_event_descr_utf8(const char* key) { return event_descr(key); }

void DevParser::get_list_dev_events(const std::vector<uint8_t>& block) {
  MutexLock lock(http_mutex);
  // A new journal replaces the old one. A block of 32 bytes yields records at offsets 2 and 17; a
  // tail shorter than a record is ignored.
  events.clear();
  // The count in bytes 0 and 1 is only for progress; the block length decides.
  for (size_t at = 2; at + kEventSize <= block.size(); at += kEventSize) {
    const uint8_t* p = block.data() + at;
    dev_event ev;
    ev.stamp = le32(p);
    ev.id = int32_t(le32(p + 4));
    // Low byte first: 0x82 0x00 is 130, which event_key turns into E130 or R130.
    ev.code = uint16_t(p[8] | p[9] << 8);
    ev.part = p[10];
    ev.zone = p[11];
    ev.user = p[12];
    ev.ext = p[13];
    ev.flags = p[14];
    events.push_back(ev);
  }
}

void DevParser::dev_events_to_json(std::string& text) {
  MutexLock lock(http_mutex);
  text = "{\"result\":[ ";
  bool first = true;
  for (const auto& ev : events) {
    std::string date, time;
    utc_date_time(ev.stamp, date, time);
    char id[16];
    std::snprintf(id, sizeof id, "%08d", ev.id);
    const std::string key = event_key(ev);
    const std::string ext = std::to_string(ev.ext);
    // The ext byte feeds one of two fields: a value of 7 gives ext 0 and rnet 7 when flag bit 5 is
    // set, otherwise ext 7 and rnet 0. The state field carries the whole flags byte in decimal.
    const std::pair<const char*, std::string> items[] = {
        {"date", date},
        {"time", time},
        {"id", id},
        {"state", std::to_string(ev.flags)},
        {"event", key},
        {"text", get_event_descr_utf8(key.c_str())},
        {"part", std::to_string(ev.part)},
        {"zona", std::to_string(ev.zone)},
        {"user", std::to_string(ev.user)},
        {"ext", is_rnet(ev) ? "0" : ext},
        {"rnet", is_rnet(ev) ? ext : "0"},
    };
    if (!first) text += ",";
    first = false;
    text += "{";
    bool first_item = true;
    for (const auto& [name, value] : items) {
      if (!first_item) text += ",";
      first_item = false;
      text += std::string("\"") + name + "\":\"" + json_escape_full(value) + "\"";
    }
    text += "}";
  }
  text += "]}";
}

void DevParser::dev_events_to_file(std::string& text) {
  text = "События прибора:\r\n";
  MutexLock lock(http_mutex);
  int n = 0;
  for (const auto& ev : events) {
    std::string date, time;
    utc_date_time(ev.stamp, date, time);
    // The lookup key has a capital E or R, while the printed line has a small letter. The ext byte
    // is printed as received, whatever flag bit 5 says.
    const std::string descr = get_event_descr_utf8(event_key(ev).c_str());
    char line[512];
    // Readers of these files match the labels byte for byte; the "A" of the last one is Latin.
    std::snprintf(line, sizeof line,
                  "%03d %s %s ID  :%08d %s%d %s РЗД : %d ЗОНА: %d ПЛЗ :  %d РAСШ:  %d\r\n", ++n,
                  date.c_str(), time.c_str(), ev.id, is_event(ev) ? "e" : "r", int(ev.code),
                  descr.c_str(), int(ev.part), int(ev.zone), int(ev.user), int(ev.ext));
    text += line;
  }
}

}  // namespace quorvane
