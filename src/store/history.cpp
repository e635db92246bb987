/*
 * Records writes to a panel in an SQLite database, one row for the write and one for each of its
 * settings. A write moves through the calls in order: begin() stores it as 'under way' and returns
 * its id, set_states() and set_open_states() move its settings on, finish() gives the outcome. A
 * write still 'under way' at the next open() is marked interrupted. The methods share one
 * connection under one mutex, and without an open database reads come back empty and changes fail
 * with false or 0.
 */
#include "store/history.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "util/out.h"
#include "util/txt_to_utf8.h"

namespace quorvane {

namespace {

// The primary key is (write_id, seq), not the key text, so a write may hold the same key twice as
// two rows. IF NOT EXISTS lets this text run at every open.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS writes("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " kind TEXT NOT NULL, started TEXT NOT NULL, login TEXT NOT NULL, port TEXT NOT NULL,"
    " adapter TEXT NOT NULL, model TEXT NOT NULL, ident TEXT NOT NULL, firmware TEXT NOT NULL,"
    " outcome TEXT NOT NULL, reason TEXT NOT NULL, backup BLOB NOT NULL, count INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS writes_by_ident ON writes(ident, started);"
    "CREATE TABLE IF NOT EXISTS settings("
    " write_id INTEGER NOT NULL REFERENCES writes(id), seq INTEGER NOT NULL,"
    " key BLOB NOT NULL, old BLOB NOT NULL, new BLOB NOT NULL, state TEXT NOT NULL,"
    " PRIMARY KEY(write_id, seq));"
    "CREATE INDEX IF NOT EXISTS settings_by_key ON settings(write_id, key);";

// A prepared statement that finalizes itself.
class Stmt {
 public:
  // A failed prepare leaves s_ null, so callers check ok() before they step; finalizing null does
  // nothing.
  Stmt(sqlite3* db, const char* sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK;
  }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return ok_; }
  void text(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
  }
  // An empty string is bound as a zero-length blob, not as NULL, so it passes the NOT NULL
  // columns.
  void blob(int i, const std::string& v) {
    sqlite3_bind_blob(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
  }
  void num(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
  int step() { return sqlite3_step(s_); }
  bool done() { return step() == SQLITE_DONE; }
  // Makes the statement ready for the next pass of a loop. Cleared bindings are NULL, so no value
  // of the previous row can slip into the next one.
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  // Copies the bytes out, because SQLite's pointer dies with the next step. The pointer is null
  // for a zero-length blob as well as for NULL; both become "".
  std::string col(int i) {
    const void* p = sqlite3_column_blob(s_, i);
    const int n = sqlite3_column_bytes(s_, i);
    return p ? std::string(static_cast<const char*>(p), size_t(n)) : std::string();
  }
  int64_t col_num(int i) { return sqlite3_column_int64(s_, i); }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool ok_ = false;
};

// Creates every missing folder of `dir`, only the owner may look in (the values are the panel's).
bool make_dirs(const std::string& dir) {
  // Starts at 1 to skip the leading slash: "/var/lib/quorvane" tries "/var", "/var/lib", then the
  // whole path. Folders already there keep their mode.
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also what mkdir gives for a plain file of that name, so the end result is checked to
  // be a folder.
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b".
std::string csv_field(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// Reads by position, so the order here must match kEntryColumns; a column added to one has to be
// added to the other.
void read_entry(Stmt& s, WriteEntry& e) {
  e.id = s.col_num(0);
  e.kind = s.col(1);
  e.started = s.col(2);
  e.login = s.col(3);
  e.port = s.col(4);
  e.adapter = s.col(5);
  e.model = s.col(6);
  e.ident = s.col(7);
  e.firmware = s.col(8);
  e.outcome = s.col(9);
  e.reason = s.col(10);
  e.count = s.col_num(11);
}

const char* const kEntryColumns =
    "id,kind,started,login,port,adapter,model,ident,firmware,outcome,reason,count";

}  // namespace

// The first source that gives an absolute path wins; a relative value counts as unset. For root
// the fixed folder comes before XDG_STATE_HOME and HOME, so those two matter only to other users.
std::string history_path(uint32_t euid, const char* (*env)(const char*)) {
  auto set = [&](const char* name) -> std::string {
    const char* v = env(name);
    return v && *v == '/' ? std::string(v) : std::string();
  };
  std::string dir = set("QUORVANE_STATE_DIR");
  if (dir.empty() && euid == 0) dir = "/var/lib/quorvane";
  if (dir.empty() && !(dir = set("XDG_STATE_HOME")).empty()) dir += "/quorvane";
  if (dir.empty() && !(dir = set("HOME")).empty()) dir += "/.local/state/quorvane";
  if (dir.empty()) return std::string();
  return dir + "/history.sqlite";
}

std::string history_path() {
  return history_path(uint32_t(::geteuid()),
                      [](const char* n) -> const char* { return std::getenv(n); });
}

// The fixed width and order of the fields make text order the same as time order, which the date
// bounds in list() rely on.
std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

History::~History() { close(); }

bool History::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  out::notice(std::string("history: ") + (msg ? msg : "error") + " in " + sql);
  sqlite3_free(msg);
  return false;
}

// With a database already open this returns true and ignores `path`. The failed flag goes up
// first, so that each early return leaves it set, and comes down only at the end.
bool History::open(const std::string& path, std::string& error) {
  MutexLock lock(mutex_);
  if (db_) return true;
  open_failed_ = true;
  if (path.empty()) {
    error = "no folder for the history";
    return false;
  }
  const std::string dir = path.substr(0, path.rfind('/'));
  if (!dir.empty() && !make_dirs(dir)) {
    error = dir + ": " + std::strerror(errno);
    return false;
  }
  sqlite3* db = nullptr;
  // SQLite may hand back a handle even when opening fails; it carries the error text and still has
  // to be closed.
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = path + ": " + (db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  sqlite3_busy_timeout(db_, 5000);
  // WAL: a kill between two commits leaves the last one whole; FULL: a power cut too.
  interrupted_.clear();
  bool ok = exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=FULL") &&
            exec("PRAGMA foreign_keys=ON") && exec(kSchema);
  if (ok) {
    // The ids are collected before the UPDATE, after which nothing would match 'under way' any
    // more. The block also finalizes the statement before a failure below closes the connection,
    // which SQLite refuses while statements are alive.
    Stmt cut(db_, "SELECT id FROM writes WHERE outcome='under way' ORDER BY id DESC");
    while (cut.ok() && cut.step() == SQLITE_ROW) interrupted_.push_back(cut.col_num(0));
    ok = cut.ok() && exec(
                         "UPDATE writes SET outcome='interrupted', reason='the bridge ended during "
                         "the write' WHERE outcome='under way'");
  }
  if (!ok) {
    error = path + ": " + sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
  }
  open_failed_ = !ok;
  return ok;
}

void History::close() {
  MutexLock lock(mutex_);
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

bool History::is_open() {
  MutexLock lock(mutex_);
  return db_ != nullptr;
}

bool History::open_failed() {
  MutexLock lock(mutex_);
  return open_failed_;
}

std::vector<int64_t> History::interrupted_at_open() {
  MutexLock lock(mutex_);
  return interrupted_;
}

// The write and all its settings go in as one transaction, so a failure at any setting leaves no
// trace of the write. Ids start at 1, which keeps 0 free to mean failure. IMMEDIATE takes the
// write lock at the start, so waiting for another connection happens there.
int64_t History::begin(const WriteEntry& e) {
  MutexLock lock(mutex_);
  if (!db_ || !exec("BEGIN IMMEDIATE")) return 0;
  Stmt w(db_,
         "INSERT INTO writes(kind,started,login,port,adapter,model,ident,firmware,outcome,reason,"
         "backup,count) VALUES(?,?,?,?,?,?,?,?,'under way','',?,?)");
  Stmt s(db_, "INSERT INTO settings(write_id,seq,key,old,new,state) VALUES(?,?,?,?,?,?)");
  bool ok = w.ok() && s.ok();
  if (ok) {
    // Parameters count from 1: the eight texts take 1 to 8, the backup 9, the count 10. The
    // outcome and reason are fixed in the SQL, so those in `e` are not used.
    int i = 1;
    for (const std::string* v :
         {&e.kind, &e.started, &e.login, &e.port, &e.adapter, &e.model, &e.ident, &e.firmware})
      w.text(i++, *v);
    w.blob(i++, e.backup);
    w.num(i, int64_t(e.settings.size()));
    ok = w.done();
  }
  // Taken before the settings go in, since each of those inserts changes the last row id.
  const int64_t id = ok ? sqlite3_last_insert_rowid(db_) : 0;
  for (size_t n = 0; ok && n < e.settings.size(); ++n) {
    const WriteSetting& st = e.settings[n];
    s.num(1, id);
    s.num(2, int64_t(n));
    s.blob(3, st.key);
    s.blob(4, st.old_value);
    s.blob(5, st.new_value);
    s.text(6, st.state.empty() ? std::string("pending") : st.state);
    ok = s.done();
    s.reset();
  }
  if (ok && exec("COMMIT")) return id;
  exec("ROLLBACK");
  return 0;
}

// Takes no lock itself, as the overload it hands over to does.
bool History::set_states(int64_t id, const std::vector<std::string>& keys,
                         const std::string& state) {
  std::vector<std::pair<std::string, std::string>> states;
  states.reserve(keys.size());
  for (const auto& k : keys) states.emplace_back(k, state);
  return set_states(id, states);
}

// All the changes are kept or none. A key that matches no row still counts as done, and a key
// stored twice in the write changes in both rows.
bool History::set_states(int64_t id,
                         const std::vector<std::pair<std::string, std::string>>& states) {
  MutexLock lock(mutex_);
  if (!db_ || id <= 0) return false;
  if (states.empty()) return true;
  if (!exec("BEGIN IMMEDIATE")) return false;
  Stmt s(db_, "UPDATE settings SET state=? WHERE write_id=? AND key=?");
  bool ok = s.ok();
  for (const auto& [key, state] : states) {
    if (!ok) break;
    s.text(1, state);
    s.num(2, id);
    s.blob(3, key);
    ok = s.done();
    s.reset();
  }
  if (ok && exec("COMMIT")) return true;
  // The message is read before the rollback, which would replace it.
  out::notice(std::string("history: states not kept: ") + sqlite3_errmsg(db_));
  exec("ROLLBACK");
  return false;
}

// A single UPDATE is a transaction of its own, so no BEGIN is needed. Settings already in another
// state keep it.
bool History::set_open_states(int64_t id, const std::string& state) {
  MutexLock lock(mutex_);
  if (!db_ || id <= 0) return false;
  Stmt s(db_, "UPDATE settings SET state=? WHERE write_id=? AND state IN ('pending','sent')");
  if (!s.ok()) return false;
  s.text(1, state);
  s.num(2, id);
  return s.done();
}

// Changes only the write's own row; settings still pending or sent stay so unless
// set_open_states() is called. A write that never gets here is found by the next open().
bool History::finish(int64_t id, const std::string& outcome, const std::string& reason) {
  MutexLock lock(mutex_);
  if (!db_ || id <= 0) return false;
  Stmt s(db_, "UPDATE writes SET outcome=?, reason=? WHERE id=?");
  if (!s.ok()) return false;
  s.text(1, outcome);
  s.text(2, reason);
  s.num(3, id);
  return s.done();
}

std::vector<WriteEntry> History::list(const WriteFilter& f) {
  MutexLock lock(mutex_);
  std::vector<WriteEntry> out;
  if (!db_) return out;
  // The dates compare as texts: "YYYY-MM-DD" sorts before every time of that day, "~" after.
  Stmt s(db_, (std::string("SELECT ") + kEntryColumns +
               " FROM writes WHERE (?1='' OR ident=?1) AND (?2='' OR started>=?2) AND"
               " (?3='' OR started<=?3 || '~') ORDER BY id DESC LIMIT ?4")
                  .c_str());
  if (!s.ok()) return out;
  // Each numbered parameter stands in two places of the query but is bound once. With `to` as
  // "2027-01-03" the bound is "2027-01-03~": "2027-01-03T23:59:59Z" is below it because T sorts
  // before ~, and "2027-01-04T00:00:00Z" is above it.
  s.text(1, f.ident);
  s.text(2, f.from);
  s.text(3, f.to);
  // SQLite takes a negative limit as no limit at all.
  s.num(4, f.limit);
  while (s.step() == SQLITE_ROW) {
    out.emplace_back();
    read_entry(s, out.back());
  }
  return out;
}

// Fills `e` as it goes, so its contents count only when the result is true.
bool History::get(int64_t id, WriteEntry& e) {
  MutexLock lock(mutex_);
  if (!db_) return false;
  Stmt w(db_, (std::string("SELECT ") + kEntryColumns + ",backup FROM writes WHERE id=?").c_str());
  if (!w.ok()) return false;
  w.num(1, id);
  if (w.step() != SQLITE_ROW) return false;
  read_entry(w, e);
  // The backup follows the twelve entry columns, 0 to 11.
  e.backup = w.col(12);
  Stmt s(db_, "SELECT key,old,new,state FROM settings WHERE write_id=? ORDER BY seq");
  if (!s.ok()) return false;
  s.num(1, id);
  e.settings.clear();
  while (s.step() == SQLITE_ROW) e.settings.push_back({s.col(0), s.col(1), s.col(2), s.col(3)});
  return true;
}

int64_t History::latest() {
  MutexLock lock(mutex_);
  if (!db_) return 0;
  // On an empty table max() still gives one row, holding NULL, which reads as 0.
  Stmt s(db_, "SELECT max(id) FROM writes");
  return s.ok() && s.step() == SQLITE_ROW ? s.col_num(0) : 0;
}

bool History::integrity_ok() {
  MutexLock lock(mutex_);
  if (!db_) return false;
  Stmt s(db_, "PRAGMA integrity_check");
  return s.ok() && s.step() == SQLITE_ROW && s.col(0) == "ok";
}

// Two tables in one text, the write and then its settings, with a blank line between. Only keys
// and values are converted from Windows-1251; the other fields go out as stored. The backup and
// the count are left out.
std::string write_to_csv(const WriteEntry& e) {
  std::string out =
      "write,kind,started,login,port,adapter,model,ident,firmware,outcome,reason\r\n" +
      std::to_string(e.id);
  for (const std::string* v : {&e.kind, &e.started, &e.login, &e.port, &e.adapter, &e.model,
                               &e.ident, &e.firmware, &e.outcome, &e.reason})
    out += ',' + csv_field(*v);
  out += "\r\n\r\nkey,old,new,state\r\n";
  for (const auto& s : e.settings)
    out += csv_field(cp1251_to_utf8(s.key)) + ',' + csv_field(cp1251_to_utf8(s.old_value)) + ',' +
           csv_field(cp1251_to_utf8(s.new_value)) + ',' + csv_field(s.state) + "\r\n";
  return out;
}

History& history() {
  // Built at the first call and destroyed at program exit, where the destructor closes a database
  // still open.
  static History h;
  return h;
}

}  // namespace quorvane
