// The transfers the record runs: how each starts, goes on and ends, with the status code, ready
// text, progress figure and counters that belong to it. The HTTP side only asks for a start; the
// dispatch and the engine's sink report the course.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "crypto/cry_package.h"
#include "device/dev_history.h"
#include "device/dev_parser.h"
#include "device/record_sink.h"
#include "link/engine.h"
#include "link/pk7.h"
#include "link/queue_to_dev.h"
#include "util/out.h"

namespace quorvane {

static void queue_command(const Pk7Template& t) { queue.cmd_to_dev(t.bytes, t.size); }

// ---------------------------------------------------------------- configuration read

bool DevParser::start_cfg_read() {
  if (write_under_way()) return false;
  clear2();
  set_status(Status::reading_cfg);
  set_status_text(&StatusDevice::progress_cfg, "0");
  queue_command(cmd_cf11);
  return true;
}

void DevParser::end_cfg_read() {
  if (change_status(Status::reading_cfg, Status::idle)) note_read_done();
}

void DevParser::cfg_progress(Status now) {
  const int64_t total = cfg_lines_total.load();
  if (total != 0 && (now == Status::reading_cfg || now == Status::writing_cfg))
    device_status.progress_cfg = std::to_string(int64_t(cfg_lines_done.load()) * 100 / total);
  else
    device_status.progress_cfg = "0";
}

void DevParser::load_cfg(const std::string& text, bool tmpl) {
  file_to_cfg(text, tmpl);
  set_status_10();
}

// ---------------------------------------------------------------- configuration write

bool DevParser::start_cfg_write(bool verify) {
  set_status(Status::writing_cfg);
  cfg_lines_done = 0;
  set_status_text(&StatusDevice::progress_cfg, "0");
  if (!cfg_to_dev(verify)) return false;
  if (write_record()) {
    MutexLock lock(http_mutex);
    cfg_write.record = std::to_string(write_record());
  }
  return true;
}

void DevParser::read_back_line(bool ended) {
  cfg_write.read_back_idle = 0;
  if (!ended) return;
  cfg_write.end_read_back(cfg_writes);
  // A setting pending again shows, like any pending one, the value it is to be written with.
  for (const auto& w : cfg_write.settings) {
    auto it = cfg_writes.find(w.key);
    if (w.state == SettingState::differs && it != cfg_writes.end() && it->second == w.value)
      cfg_map[sort_fit(w.key)] = {w.key, w.value};
  }
  // What the panel sent back is what it was sent (or is named by the outcome): no news.
  cfg_upd_keys = std::move(cfg_write.news_before);
  cfg_write.news_before.clear();
  note_read_done();
  end_cfg_write();
}

// Only a write ends here: a code the other thread set meanwhile stays.
void DevParser::end_cfg_write() { change_status(Status::writing_cfg, Status::idle); }

// Send steps a read-back may wait for the panel's next configuration packet (as long as the
// busy wait for a receipt).
constexpr int kReadBackSteps = 100;

void RecordSink::commands_done() {
  MutexLock g(http_mutex);
  // The engine found the queue empty before this lock: a write started meanwhile (it holds the
  // lock while it queues its packets) has dropped nothing and is not over.
  if (queue.size() != 0) return;
  WriteTrack& w = p_.cfg_write;
  if (w.reading_back()) {
    if (++w.read_back_idle <= kReadBackSteps) return;
    out::notice("cfg write: the panel did not send its configuration back");
    w.read_back_cut("the panel did not send its configuration back");
    p_.cfg_upd_keys = std::move(w.news_before);
    w.news_before.clear();
  } else if (w.under_way()) {
    // Its packets left the queue without their receipts (the queue was emptied).
    w.interrupted("the write's packets were dropped before they were acknowledged");
  }
  p_.end_cfg_write();
}

void RecordSink::packet_sent(uint64_t id) {
  MutexLock g(http_mutex);
  p_.cfg_write.packet_sent(id);
  flush_write_states();
}

// The last receipt ends the sending; the written settings are then read back from the panel.
void RecordSink::packet_acknowledged(uint64_t id) {
  MutexLock g(http_mutex);
  WriteTrack& w = p_.cfg_write;
  const bool last = w.packet_acknowledged(id, p_.cfg_writes);
  flush_write_states();
  if (!last) return;
  if (!w.verify_wanted()) {
    w.confirmed();
    p_.end_cfg_write();
    return;
  }
  w.begin_read_back();
  w.news_before = p_.cfg_upd_keys;
  p_.cfg_lines_total = 0;
  p_.cfg_lines_done = 0;
  queue_command(cmd_cf11);
}

void RecordSink::packet_refused(uint64_t id, const std::string&) {
  MutexLock g(http_mutex);
  p_.cfg_write.packet_refused(id);
  flush_write_states();
}

void RecordSink::packet_failed(uint64_t id, const std::string& why) {
  MutexLock g(http_mutex);
  WriteTrack& w = p_.cfg_write;
  w.packet_failed(id, why);
  if (w.outcome == WriteOutcome::failed) out::notice("cfg write failed: " + w.reason);
  p_.end_cfg_write();
}

// ---------------------------------------------------------------- device log

void DevParser::start_log_read() {
  queue_command(cmd_pl);
  clear_logs();
  set_status(Status::reading_log);
  log_got = 0;
  set_status_text(&StatusDevice::rlog, "1");
}

void DevParser::stop_log_read() {
  queue_command(cmd_ls);
  set_status(Status::idle);
  set_status_text(&StatusDevice::rlog, "0");
}

// A size of 0 ends the reading before it starts: there is no log to read.
void DevParser::log_size(const std::string& text) {
  log_max = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
  if (log_max == 0) {
    set_status(Status::idle);
    set_status_text(&StatusDevice::rlog, "0");
  } else {
    set_status_text(&StatusDevice::progress_logmax, text);
  }
}

// The end of a read returns its own code to idle and no other: a package uploaded meanwhile keeps
// waiting for its password, a panel that withdrew access is not shown as granting it.
void DevParser::end_log_read() {
  change_status(Status::reading_log, Status::idle);
  device_status.rlog = "2";
}

void DevParser::log_progress() {
  if (log_max != 0)
    device_status.progress_log = std::to_string(int64_t(log_got) * 100 / int64_t(log_max));
}

// ---------------------------------------------------------------- event journal

void DevParser::start_journal_read() {
  queue_command(cmd_mh);
  set_status(Status::reading_journal);
  set_status_text(&StatusDevice::rmsg, "1");
}

// A journal record is 15 bytes.
void DevParser::journal_begun(int32_t records) {
  msg_total = records * 15;
  journal_block_taken();
}

// The journal's first two bytes are its record count, announced but not counted: the progress
// compares record bytes with record bytes, so a whole journal is 100 whatever its length.
void DevParser::journal_block_taken() {
  const size_t n = block_data.size();
  msg_got = static_cast<int32_t>(n > 2 ? n - 2 : 0);
  const int32_t total = msg_total;
  if (total == 0) return;
  set_status_text(&StatusDevice::progress_msg, std::to_string(int64_t(msg_got) * 100 / total));
}

void DevParser::end_journal_read() {
  if (!block_data.empty()) get_list_dev_events(block_data);
  // A journal that announced no record is whole once it ends.
  if (block_data.size() >= 2 && msg_total == 0) set_status_text(&StatusDevice::progress_msg, "100");
  set_status_text(&StatusDevice::rmsg, "2");
  change_status(Status::reading_journal, Status::idle);  // as the log's end
}

void DevParser::fetch_journal(std::string& text) {
  dev_events_to_json(text);
  set_status_text(&StatusDevice::rmsg, "0");
}

// ---------------------------------------------------------------- encrypted package

void DevParser::wait_package_password(std::vector<uint8_t> body) {
  {
    MutexLock lock(http_mutex);
    cry_file_content = std::move(body);
  }
  set_status(Status::package_password);
}

// Deciphered outside the lock: the exchange thread's telemetry does not wait for it.
bool DevParser::open_package(const std::string& password) {
  std::vector<uint8_t> package;
  {
    MutexLock lock(http_mutex);
    package = cry_file_content;
  }
  std::string text;
  if (!decrypt_cry(package, password, text)) return false;
  load_cfg(text, false);
  return true;
}

// ---------------------------------------------------------------- firmware

// The engine cuts the blocks; the record counts them for the progress figure.
bool DevParser::firmware_to_dev(int32_t flag, const std::vector<uint8_t>& image) {
  const bool queued = engine.queue_firmware(flag, image);
  upd_sent = 0;
  upd_total = static_cast<int32_t>(image.size() / 256);
  return queued;
}

void DevParser::firmware_started() {
  firmware_gave_up = false;
  set_status(Status::firmware);
  MutexLock g(http_mutex);
  device_status.clear_transfers();
  device_status.rupd = "1";
}

void DevParser::firmware_block_done() {
  const int32_t sent = ++upd_sent;
  const int32_t total = upd_total;
  // upd_total counts full blocks only, so the last short block and the end block would push the
  // figure past 100 while they wait for their receipts.
  if (total != 0)
    set_status_text(&StatusDevice::progress_upd,
                    std::to_string(std::min<int64_t>(100, int64_t(sent) * 100 / total)));
}

void DevParser::firmware_done() {
  set_status(Status::idle);
  set_status_text(&StatusDevice::progress_upd, "100");
}

void DevParser::firmware_failed() {
  firmware_gave_up = true;
  set_status(Status::idle);
  set_status_text(&StatusDevice::rupd, "4");
}

void DevParser::firmware_reported(bool coproc, int result) {
  std::string word = "?";
  if (result == '0') {
    // Recorded first: the page takes the ready value as the transfer's end.
    record_firmware_report("the panel reported that loading the firmware failed");
    set_status_text(&StatusDevice::rupd, "4");
    word = "error.";
  } else if (result == '1') {
    set_status_text(&StatusDevice::rupd, "2");
    word = "success.";
  } else if (result == '2') {
    set_status_text(&StatusDevice::rupd, "2");
    word = "success. Close connect device.";
    close_dev();
    clear();
    // The clear resets the ready values; the report must still show that the update succeeded.
    set_status_text(&StatusDevice::rupd, "2");
  }
  out::notice(std::string("Load ") + (coproc ? "coproc" : "main proc") + " firmware " + word);
}

void RecordSink::firmware_started() { p_.firmware_started(); }

void RecordSink::firmware_block_done() { p_.firmware_block_done(); }

void RecordSink::firmware_done() {
  record_firmware_outcome("confirmed", "");
  p_.firmware_done();
}

void RecordSink::firmware_failed() {
  record_firmware_outcome("failed", "the panel did not acknowledge a block three times");
  p_.firmware_failed();
}

}  // namespace quorvane
