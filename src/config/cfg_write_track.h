// The course of the last configuration write: its settings, the packets that carry them, each
// setting's state and the write's outcome. Every change of state goes through one operation here,
// and each is told to the listener (a record of writes) as it happens.
//
// Lives in the device record under http_mutex, like the pending writes it drains.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorvane {

enum class SettingState { pending, sent, confirmed, refused, verified, differs };
enum class WriteOutcome { none, under_way, confirmed, failed, verified, differs, interrupted };

const char* state_name(SettingState s);
const char* outcome_name(WriteOutcome o);

class WriteTrack;

// What a record of writes hears; called with http_mutex held, so it must not take it.
class WriteEvents {
 public:
  virtual ~WriteEvents() = default;
  // Before the first packet goes out; the settings are all pending.
  virtual void write_started(const WriteTrack& w) = 0;
  // One setting's new state (w.settings[i]).
  virtual void setting_changed(const WriteTrack& w, size_t i) = 0;
  // The outcome or its reason changed.
  virtual void outcome_changed(const WriteTrack& w) = 0;
};

class WriteTrack {
 public:
  struct Setting {
    std::string key, value;  // as sent (Windows-1251)
    SettingState state = SettingState::pending;
  };
  // One queued packet: its identity in the command queue and the settings it carries (none for
  // the closing "EC").
  struct Packet {
    uint64_t id = 0;
    std::vector<size_t> settings;
    bool acknowledged = false;
  };
  enum class Phase { idle, sending, reading_back };

  // ---- the write's course
  // A new write of these settings (all pending); packets follow with packet_queued.
  void start(std::vector<Setting> settings, bool verify);
  void packet_queued(uint64_t id, std::vector<size_t> settings);
  // A packet went out (again): its settings are sent.
  void packet_sent(uint64_t id);
  // Its positive receipt: its settings are confirmed and leave `pending` unless changed since.
  // True when that was the last packet.
  bool packet_acknowledged(uint64_t id, std::map<std::string, std::string>& pending);
  // A negative receipt or none: the packet goes again.
  void packet_refused(uint64_t id);
  // The packet was not acknowledged by its last try: the write failed.
  void packet_failed(uint64_t id, const std::string& why);
  // The line went away (or the write's packets with it) before the end.
  void interrupted(const std::string& why);
  // The panel is asked for its configuration; what it sends is compared at its end.
  void begin_read_back();
  void read_back(const std::string& key, const std::string& value);
  // Settings that differ are pending again with the value sent, unless staged anew meanwhile.
  void end_read_back(std::map<std::string, std::string>& pending);
  // The read-back did not come to its end: the packets stay confirmed, nothing verified.
  void read_back_cut(const std::string& why);
  // All packets acknowledged and no read-back wanted (or nothing to compare).
  void confirmed();

  // ---- what it is
  bool under_way() const { return outcome == WriteOutcome::under_way; }
  bool reading_back() const { return phase == Phase::reading_back; }
  bool verify_wanted() const { return verify && sent_settings() > 0; }
  size_t sent_settings() const;
  // "packet 2 of 3 (ua1, ua2)" or "the closing EC".
  std::string packet_text(uint64_t id) const;
  // The writestate document.
  void to_json(std::string& out) const;

  WriteOutcome outcome = WriteOutcome::none;
  Phase phase = Phase::idle;
  std::string reason;
  std::string record;  // the id a record of writes gave this write, "" for none
  std::vector<Setting> settings;
  std::vector<Packet> packets;
  bool verify = true;
  // Send steps spent waiting for the read-back's next configuration packet.
  int read_back_idle = 0;
  // The keys the page had not fetched as news when the read-back began: its own lines are none.
  std::set<std::string> news_before;
  WriteEvents* events = nullptr;

 private:
  Packet* find(uint64_t id);
  void set_state(size_t i, SettingState s);
  void finish(WriteOutcome o, const std::string& why);
  // What the read-back gave, by the store's sort key of the lower-case key.
  std::map<std::string, std::string> got;
};

}  // namespace quorvane
