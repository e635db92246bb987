// The device state record: construction, resets and the status code.
#include "device/dev_parser.h"

#include "device/telemetry.h"
#include "link/engine.h"
#include "link/port_list.h"

namespace quorvane {

DevParser& parser() {
  static DevParser record;
  return record;
}

Mutex http_mutex;

// The members start at their defaults. The port list is left empty: the program makes its
// first listing when it starts, and a record built elsewhere (tests, tools) needs none.
DevParser::DevParser() = default;

void StatusDevice::get_ports() { com = list_ports(); }

void StatusDevice::clear_transfers() {
  for (std::string* v : {&rcfg, &rmsg, &rlog, &rupd, &progress_cfg, &progress_msg, &progress_log,
                         &progress_logmax, &progress_upd})
    *v = "0";
}

static void reset_ready_and_progress(StatusDevice& s) REQUIRES(http_mutex) {
  s.clear_transfers();
  s.cfg_update = "false";
}

// Flags and counters are atomics cleared after the lock is released: readers may briefly see
// reset texts with old counters, which the status report tolerates.
static void reset_flags_and_counters(DevParser& p) {
  p.authorized = false;
  p.need_an1 = false;
  p.need_an2 = false;
  p.need_an5 = false;
  for (auto* c : {&p.cfg_lines_total, &p.cfg_lines_done, &p.msg_total, &p.msg_got, &p.log_max,
                  &p.log_got, &p.upd_total, &p.upd_sent})
    *c = 0;
  p.block_kind = 0;
  p.block_next = 0;
  send_re = false;
}

// The connection's part of the record. `fresh`: as constructed, with no port list and no
// transfer to mark as cut.
static void clear_connection(DevParser& p, bool fresh) {
  MutexLock g(http_mutex);
  StatusDevice& s = p.device_status;
  // A firmware transfer still running has lost its line: the page is told that it ended
  // without the panel's result ("4") and keeps the figure it reached.
  const bool cut = !fresh && s.rupd == "1";
  const std::string reached = s.progress_upd;
  clear_telemetry(s);
  s.status.store(Status::no_link);
  reset_ready_and_progress(s);
  if (cut) {
    s.rupd = "4";
    s.progress_upd = reached;
  }
  if (fresh)
    s.com.clear();
  else
    s.get_ports();
  p.cfg_map.clear();
  p.cfg_upd_keys.clear();
  // The settings a write did not get confirmed stay pending, to be offered again on the next
  // line; the record keeps what the user staged as well.
  if (fresh) {
    p.cfg_writes.clear();
    WriteEvents* events = p.cfg_write.events;
    p.cfg_write = WriteTrack{};
    p.cfg_write.events = events;
  } else {
    p.cfg_write.interrupted("the line to the panel was lost or closed");
  }
  p.cfg_read.clear();
  p.cfg_read_ini.clear();
  p.tmt.clear();
}

void DevParser::clear() {
  clear_connection(*this, false);
  reset_flags_and_counters(*this);
}

void DevParser::reset() {
  clear_connection(*this, true);
  {
    MutexLock g(http_mutex);
    events.clear();
    log_lines.clear();
    cry_file_content.clear();
  }
  exchange_thread.claim();  // a reset runs while no engine does
  block_data.clear();
  rx_packets.clear();
  reset_flags_and_counters(*this);
  firmware_gave_up = false;
}

void DevParser::clear2() {
  {
    MutexLock g(http_mutex);
    reset_ready_and_progress(device_status);
    device_status.modem.clear();
    device_status.xcpu.clear();
    cfg_map.clear();
    cfg_upd_keys.clear();
    cfg_writes.clear();
    cfg_read.clear();
    cfg_read_ini.clear();
  }
  reset_flags_and_counters(*this);
}

void DevParser::clear_logs() {
  MutexLock g(http_mutex);
  log_lines.clear();
}

void DevParser::set_status(Status code) {
  device_status.status.store(code);
  if (code <= Status::no_access) authorized = false;
}

void DevParser::set_status_10() {
  device_status.status.store(!is_open()   ? Status::loaded_offline
                             : authorized ? Status::idle
                                          : Status::no_access);
}

bool DevParser::change_status(Status from, Status to) {
  bool was = false;
  device_status.status.update([&](Status c) {
    was = c == from;
    return was ? to : c;
  });
  return was;
}

void DevParser::set_status_text(std::string StatusDevice::*member, const std::string& value) {
  MutexLock g(http_mutex);
  device_status.*member = value;
}

}  // namespace quorvane
