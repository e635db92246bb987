// Incoming packet dispatch: header checks, receipts, and the hand-over by packet type.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "device/dev_history.h"
#include "device/dev_parser.h"
#include "device/record_sink.h"
#include "link/engine.h"
#include "link/pk7_mask.h"
#include "link/queue_to_dev.h"
#include "util/out.h"
#include "util/utils.h"

namespace quorvane {

static const char* const kLabelInTmt = " <<<PK7_IN_TMT       ";
static const char* const kLabelInCfg = " <<<PK7_IN_CFG       ";
static const char* const kLabelInEvents = " <<<PK7_IN_EVENTS    ";
static const char* const kLabelInReceipt = " <<<PK7_IN_RECEIPT   ";
static const char* const kLabelInLogs = " <<<PK7_IN_LOGS      ";

std::atomic<bool> send_re{false};

int DevParser::parse_all() {
  if (rx_packets.empty()) return 0;
  for (const auto& body : rx_packets) parse_packet(body);
  rx_packets.clear();
  return 0;
}

static void trace(out::Trace kind, const std::vector<uint8_t>& body, const char* label) {
  trace_bytes(kind, label, body.data(), body.size());
}

// The journal's first two bytes are its record count, announced but not counted: the progress
// compares record bytes with record bytes, so a whole journal is 100 whatever its length.
static void update_msg_progress(DevParser& p) REQUIRES(DevParser::exchange_thread) {
  const size_t n = p.block_data.size();
  p.msg_got = static_cast<int32_t>(n > 2 ? n - 2 : 0);
  const int32_t total = p.msg_total;
  if (total == 0) return;
  p.set_status_text(&StatusDevice::progress_msg, std::to_string(int64_t(p.msg_got) * 100 / total));
}

static void parse_block(DevParser& p, const std::vector<uint8_t>& body)
    REQUIRES(DevParser::exchange_thread) {
  const size_t n = body.size();
  if (n <= 6) {
    out::notice("error: get empty binary block");
    return;
  }
  const uint8_t f = body[5];
  const uint8_t k = f & 0x7F;
  const uint8_t s = body[6];
  if ((f & 0x80) && s == 0) {
    p.block_kind = k;
    p.block_data.assign(body.begin() + 7, body.end());
    p.block_next = 1;
    if (k == 1 && n > 8) {
      p.msg_total = (body[7] + 256 * body[8]) * 15;
      update_msg_progress(p);
    }
  } else if (!(f & 0x80) && k == p.block_kind && s == p.block_next) {
    if (n == 7) {
      if (k == 1) {
        if (!p.block_data.empty()) p.get_list_dev_events(p.block_data);
        // A journal that announced no record is whole once it ends.
        if (p.block_data.size() >= 2 && p.msg_total == 0)
          p.set_status_text(&StatusDevice::progress_msg, "100");
        p.set_status_text(&StatusDevice::rmsg, "2");
        p.set_status(3);
      }
      p.block_data.clear();
    } else {
      p.block_data.insert(p.block_data.end(), body.begin() + 7, body.end());
      p.block_next = static_cast<uint8_t>(p.block_next + 1);
      if (k == 1) update_msg_progress(p);
    }
  }
  // Anything else is out of sequence and dropped; the transfer goes on.
  trace(out::Trace::r3, body, kLabelInEvents);
}

// The two answers of type "F" that are not configuration lines; true when the body was one.
static bool parse_answer(DevParser& p, const std::vector<uint8_t>& body) {
  const size_t n = body.size();
  if (n > 8 && body[5] == 'T' && body[6] == 'L' && body[7] == '-') {
    const std::string text(body.begin() + 8, body.end());
    p.log_max = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    if (p.log_max == 0) {
      p.set_status(3);
      p.set_status_text(&StatusDevice::rlog, "0");
    } else {
      p.set_status_text(&StatusDevice::progress_logmax, text);
    }
    return true;
  }
  if (n > 8 && body[5] == 'U' && body[6] == 'R' && (body[7] == '0' || body[7] == '1') &&
      body[8] == '-') {
    const std::string proc = body[7] == '0' ? "main proc" : "coproc";
    const int result = n > 9 ? body[9] : -1;
    std::string word = "?";
    if (result == '0') {
      // Recorded first: the page takes the ready value as the transfer's end.
      record_firmware_report("the panel reported that loading the firmware failed");
      p.set_status_text(&StatusDevice::rupd, "4");
      word = "error.";
    } else if (result == '1') {
      p.set_status_text(&StatusDevice::rupd, "2");
      word = "success.";
    } else if (result == '2') {
      p.set_status_text(&StatusDevice::rupd, "2");
      word = "success. Close connect device.";
      close_dev();
      p.clear();
      // The clear resets the ready values; the report must still show that the update succeeded.
      p.set_status_text(&StatusDevice::rupd, "2");
    }
    out::notice("Load " + proc + " firmware " + word);
    return true;
  }
  return false;
}

int DevParser::parse_packet(const std::vector<uint8_t>& body) {
  if (!is_open()) return 0;
  const size_t n = body.size();
  if (n < 5) {
    out::notice("Отсутсвует заголовок пакета");
    return 0;
  }
  const uint8_t type = body[4];
  if (body[0] != '0') {
    out::notice("Шифрование не поддерживается");
    if (type != 'A') need_an5 = true;
    return 0;
  }
  const std::string digits(body.begin() + 1, body.begin() + 4);
  const long declared = std::strtol(digits.c_str(), nullptr, 10);
  if (declared != static_cast<long>(n)) {
    char text[160];
    std::snprintf(text, sizeof(text),
                  "Несоответствие длины пакета: заявлено %d байт, получено %d байт",
                  static_cast<int>(declared), static_cast<int>(n));
    out::notice(text);
    if (type == 'A') return 0;
    if (declared < static_cast<long>(n))
      need_an1 = true;
    else
      need_an2 = true;
    return 0;
  }

  if (type == 'A') {
    if (declared == 5) {
      engine.block_acknowledged();
      if (send_re) {
        // The panel acknowledged a restart or factory command and is about to go away.
        close_dev();
        clear();
        set_status(1);
        authorized = false;
      }
    } else if (declared == 7) {
      engine.receipt_refused(static_cast<char>(body[6]));
      if (body[6] == '3') {
        queue.pass_queued = false;
        queue.pass_failed = true;
        queue.pass_polls = 0;
      }
    }
    engine.receipt_received();
    trace(out::Trace::r4, body, kLabelInReceipt);
    return 0;
  }

  write_ok();
  // A receipt that the line did not take lost the line: what the packet says belongs to no
  // panel any more, and the record was just cleared.
  if (!is_open()) return 0;
  switch (type) {
    case 'B': parse_block(*this, body); break;
    case 'F':
      if (!parse_answer(*this, body)) {
        trace(out::Trace::r3, body, kLabelInCfg);
        parse_cfg(body, 5);
      }
      break;
    case 'G':
      trace(out::Trace::r3, body, kLabelInLogs);
      parse_log(body, 5);
      break;
    case 'L':
      trace(out::Trace::r2, body, kLabelInTmt);
      parse_tmt(body, 5);
      tmt_to_status_dev();
      break;
    default: break;
  }
  return 0;
}

// ---------------------------------------------------------------- the engine's sink

void RecordSink::received(std::vector<Packet>& bodies) {
  DevParser::exchange_thread.claim();  // the engine hands its bodies over on its own thread
  p_.rx_packets.insert(p_.rx_packets.end(), std::make_move_iterator(bodies.begin()),
                       std::make_move_iterator(bodies.end()));
  p_.parse_all();
}

void RecordSink::line_lost() {
  record_firmware_outcome("interrupted", "the line was lost during the transfer");
  p_.clear();
  p_.set_status(1);
}

// A panel that fell silent has dropped whatever it was taking: a write under way ends there, and
// its packets are not sent into the restarted exchange.
void RecordSink::restarting() {
  record_firmware_outcome("interrupted",
                          "the panel fell silent during the transfer and was restarted");
  p_.set_status(1);
  MutexLock g(http_mutex);
  if (!p_.cfg_write.under_way()) return;
  p_.cfg_write.interrupted("the panel fell silent and was restarted");
  queue.clear();
}

// Only the exchange thread sets 8, so the code cannot become 8 between this test and the
// restart's status 1.
bool RecordSink::transferring() { return p_.status() == 8; }

int RecordSink::owed_receipt() { return p_.need_an1 ? 1 : p_.need_an2 ? 2 : p_.need_an5 ? 5 : 0; }

void RecordSink::receipt_sent(int an) {
  (an == 1 ? p_.need_an1 : an == 2 ? p_.need_an2 : p_.need_an5) = false;
}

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
  p_.change_status(5, 3);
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
    p_.change_status(5, 3);
    return;
  }
  w.begin_read_back();
  w.news_before = p_.cfg_upd_keys;
  p_.cfg_lines_total = 0;
  p_.cfg_lines_done = 0;
  queue.cmd_to_dev(cmd_cf11.bytes, cmd_cf11.size);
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
  p_.change_status(5, 3);
}

void RecordSink::firmware_started() {
  p_.firmware_gave_up = false;
  p_.set_status(8);
  MutexLock g(http_mutex);
  StatusDevice& s = p_.device_status;
  for (std::string* v : {&s.rcfg, &s.rmsg, &s.rlog, &s.rupd, &s.progress_cfg, &s.progress_msg,
                         &s.progress_log, &s.progress_logmax, &s.progress_upd})
    *v = "0";
  s.rupd = "1";
}

void RecordSink::firmware_block_done() {
  const int32_t sent = ++p_.upd_sent;
  const int32_t total = p_.upd_total;
  // upd_total counts full blocks only, so the last short block and the end block would push the
  // figure past 100 while they wait for their receipts.
  if (total != 0)
    p_.set_status_text(&StatusDevice::progress_upd,
                       std::to_string(std::min<int64_t>(100, int64_t(sent) * 100 / total)));
}

void RecordSink::firmware_done() {
  record_firmware_outcome("confirmed", "");
  p_.set_status(3);
  p_.set_status_text(&StatusDevice::progress_upd, "100");
}

void RecordSink::firmware_failed() {
  record_firmware_outcome("failed", "the panel did not acknowledge a block three times");
  p_.firmware_gave_up = true;
  p_.set_status(3);
  p_.set_status_text(&StatusDevice::rupd, "4");
}

}  // namespace quorvane
