// The device state record and packet handler. Its members live in files by concern:
//   device/dev_parser.cpp           record, resets, the status code, the port list
//   device/dev_transfers.cpp        transfers: configuration read and write, log, journal,
//                                   encrypted package, firmware
//   device/dev_parser_dispatch.cpp  incoming packet dispatch (and RecordSink, device/record_sink.h)
//   device/dev_parser_tmt.cpp       telemetry (its table: device/telemetry.h)
//   device/dev_parser_status.cpp    status report
//   device/dev_parser_events.cpp    event journal
//   device/dev_parser_log.cpp       device log
//   device/disk_list.cpp            disk listing (its own types in device/disk_list.h)
//   device/dev_parser_cfg.cpp       configuration: the lock and the status; the work is config/'s
//                                   (config/cfg_record.h)
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/cfg_record.h"
#include "config/cfg_store.h"
#include "util/thread_annotations.h"

namespace quorvane {

// Guards the containers and texts of the record parser() (its atomics need none): the members
// marked GUARDED_BY(http_mutex) are touched only with it held, as clang checks. The record's
// operations take it themselves, except those marked REQUIRES(http_mutex), which run under their
// caller's.
extern Mutex http_mutex;

// Telemetry values received and not yet applied, by line: "+tmtNN" is lines[NN], with its values
// 1 to 3 or, for a line of numbered entries, value 1 -> value 2. What each line carries and where
// it goes is the table of device/telemetry.h.
struct TMT {
  struct Line {
    std::string value[3];
    std::map<std::string, std::string> entries;
  };
  TMT();  // a line for every line of the table
  GUARDED_BY(http_mutex) std::vector<Line> lines;
  // The line of one of the table's keys ("+tmt05").
  Line& line(std::string_view key) REQUIRES(http_mutex);
  void clear() REQUIRES(http_mutex);
};

// One journal record as the panel sent it.
struct dev_event {
  uint32_t stamp = 0;  // seconds since 1970, UTC
  int32_t id = 0;
  uint16_t code = 0;  // Contact ID code
  uint8_t part = 0, zone = 0, user = 0, ext = 0;
  uint8_t flags = 0;  // bit 0: event (not restore); bit 5: ext names a radio device
};

// The status code: what the link is doing. The status report shows the number.
enum class Status : int32_t {
  no_link = 1,            // no working connection: at start, after the port was lost or closed,
                          // while a silent panel is restarted
  no_access = 2,          // connected, telemetry arrives, access not granted
  idle = 3,               // connected with access, nothing running: where every transfer ends
  reading_cfg = 4,        // the configuration is being read from the panel
  writing_cfg = 5,        // the configuration is being written to the panel
  reading_log = 6,        // the device log is being read
  reading_journal = 7,    // the event journal is being read
  firmware = 8,           // a firmware transfer runs
  access_state_2 = 9,     // the panel's telemetry reports the access state "2"
  loaded_offline = 10,    // a configuration was loaded while no port is open
  package_password = 11,  // an encrypted package waits for its password
};

// The status code as a variable. Both threads change it: a change that depends on the code it
// replaces is decided and made in one step, so a code the other thread set meanwhile is never
// overwritten.
class StatusCode {
 public:
  Status load() const { return code_.load(); }
  void store(Status code) { code_.store(code); }
  // Replaces the code c with next(c); returns the code it leaves.
  template <class Next>
  Status update(Next next) {
    Status seen = code_.load();
    for (;;) {
      const Status want = next(seen);
      if (want == seen) return seen;
      if (auto* step = seam.load(std::memory_order_relaxed)) step(*this);
      if (code_.compare_exchange_weak(seen, want)) return want;
    }
  }
  // Tests only: runs between reading the code and changing it, where the other thread may act.
  static inline std::atomic<void (*)(StatusCode&)> seam{nullptr};

 private:
  std::atomic<Status> code_{Status::no_link};
};

// The status record the interface polls. Its texts and maps are guarded by http_mutex; the
// status code is an atomic of its own.
class StatusDevice {
 public:
  struct Ext {
    std::string state, tamper;
  };
  struct Lm {
    std::string state, resistance;
  };

  GUARDED_BY(http_mutex) std::string devtype;
  StatusCode status;
  GUARDED_BY(http_mutex) std::string rcfg{"0"}, rmsg{"0"}, rlog{"0"}, rupd{"0"};
  GUARDED_BY(http_mutex)
  std::string progress_cfg{"0"}, progress_msg{"0"}, progress_log{"0"}, progress_logmax{"0"},
      progress_upd{"0"};
  GUARDED_BY(http_mutex) std::string cfg_update{"false"};
  GUARDED_BY(http_mutex) std::string com;  // quoted port paths joined by ","
  GUARDED_BY(http_mutex)
  std::string sim, gsm, server, power_mode, power_value, power_ext, tamper, t_value, balance;
  GUARDED_BY(http_mutex) std::string modem, xcpu;
  GUARDED_BY(http_mutex) std::string learnkey;
  GUARDED_BY(http_mutex) std::map<int32_t, std::string> part;
  GUARDED_BY(http_mutex) std::map<int32_t, Ext> ext;
  GUARDED_BY(http_mutex) std::map<int32_t, std::string> ok;
  GUARDED_BY(http_mutex) std::map<int32_t, Lm> lm;
  GUARDED_BY(http_mutex) std::string ident, date, time, temp_server_ip, temp_server_port;

  // The port list into `com` (link/port_list.h).
  void get_ports() REQUIRES(http_mutex);
  // The ready texts and progress figures of every transfer back to "0".
  void clear_transfers() REQUIRES(http_mutex);
};

// A restart or factory command went out: the panel's next positive receipt ends the line.
extern std::atomic<bool> send_re;

// Operations marked EXCLUDES(http_mutex) take the lock themselves; REQUIRES(http_mutex) ones run
// under their caller's.
class DevParser {
 public:
  DevParser();
  DevParser(const DevParser&) = delete;
  DevParser& operator=(const DevParser&) = delete;

  // ---- record (device/dev_parser.cpp)
  void clear() EXCLUDES(http_mutex);
  void clear2() EXCLUDES(http_mutex);
  // Back to the state right after construction (no port list made): one input of a test or a
  // fuzz target does not see the last one's.
  void reset() EXCLUDES(http_mutex);
  void clear_logs() EXCLUDES(http_mutex);
  void set_status(Status code);
  void set_status_10();
  // Sets `to` only while the code is `from`; false when it is not.
  bool change_status(Status from, Status to);
  Status status() const { return device_status.status.load(); }
  // Sets one text of the status record under http_mutex.
  void set_status_text(std::string StatusDevice::*member, const std::string& value)
      EXCLUDES(http_mutex);

  // ---- dispatch (device/dev_parser_dispatch.cpp); exchange thread only
  int parse_all() REQUIRES(exchange_thread);
  int parse_packet(const std::vector<uint8_t>& body) REQUIRES(exchange_thread);

  // ---- telemetry (device/dev_parser_tmt.cpp)
  int64_t parse_tmt(const std::vector<uint8_t>& body, size_t position) EXCLUDES(http_mutex);
  void tmt_to_status_dev() EXCLUDES(http_mutex);
  void init(std::string name) REQUIRES(http_mutex);
  std::string set_sens_resistance(const std::string& name) REQUIRES(http_mutex);

  // ---- status report (device/dev_parser_status.cpp)
  void status_to_json(std::string& text) EXCLUDES(http_mutex);

  // ---- event journal (device/dev_parser_events.cpp)
  void get_list_dev_events(const std::vector<uint8_t>& block) EXCLUDES(http_mutex);
  void dev_events_to_json(std::string& text) EXCLUDES(http_mutex);
  void dev_events_to_file(std::string& text) EXCLUDES(http_mutex);
  std::string get_event_descr_utf8(const char* key);

  // ---- device log (device/dev_parser_log.cpp)
  int64_t parse_log(const std::vector<uint8_t>& body, size_t position) EXCLUDES(http_mutex);
  void dev_log_to_json(std::string& text, int32_t start, int32_t count) EXCLUDES(http_mutex);
  void dev_log_to_file(std::string& text) EXCLUDES(http_mutex);

  // ---- disk listing (device/disk_list.cpp); takes no lock
  void getdisk_to_json(std::string& text);

  // ---- configuration (device/dev_parser_cfg.cpp); the work is config/'s
  long parse_cfg(const std::vector<uint8_t>& packet, size_t offset) EXCLUDES(http_mutex);
  void parse_cfg_str(const std::string& line) REQUIRES(http_mutex);
  // A read ended: the store is what the panel holds.
  void note_read_done() REQUIRES(http_mutex);
  void cfg_to_json(std::string& out) EXCLUDES(http_mutex);
  void mask_to_json(const std::string& mask, std::string& out) EXCLUDES(http_mutex);
  void update_cfg_to_json(std::string& out) EXCLUDES(http_mutex);
  // The number of settings taken; 0 for a body that is not valid JSON or holds none.
  size_t json_to_cfg(const std::string& text) EXCLUDES(http_mutex);
  void cfg_to_file(std::string& out, bool tmpl) EXCLUDES(http_mutex);
  void file_to_cfg(const std::string& text, bool tmpl) EXCLUDES(http_mutex);
  bool reconstruct_td() REQUIRES(http_mutex);
  // Starts a write of the pending settings (see CfgRecord::cfg_to_dev); false when none were.
  bool cfg_to_dev(bool verify = true) EXCLUDES(http_mutex);
  bool write_under_way() EXCLUDES(http_mutex);
  // The last write's course: the writestate document.
  void write_state_to_json(std::string& out) EXCLUDES(http_mutex);
  // The configuration part of the record, for the config/ operations, which take no lock: only
  // code holding http_mutex may make one, and it lives no longer than the lock.
  CfgRecord cfg_record() REQUIRES(http_mutex);

  // ---- transfers (device/dev_transfers.cpp). Each transfer's start, course and end, with the
  // status code, ready text, progress and counters that are its own; a start queues the command
  // that asks the panel.
  // Configuration read: false, with nothing changed, while a write is under way (a read empties
  // the settings the write is still sending).
  bool start_cfg_read() EXCLUDES(http_mutex);
  // The lines of a read ended ("ec"): the store is what the panel holds.
  void end_cfg_read() REQUIRES(http_mutex);
  // Configuration write of the pending settings (see CfgRecord::cfg_to_dev); false when none were.
  bool start_cfg_write(bool verify) EXCLUDES(http_mutex);
  // A line of the write's read-back came (`ended`: its last one).
  void read_back_line(bool ended) REQUIRES(http_mutex);
  // The write is over: acknowledged, read back, failed, or its packets were dropped.
  void end_cfg_write();
  // The progress figure of a read or a write, from the line counters; `now` the status code.
  void cfg_progress(Status now) REQUIRES(http_mutex);
  // A configuration loaded from a template, a file or a package, not from the panel.
  void load_cfg(const std::string& text, bool tmpl) EXCLUDES(http_mutex);
  // Device log: asked for, stopped by the user, its size as the panel announced it (the text it
  // sent), the packet marked last came, records were taken (log_got counts them).
  void start_log_read() EXCLUDES(http_mutex);
  void stop_log_read() EXCLUDES(http_mutex);
  void log_size(const std::string& text) EXCLUDES(http_mutex);
  void end_log_read() REQUIRES(http_mutex);
  void log_progress() REQUIRES(http_mutex);
  // Event journal: asked for, its first block (announcing `records`), a block added, its end.
  void start_journal_read() EXCLUDES(http_mutex);
  void journal_begun(int32_t records) REQUIRES(exchange_thread) EXCLUDES(http_mutex);
  void journal_block_taken() REQUIRES(exchange_thread) EXCLUDES(http_mutex);
  void end_journal_read() REQUIRES(exchange_thread) EXCLUDES(http_mutex);
  // The journal's document as the page fetches it: nothing is ready any more.
  void fetch_journal(std::string& text) EXCLUDES(http_mutex);
  // Encrypted package: its body (after the header) waits for the password; the password opens
  // it into the configuration, or (false) does not and the package waits on.
  void wait_package_password(std::vector<uint8_t> body) EXCLUDES(http_mutex);
  bool package_waiting() const { return status() == Status::package_password; }
  bool open_package(const std::string& password) EXCLUDES(http_mutex);
  // Firmware: queued (the engine cuts the blocks), the first block goes out, a block was
  // acknowledged, the end block was, the panel did not acknowledge a block three times; the
  // panel's report of the load ('0' failed, '1' loaded, '2' loaded and the panel goes away).
  bool firmware_to_dev(int32_t flag, const std::vector<uint8_t>& image);
  void firmware_started() EXCLUDES(http_mutex);
  void firmware_block_done() EXCLUDES(http_mutex);
  void firmware_done() EXCLUDES(http_mutex);
  void firmware_failed() EXCLUDES(http_mutex);
  void firmware_reported(bool coproc, int result) EXCLUDES(http_mutex);
  // The last transfer ended because the panel did not acknowledge its blocks, not by the
  // panel's own report: the page must not say the panel reported an error.
  std::atomic<bool> firmware_gave_up{false};

  // The thread of the exchange engine, whose packets the dispatch handles.
  static inline ThreadRole exchange_thread;

  // ---- data. The containers and texts under http_mutex; block_data and rx_packets on the
  // exchange thread only; the flags and counters are atomics of their own.
  GUARDED_BY(http_mutex) CfgStore cfg_map;  // sort key -> (key, value)
  GUARDED_BY(http_mutex) std::set<std::string> cfg_upd_keys;
  GUARDED_BY(http_mutex) std::map<std::string, std::string> cfg_writes;
  // The last write to the panel, from its start to its read-back (config/cfg_write_track.h).
  GUARDED_BY(http_mutex) WriteTrack cfg_write;
  // The panel's settings as its last complete read sent them (key -> value), and that read as
  // CONFIG.INI: the old values and the backup of the next write.
  GUARDED_BY(http_mutex) std::map<std::string, std::string> cfg_read;
  GUARDED_BY(http_mutex) std::string cfg_read_ini;
  GUARDED_BY(http_mutex) TMT tmt;
  GUARDED_BY(http_mutex) std::vector<dev_event> events;
  GUARDED_BY(http_mutex) std::vector<std::string> log_lines;
  std::atomic<uint8_t> block_kind{0};
  GUARDED_BY(exchange_thread) std::vector<uint8_t> block_data;
  std::atomic<uint8_t> block_next{0};
  std::atomic<bool> authorized{false};
  std::atomic<bool> need_an1{false}, need_an2{false}, need_an5{false};
  StatusDevice device_status;  // its texts under http_mutex (see StatusDevice)
  GUARDED_BY(exchange_thread) std::vector<std::vector<uint8_t>> rx_packets;
  std::atomic<int32_t> cfg_lines_total{0}, cfg_lines_done{0};
  std::atomic<int32_t> msg_total{0}, msg_got{0};
  std::atomic<int32_t> log_max{0}, log_got{0};
  std::atomic<int32_t> upd_total{0}, upd_sent{0};
  // The encrypted package of the last valid encrypted upload, without its header: it waits with
  // the status package_password for the password that opens it.
  GUARDED_BY(http_mutex) std::vector<uint8_t> cry_file_content;
};

// The record of the panel on the port, one per program. It is made on the first call, so nothing
// is built before main and a binary that never asks for it has none; it lives until exit.
DevParser& parser();

}  // namespace quorvane
