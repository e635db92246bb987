// The record's configuration operations: the lock and what the configuration means for the
// status; the work itself is config/'s (config/cfg_record.h).

#include "config/cfg_mask.h"
#include "device/dev_parser.h"

namespace quorvane {

// Password values as traces show them.
static void mask_secret_lines(std::string& text) {
  std::vector<MaskSpan> spans;
  cfg_line_secrets(text, spans);
  for (auto it = spans.rbegin(); it != spans.rend(); ++it)
    text.replace(it->begin, it->end - it->begin, "***");
}

CfgRecord DevParser::cfg_record() {
  StatusDevice& s = device_status;
  return CfgRecord{cfg_map, cfg_upd_keys, cfg_writes, cfg_lines_total, cfg_lines_done,
                   s.modem, s.xcpu,       s.devtype,  cfg_write};
}

long DevParser::parse_cfg(const std::vector<uint8_t>& packet, size_t offset) {
  MutexLock lock(http_mutex);
  // "ec" ends a reading the panel was asked for, or a write's read-back.
  const bool ended = cfg_record().parse_cfg(packet, offset);
  if (cfg_write.reading_back())
    read_back_line(ended);
  else if (ended)
    end_cfg_read();

  const Status st = status();
  // A read-back is a reading too: its lines are no news until it ends.
  if (!cfg_upd_keys.empty() && st != Status::reading_cfg && !cfg_write.reading_back())
    device_status.cfg_update = "true";
  cfg_progress(st);
  return 0;
}

void DevParser::parse_cfg_str(const std::string& line) {
  if (cfg_record().parse_cfg_str(line)) end_cfg_read();
}

void DevParser::note_read_done() {
  cfg_read.clear();
  for (const auto& entry : cfg_map) cfg_read.insert(entry.second);
  cfg_read_ini.clear();
  cfg_record().cfg_to_file(cfg_read_ini, false);
  // The backup is kept on disk: its passwords never are.
  mask_secret_lines(cfg_read_ini);
}

void DevParser::cfg_to_json(std::string& out) { mask_to_json("", out); }

void DevParser::mask_to_json(const std::string& mask, std::string& out) {
  MutexLock lock(http_mutex);
  cfg_record().mask_to_json(mask, out);
}

void DevParser::update_cfg_to_json(std::string& out) {
  MutexLock lock(http_mutex);
  cfg_record().update_cfg_to_json(out);
  // Cleared under the same lock that built the report, so a packet parsed later raises the flag
  // again and its change is not lost.
  device_status.cfg_update = "false";
}

size_t DevParser::json_to_cfg(const std::string& text) {
  const std::optional<JsonParse> doc = json_cfg_doc(text);
  if (!doc) return 0;
  MutexLock lock(http_mutex);
  return cfg_record().json_to_cfg(text, *doc);
}

void DevParser::cfg_to_file(std::string& out, bool tmpl) {
  MutexLock lock(http_mutex);
  cfg_record().cfg_to_file(out, tmpl);
}

void DevParser::file_to_cfg(const std::string& text, bool tmpl) {
  MutexLock lock(http_mutex);
  cfg_record().file_to_cfg(text, tmpl);
}

bool DevParser::reconstruct_td() { return cfg_record().reconstruct_td(); }

bool DevParser::cfg_to_dev(bool verify) {
  MutexLock lock(http_mutex);
  return cfg_record().cfg_to_dev(verify);
}

bool DevParser::write_under_way() {
  MutexLock lock(http_mutex);
  return cfg_write.under_way();
}

void DevParser::write_state_to_json(std::string& out) {
  MutexLock lock(http_mutex);
  cfg_write.to_json(out);
}

}  // namespace quorvane
