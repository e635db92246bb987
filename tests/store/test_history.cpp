#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "store/history.h"

using namespace quorvane;

namespace {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/qv_history_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string db() const { return (path / "state" / "history.sqlite").string(); }
};

WriteEntry entry(const std::string& ident, std::vector<WriteSetting> settings) {
  WriteEntry e;
  e.kind = "configuration";
  e.started = "2027-01-03T05:13:55Z";
  e.login = "inst";
  e.port = "/dev/ttyUSB0";
  e.model = "K16";
  e.ident = ident;
  e.firmware = "2.1";
  e.backup = "K16 ver.2.1\r\nzq01-1\r\n";
  e.settings = std::move(settings);
  return e;
}

}  // namespace

TEST(HistoryPath, FollowsTheOverrideThenRootThenXdgThenHome) {
  struct Case {
    uint32_t euid;
    std::map<std::string, std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {0, {{"QUORVANE_STATE_DIR", "/t/s"}, {"HOME", "/root"}}, "/t/s/history.sqlite"},
      {0, {{"XDG_STATE_HOME", "/x"}, {"HOME", "/root"}}, "/var/lib/quorvane/history.sqlite"},
      {1000, {{"XDG_STATE_HOME", "/x"}, {"HOME", "/h"}}, "/x/quorvane/history.sqlite"},
      {1000, {{"HOME", "/h"}}, "/h/.local/state/quorvane/history.sqlite"},
      // A relative or empty value is no place at all: the next rule applies.
      {1000,
       {{"XDG_STATE_HOME", "rel"}, {"HOME", "/h"}},
       "/h/.local/state/quorvane/history.sqlite"},
      {1000,
       {{"QUORVANE_STATE_DIR", ""}, {"HOME", "/h"}},
       "/h/.local/state/quorvane/history.sqlite"},
      {1000, {}, ""},
  };
  static const std::map<std::string, std::string>* env = nullptr;
  for (const auto& c : cases) {
    env = &c.env;
    auto get = [](const char* n) -> const char* {
      auto it = env->find(n);
      return it == env->end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(history_path(c.euid, get), c.want) << c.want;
  }
}

TEST(History, KeepsAWriteWithItsSettingsStatesAndBackupByteForByte) {
  TempDir dir;
  History h;
  std::string error;
  ASSERT_TRUE(h.open(dir.db(), error)) << error;
  // Panel texts are Windows-1251 bytes; a masked password stays masked.
  const int64_t id = h.begin(entry("A1", {{"zq01", "old\xE9", "new\xE9", ""},
                                          {"ks1", "***", "***", ""},
                                          {"zq02", "", "x,\"y\"", ""}}));
  ASSERT_GT(id, 0);
  EXPECT_TRUE(h.set_states(id, std::vector<std::string>{"zq01", "ks1"}, "sent"));
  EXPECT_TRUE(h.set_states(id, {{"zq01", "confirmed"}, {"ks1", "refused"}}));
  EXPECT_TRUE(h.finish(id, "failed", "packet 2 refused"));

  WriteEntry got;
  ASSERT_TRUE(h.get(id, got));
  EXPECT_EQ(got.outcome, "failed");
  EXPECT_EQ(got.reason, "packet 2 refused");
  EXPECT_EQ(got.backup, "K16 ver.2.1\r\nzq01-1\r\n");
  EXPECT_EQ(got.count, 3);
  ASSERT_EQ(got.settings.size(), 3u);
  EXPECT_EQ(got.settings[0].old_value, "old\xE9");
  EXPECT_EQ(got.settings[0].state, "confirmed");
  EXPECT_EQ(got.settings[1].state, "refused");
  EXPECT_EQ(got.settings[2].state, "pending");
  EXPECT_TRUE(h.integrity_ok());

  const std::string csv = write_to_csv(got);
  EXPECT_NE(csv.find(std::to_string(id) + ",configuration,2027-01-03T05:13:55Z,inst,"),
            std::string::npos);
  EXPECT_NE(csv.find("zq01,old\xD0\xB9,new\xD0\xB9,confirmed\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("zq02,,\"x,\"\"y\"\"\",pending\r\n"), std::string::npos) << csv;
}

TEST(History, ListsNewestFirstAndFiltersByPanelAndDate) {
  TempDir dir;
  History h;
  std::string error;
  ASSERT_TRUE(h.open(dir.db(), error)) << error;
  const struct {
    const char* ident;
    const char* started;
  } writes[] = {{"A1", "2027-01-01T10:00:00Z"},
                {"B2", "2027-01-02T23:59:59Z"},
                {"A1", "2027-01-03T00:00:00Z"}};
  std::vector<int64_t> ids;
  for (const auto& w : writes) {
    WriteEntry e = entry(w.ident, {});
    e.started = w.started;
    ids.push_back(h.begin(e));
  }
  auto listed = [&](WriteFilter f) {
    std::vector<int64_t> out;
    for (const auto& e : h.list(f)) out.push_back(e.id);
    return out;
  };
  EXPECT_EQ(listed({}), (std::vector<int64_t>{ids[2], ids[1], ids[0]}));
  EXPECT_EQ(listed({"A1", "", ""}), (std::vector<int64_t>{ids[2], ids[0]}));
  // Both bounds are whole days, the last second of the upper one included.
  EXPECT_EQ(listed({"", "2027-01-02", "2027-01-02"}), (std::vector<int64_t>{ids[1]}));
  EXPECT_EQ(listed({"", "2027-01-02", ""}), (std::vector<int64_t>{ids[2], ids[1]}));
  EXPECT_EQ(listed({"C3", "", ""}), std::vector<int64_t>{});
  EXPECT_EQ(h.latest(), ids[2]);
}

TEST(History, AWriteLeftUnderWayIsInterruptedAtTheNextOpenWithItsStatesKept) {
  TempDir dir;
  std::string error;
  int64_t cut = 0, done = 0;
  {
    History h;
    ASSERT_TRUE(h.open(dir.db(), error)) << error;
    done = h.begin(entry("A1", {{"zq01", "1", "2", ""}}));
    h.finish(done, "confirmed", "");
    cut = h.begin(entry("A1", {{"zq01", "1", "2", ""}, {"zq02", "1", "2", ""}}));
    h.set_states(cut, std::vector<std::string>{"zq01"}, "confirmed");
    h.set_states(cut, std::vector<std::string>{"zq02"}, "sent");
  }
  History h;
  ASSERT_TRUE(h.open(dir.db(), error)) << error;
  EXPECT_EQ(h.interrupted_at_open(), std::vector<int64_t>{cut});
  WriteEntry got;
  ASSERT_TRUE(h.get(cut, got));
  EXPECT_EQ(got.outcome, "interrupted");
  EXPECT_EQ(got.settings[0].state, "confirmed");
  EXPECT_EQ(got.settings[1].state, "sent");
  ASSERT_TRUE(h.get(done, got));
  EXPECT_EQ(got.outcome, "confirmed");
}

TEST(History, AnUnusablePlaceIsAnErrorAndEveryCallThenDoesNothing) {
  TempDir dir;
  const std::string blocker = (dir.path / "file").string();
  std::FILE* f = std::fopen(blocker.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  History h;
  std::string error;
  EXPECT_FALSE(h.open(blocker + "/history.sqlite", error));
  EXPECT_NE(error.find(blocker), std::string::npos) << error;
  EXPECT_FALSE(h.open("", error));
  EXPECT_EQ(h.begin(entry("A1", {})), 0);
  EXPECT_FALSE(h.finish(1, "confirmed", ""));
  EXPECT_TRUE(h.list({}).empty());
}
