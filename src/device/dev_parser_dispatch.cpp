// Incoming packet dispatch: header checks, receipts, and the hand-over by packet type.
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
    if (k == 1 && n > 8) p.journal_begun(body[7] + 256 * body[8]);
  } else if (!(f & 0x80) && k == p.block_kind && s == p.block_next) {
    if (n == 7) {
      if (k == 1) p.end_journal_read();
      p.block_data.clear();
    } else {
      p.block_data.insert(p.block_data.end(), body.begin() + 7, body.end());
      p.block_next = static_cast<uint8_t>(p.block_next + 1);
      if (k == 1) p.journal_block_taken();
    }
  }
  // Anything else is out of sequence and dropped; the transfer goes on.
  trace(out::Trace::r3, body, kLabelInEvents);
}

// The two answers of type "F" that are not configuration lines; true when the body was one.
static bool parse_answer(DevParser& p, const std::vector<uint8_t>& body) {
  const size_t n = body.size();
  if (n > 8 && body[5] == 'T' && body[6] == 'L' && body[7] == '-') {
    p.log_size(std::string(body.begin() + 8, body.end()));
    return true;
  }
  if (n > 8 && body[5] == 'U' && body[6] == 'R' && (body[7] == '0' || body[7] == '1') &&
      body[8] == '-') {
    p.firmware_reported(body[7] == '1', n > 9 ? body[9] : -1);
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
        set_status(Status::no_link);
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
  p_.set_status(Status::no_link);
}

// A panel that fell silent has dropped whatever it was taking: a write under way ends there, and
// its packets are not sent into the restarted exchange.
void RecordSink::restarting() {
  record_firmware_outcome("interrupted",
                          "the panel fell silent during the transfer and was restarted");
  p_.set_status(Status::no_link);
  MutexLock g(http_mutex);
  if (!p_.cfg_write.under_way()) return;
  p_.cfg_write.interrupted("the panel fell silent and was restarted");
  queue.clear();
}

// Only the exchange thread starts a firmware transfer, so the code cannot turn to it between this
// test and the restart's no_link.
bool RecordSink::transferring() { return p_.status() == Status::firmware; }

int RecordSink::owed_receipt() { return p_.need_an1 ? 1 : p_.need_an2 ? 2 : p_.need_an5 ? 5 : 0; }

void RecordSink::receipt_sent(int an) {
  (an == 1 ? p_.need_an1 : an == 2 ? p_.need_an2 : p_.need_an5) = false;
}

}  // namespace quorvane
