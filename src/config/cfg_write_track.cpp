// The course of the last configuration write.
#include "config/cfg_write_track.h"

#include "config/cfg_store.h"
#include "util/json_writer.h"
#include "util/text.h"

namespace quorvane {

const char* state_name(SettingState s) {
  switch (s) {
    case SettingState::pending: return "pending";
    case SettingState::sent: return "sent";
    case SettingState::confirmed: return "confirmed";
    case SettingState::refused: return "refused";
    case SettingState::verified: return "verified";
    case SettingState::differs: return "differs";
  }
  return "";
}

const char* outcome_name(WriteOutcome o) {
  switch (o) {
    case WriteOutcome::none: return "";
    case WriteOutcome::under_way: return "under way";
    case WriteOutcome::confirmed: return "confirmed";
    case WriteOutcome::failed: return "failed";
    case WriteOutcome::verified: return "verified";
    case WriteOutcome::differs: return "differs";
    case WriteOutcome::interrupted: return "interrupted";
  }
  return "";
}

// The transfer's own markers and the model are written with an imported file but are no
// settings the panel keeps, so its configuration read has nothing to compare them with.
static bool read_back_kept(std::string key) {
  to_lower_ascii(key);
  return key != "bc" && key != "ec" && key != "td";
}

// The panel keeps keys in lower case, and keys with one sort key are one setting.
static std::string setting_id(std::string key) {
  to_lower_ascii(key);
  return sort_fit(key);
}

void WriteTrack::start(std::vector<Setting> list, bool verify_after) {
  settings = std::move(list);
  for (Setting& s : settings) s.state = SettingState::pending;
  packets.clear();
  got.clear();
  verify = verify_after;
  outcome = WriteOutcome::under_way;
  phase = Phase::sending;
  reason.clear();
  record.clear();
  read_back_idle = 0;
  if (events) events->write_started(*this);
}

void WriteTrack::packet_queued(uint64_t id, std::vector<size_t> carried) {
  packets.push_back({id, std::move(carried), false});
}

WriteTrack::Packet* WriteTrack::find(uint64_t id) {
  if (phase != Phase::sending) return nullptr;
  for (Packet& p : packets)
    if (p.id == id) return &p;
  return nullptr;
}

void WriteTrack::set_state(size_t i, SettingState s) {
  if (settings[i].state == s) return;
  settings[i].state = s;
  if (events) events->setting_changed(*this, i);
}

void WriteTrack::finish(WriteOutcome o, const std::string& why) {
  outcome = o;
  phase = Phase::idle;
  reason = why;
  // Settings no packet could carry are never confirmed, whatever became of the rest.
  std::string unsent;
  for (const Setting& s : settings)
    if (s.state == SettingState::pending) unsent += (unsent.empty() ? "" : ", ") + s.key;
  if (o != WriteOutcome::interrupted && o != WriteOutcome::failed && !unsent.empty())
    reason += (reason.empty() ? "" : "; ") + ("not sent, longer than a packet: " + unsent);
  if (events) events->outcome_changed(*this);
}

void WriteTrack::packet_sent(uint64_t id) {
  if (Packet* p = find(id))
    for (size_t i : p->settings) set_state(i, SettingState::sent);
}

bool WriteTrack::packet_acknowledged(uint64_t id, std::map<std::string, std::string>& pending) {
  Packet* p = find(id);
  if (!p || p->acknowledged) return false;
  p->acknowledged = true;
  for (size_t i : p->settings) {
    set_state(i, SettingState::confirmed);
    // A value staged again while this one was on its way is still to be written.
    auto it = pending.find(settings[i].key);
    if (it != pending.end() && it->second == settings[i].value) pending.erase(it);
  }
  for (const Packet& q : packets)
    if (!q.acknowledged) return false;
  return true;
}

void WriteTrack::packet_refused(uint64_t id) {
  if (Packet* p = find(id))
    for (size_t i : p->settings) set_state(i, SettingState::refused);
}

void WriteTrack::packet_failed(uint64_t id, const std::string& why) {
  Packet* p = find(id);
  if (!p) return;
  for (size_t i : p->settings) set_state(i, SettingState::refused);
  finish(WriteOutcome::failed, packet_text(id) + " not acknowledged after 3 tries: " + why);
}

void WriteTrack::interrupted(const std::string& why) {
  if (!under_way()) return;
  if (phase == Phase::reading_back) return read_back_cut(why);
  finish(WriteOutcome::interrupted, why);
}

void WriteTrack::begin_read_back() {
  phase = Phase::reading_back;
  got.clear();
  read_back_idle = 0;
}

void WriteTrack::read_back(const std::string& key, const std::string& value) {
  if (phase != Phase::reading_back) return;
  got[setting_id(key)] = value;
  read_back_idle = 0;
}

void WriteTrack::end_read_back(std::map<std::string, std::string>& pending) {
  if (phase != Phase::reading_back) return;
  std::string differ;
  for (size_t i = 0; i < settings.size(); ++i) {
    Setting& s = settings[i];
    if (s.state != SettingState::confirmed || !read_back_kept(s.key)) continue;
    auto it = got.find(setting_id(s.key));
    const bool same = it != got.end() && it->second == s.value;
    set_state(i, same ? SettingState::verified : SettingState::differs);
    if (same) continue;
    pending.emplace(s.key, s.value);
    differ += (differ.empty() ? "" : ", ") + s.key + (it == got.end() ? " (not read back)" : "");
  }
  got.clear();
  if (differ.empty())
    finish(WriteOutcome::verified, "");
  else
    finish(WriteOutcome::differs, "the panel holds other values for: " + differ);
}

void WriteTrack::read_back_cut(const std::string& why) {
  if (phase != Phase::reading_back) return;
  got.clear();
  finish(WriteOutcome::confirmed, "acknowledged, not read back: " + why);
}

void WriteTrack::confirmed() { finish(WriteOutcome::confirmed, ""); }

size_t WriteTrack::sent_settings() const {
  size_t n = 0;
  for (const Packet& p : packets) n += p.settings.size();
  return n;
}

std::string WriteTrack::packet_text(uint64_t id) const {
  for (size_t k = 0; k < packets.size(); ++k) {
    const Packet& p = packets[k];
    if (p.id != id) continue;
    if (p.settings.empty()) return "the closing EC";
    std::string keys;
    for (size_t i : p.settings) keys += (keys.empty() ? "" : ", ") + settings[i].key;
    return "packet " + std::to_string(k + 1) + " of " + std::to_string(packets.size()) + " (" +
           keys + ")";
  }
  return "a packet";
}

void WriteTrack::to_json(std::string& out) const {
  JsonWriter w(out, 96 + 48 * settings.size());
  w.raw("{\"result\":{\"outcome\":\"");
  w.raw(std::string_view(outcome_name(outcome)));
  w.raw("\",\"record\":\"");
  w.escaped(record);
  w.raw("\",\"reason\":\"");
  w.panel_text(reason);
  w.raw("\",\"settings\":[");
  bool first = true;
  for (const Setting& s : settings) {
    if (!first) w.raw(",");
    first = false;
    w.raw("{\"key\":\"");
    w.panel_text(s.key);
    w.raw("\",\"state\":\"");
    w.raw(std::string_view(state_name(s.state)));
    w.raw("\"}");
  }
  w.raw("]}}");
}

}  // namespace quorvane
