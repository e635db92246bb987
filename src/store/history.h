// The record of every write to a panel, kept in SQLite so that it survives the bridge. Plain
// values in, plain values out: the callers hand in texts already masked as traces show them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/thread_annotations.h"

struct sqlite3;

namespace quorvane {

struct WriteSetting {
  std::string key, old_value, new_value, state;  // the values as the panel's own bytes
};

struct WriteEntry {
  int64_t id = 0;
  std::string kind;     // configuration, template, import, package, firmware, command
  std::string started;  // UTC, "2027-01-03T05:13:55Z"
  std::string login, port, adapter, model, ident, firmware;
  std::string outcome, reason;
  std::string backup;  // CONFIG.INI as read before the write, "" when none
  int64_t count = 0;   // settings in the write
  std::vector<WriteSetting> settings;
};

struct WriteFilter {
  std::string ident;     // "" for every panel
  std::string from, to;  // "YYYY-MM-DD", inclusive, "" for no bound
  int64_t limit = 500;
};

// Where the history lives: $QUORVANE_STATE_DIR, else /var/lib/quorvane for root, else
// $XDG_STATE_HOME/quorvane, else ~/.local/state/quorvane. `env` stands in for getenv in tests.
std::string history_path(uint32_t euid, const char* (*env)(const char*));
std::string history_path();

// "2027-01-03T05:13:55Z" for now.
std::string utc_now();

// One database, one connection, its own lock (a leaf: it calls out to nothing while held).
class History {
 public:
  History() = default;
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Opens (creating the folder and the tables), then marks a write left under way by a bridge
  // that ended without finishing it as interrupted; returns false with `error` set on failure.
  bool open(const std::string& path, std::string& error) EXCLUDES(mutex_);
  void close() EXCLUDES(mutex_);
  bool is_open() EXCLUDES(mutex_);
  // The last open() failed: writes must not start unrecorded.
  bool open_failed() EXCLUDES(mutex_);
  // The writes that open() found cut, newest first.
  std::vector<int64_t> interrupted_at_open() EXCLUDES(mutex_);

  // A new write, outcome "under way", with its settings; 0 on failure.
  int64_t begin(const WriteEntry& entry) EXCLUDES(mutex_);
  // One change of state: the given settings take `state`, in one transaction.
  bool set_states(int64_t id, const std::vector<std::string>& keys, const std::string& state)
      EXCLUDES(mutex_);
  // The same for settings that each have their own state.
  bool set_states(int64_t id, const std::vector<std::pair<std::string, std::string>>& states)
      EXCLUDES(mutex_);
  // Every setting still pending or sent takes `state`.
  bool set_open_states(int64_t id, const std::string& state) EXCLUDES(mutex_);
  bool finish(int64_t id, const std::string& outcome, const std::string& reason) EXCLUDES(mutex_);

  // Newest first, without settings and backup.
  std::vector<WriteEntry> list(const WriteFilter& filter) EXCLUDES(mutex_);
  // One write with its settings (in the order they were given) and backup.
  bool get(int64_t id, WriteEntry& entry) EXCLUDES(mutex_);
  // The latest write, 0 when none.
  int64_t latest() EXCLUDES(mutex_);
  // Tests only: the database passes SQLite's own integrity check.
  bool integrity_ok() EXCLUDES(mutex_);

 private:
  bool exec(const char* sql) REQUIRES(mutex_);
  Mutex mutex_;
  GUARDED_BY(mutex_) sqlite3* db_ = nullptr;
  GUARDED_BY(mutex_) std::vector<int64_t> interrupted_;
  GUARDED_BY(mutex_) bool open_failed_ = false;
};

// The write as CSV (RFC 4180, UTF-8; the panel's texts are Windows-1251).
std::string write_to_csv(const WriteEntry& entry);

// The program's history, opened at start-up.
History& history();

}  // namespace quorvane
