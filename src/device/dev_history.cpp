#include "device/dev_history.h"

#include <atomic>

#include "link/pk7_mask.h"
#include "link/port_info.h"
#include "util/out.h"

namespace quorvane {

namespace {

std::atomic<int64_t> cfg_write_id{0}, fw_write_id{0};
// The last firmware transfer, whose result the panel reports after its end.
std::atomic<int64_t> fw_last_id{0};
// Main thread only: the connect command and the write commands.
std::string port_path;
std::string staged_kind;
WriteContext write_ctx;

std::string adapter_of(const std::string& path) {
  if (path.empty()) return std::string();
  const PortIdentity id = identify_port(path);
  std::string text = id.vendor;
  for (const std::string* v : {&id.product, &id.serial})
    if (!v->empty()) text += (text.empty() ? "" : " ") + *v;
  if (!id.vid.empty()) text += (text.empty() ? "" : " ") + id.vid + ":" + id.pid;
  return text;
}

// The panel's own part of an entry, from the record.
void describe_panel(WriteEntry& e) REQUIRES(http_mutex) {
  DevParser& p = parser();
  e.model = p.device_status.devtype;
  e.ident = p.device_status.ident;
  auto sv = p.cfg_map.find("sv");
  e.firmware = sv != p.cfg_map.end() ? sv->second.second : p.device_status.modem;
}

WriteEntry new_entry(const std::string& kind, const WriteContext& ctx) {
  WriteEntry e;
  e.kind = kind;
  e.started = utc_now();
  e.login = ctx.login;
  e.port = ctx.port;
  e.adapter = adapter_of(ctx.port);
  return e;
}

// The write's course as the history keeps it: one transaction per step of the write (a packet
// sent, acknowledged or refused, the read-back's verdict), not one per setting.
class HistoryEvents : public WriteEvents {
 public:
  void write_started(const WriteTrack& w) override REQUIRES(http_mutex) {
    DevParser& p = parser();
    WriteEntry e = new_entry(staged_kind.empty() ? "configuration" : staged_kind, write_ctx);
    describe_panel(e);
    e.backup = p.cfg_read_ini;
    e.settings.reserve(w.settings.size());
    for (const auto& st : w.settings) {
      auto was = p.cfg_read.find(st.key);
      e.settings.push_back(
          {st.key, was == p.cfg_read.end() ? std::string() : masked_value(st.key, was->second),
           masked_value(st.key, st.value), state_name(st.state)});
    }
    changes.clear();
    staged_kind.clear();
    cfg_write_id = history().begin(e);
    if (!cfg_write_id) out::notice("history of writes: the write could not be recorded");
  }
  void setting_changed(const WriteTrack& w, size_t i) override REQUIRES(http_mutex) {
    changes.emplace_back(w.settings[i].key, state_name(w.settings[i].state));
  }
  void outcome_changed(const WriteTrack& w) override REQUIRES(http_mutex) {
    flush();
    const int64_t id = cfg_write_id;
    if (!id) return;
    history().finish(id, outcome_name(w.outcome), w.reason);
    if (!w.under_way()) cfg_write_id = 0;
  }
  void flush() REQUIRES(http_mutex) {
    if (changes.empty()) return;
    if (const int64_t id = cfg_write_id) history().set_states(id, changes);
    changes.clear();
  }

  GUARDED_BY(http_mutex) std::vector<std::pair<std::string, std::string>> changes;
};

HistoryEvents& events() {
  static HistoryEvents e;
  return e;
}

}  // namespace

void set_history_port(const std::string& path) { port_path = path; }
const std::string& history_port() { return port_path; }

void note_staged(const std::string& kind) {
  if (kind != "configuration" || staged_kind.empty()) staged_kind = kind;
}

std::string masked_value(const std::string& key, const std::string& value) {
  return is_secret_key(reinterpret_cast<const uint8_t*>(key.data()), key.size()) ? "***" : value;
}

void set_write_context(const WriteContext& ctx) { write_ctx = ctx; }

WriteEvents& history_events() { return events(); }

void flush_write_states() { events().flush(); }

int64_t record_plain_write(const std::string& kind, const WriteContext& ctx,
                           const std::vector<WriteSetting>& settings) {
  WriteEntry e = new_entry(kind, ctx);
  {
    MutexLock lock(http_mutex);
    describe_panel(e);
  }
  e.settings = settings;
  const int64_t id = history().begin(e);
  if (id && kind == "firmware") fw_write_id = fw_last_id = id;
  return id;
}

size_t stage_unconfirmed(const WriteEntry& e) {
  size_t staged = 0;
  if (e.kind == "command" || e.kind == "firmware") return staged;
  MutexLock lock(http_mutex);
  DevParser& p = parser();
  for (const WriteSetting& s : e.settings) {
    if (s.state == "confirmed" || s.state == "verified") continue;
    if (masked_value(s.key, s.new_value) != s.new_value) continue;
    p.cfg_map[sort_fit(s.key)] = {s.key, s.new_value};
    p.cfg_writes[s.key] = s.new_value;
    ++staged;
  }
  if (staged) note_staged(e.kind);
  return staged;
}

void show_cut_write(int64_t id) {
  WriteEntry e;
  if (!history().get(id, e)) return;
  WriteTrack w;
  w.outcome = WriteOutcome::interrupted;
  w.reason = e.reason;
  w.record = std::to_string(id);
  for (const WriteSetting& s : e.settings) {
    WriteTrack::Setting st{s.key, s.new_value};
    for (SettingState k : {SettingState::pending, SettingState::sent, SettingState::confirmed,
                           SettingState::refused, SettingState::verified, SettingState::differs})
      if (s.state == state_name(k)) st.state = k;
    w.settings.push_back(st);
  }
  MutexLock lock(http_mutex);
  w.events = parser().cfg_write.events;
  parser().cfg_write = std::move(w);
}

int64_t write_record() { return cfg_write_id; }
int64_t firmware_record() { return fw_write_id; }

void record_firmware_outcome(const std::string& outcome, const std::string& reason) {
  if (const int64_t id = fw_write_id.exchange(0)) history().finish(id, outcome, reason);
}

void record_firmware_report(const std::string& failure) {
  fw_write_id = 0;
  if (const int64_t id = fw_last_id.exchange(0)) history().finish(id, "failed", failure);
}

}  // namespace quorvane
