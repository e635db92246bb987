// The device state record: defaults, the resets and the status codes.
#include <gtest/gtest.h>

#include "link/pty_panel.h"

using namespace quorvane;

namespace {

// The pointers lead into s and are valid only as long as it lives. fill and the reset tests share
// this list, so a field added here is both changed and checked.
std::vector<std::string*> ready_and_progress(StatusDevice& s) {
  return {&s.rcfg,         &s.rmsg,         &s.rlog,         &s.rupd,
          &s.progress_cfg, &s.progress_msg, &s.progress_log, &s.progress_logmax,
          &s.progress_upd};
}

// Every member away from its default, so a reset shows what it touches.
void fill(DevParser& p) {
  StatusDevice& s = p.device_status;
  s.devtype = "45";
  s.status.store(Status::reading_journal);
  for (auto* v : ready_and_progress(s)) *v = "2";
  s.cfg_update = "true";
  s.com = "\"stale\"";
  for (auto* v : {&s.sim, &s.gsm, &s.server, &s.power_mode, &s.power_value, &s.power_ext, &s.tamper,
                  &s.t_value, &s.balance, &s.modem, &s.xcpu, &s.learnkey, &s.ident, &s.date,
                  &s.time, &s.temp_server_ip, &s.temp_server_port})
    *v = "x";
  s.part[1] = "armed";
  s.ext[2] = {"ok", "0"};
  s.ok[3] = "1";
  s.lm[4] = {"norm", "5k"};
  p.cfg_map["a"] = {"a", "1"};
  p.cfg_upd_keys.insert("a");
  p.cfg_writes["a"] = "2";
  p.tmt.line("+tmt00").value[0] = "t";
  p.tmt.line("+tmt17").value[1] = "t";
  p.tmt.line("+tmt06").entries["k"] = "v";
  p.tmt.line("+tmt11").entries["k"] = "v";
  p.events.push_back({});
  p.log_lines.push_back("line");
  p.block_data = {1, 2};
  p.rx_packets.push_back({'0'});
  p.authorized = p.need_an1 = p.need_an2 = p.need_an5 = true;
  for (auto* c : {&p.cfg_lines_total, &p.cfg_lines_done, &p.msg_total, &p.msg_got, &p.log_max,
                  &p.log_got, &p.upd_total, &p.upd_sent})
    *c = 9;
  p.block_kind = 1;
  p.block_next = 4;
  send_re = true;
}

// Used after clear, reset and clear2, which must all leave the same flags, counters and block
// position behind.
void expect_flags_and_counters_reset(DevParser& p) {
  EXPECT_FALSE(p.authorized || p.need_an1 || p.need_an2 || p.need_an5);
  for (auto* c : {&p.cfg_lines_total, &p.cfg_lines_done, &p.msg_total, &p.msg_got, &p.log_max,
                  &p.log_got, &p.upd_total, &p.upd_sent})
    EXPECT_EQ(c->load(), 0);
  EXPECT_EQ(p.block_kind, 0);
  EXPECT_EQ(p.block_next, 0);
  EXPECT_FALSE(send_re);
}

// The ports depend on the machine, so the expected text is made by asking a fresh record instead
// of being written down.
std::string ports_now() {
  StatusDevice s;
  s.get_ports();
  return s.com;
}

}  // namespace

TEST(DevParserRecord, ConstructionGivesTheDefaults) {
  DevParser p;
  EXPECT_EQ(p.status(), Status::no_link);
  for (auto* v : ready_and_progress(p.device_status)) EXPECT_EQ(*v, "0");
  EXPECT_EQ(p.device_status.cfg_update, "false");
  EXPECT_EQ(p.device_status.com, "") << "the program lists the ports when it starts";
  EXPECT_TRUE(p.cfg_map.empty() && p.events.empty() && p.rx_packets.empty());
  EXPECT_FALSE(p.authorized);
  EXPECT_EQ(p.upd_total, 0);
}

TEST(DevParserRecord, ClearResetsTheConnectionButKeepsJournalAndLog) {
  DevParser p;
  fill(p);
  p.clear();
  StatusDevice& s = p.device_status;
  EXPECT_EQ(s.devtype, "");
  EXPECT_EQ(p.status(), Status::no_link);
  for (auto* v : ready_and_progress(s)) EXPECT_EQ(*v, "0");
  EXPECT_EQ(s.cfg_update, "false");
  EXPECT_EQ(s.com, ports_now());
  for (auto* v : {&s.sim, &s.gsm, &s.server, &s.power_mode, &s.power_value, &s.power_ext, &s.tamper,
                  &s.t_value, &s.balance, &s.modem, &s.xcpu, &s.learnkey, &s.ident, &s.date,
                  &s.time, &s.temp_server_ip, &s.temp_server_port})
    EXPECT_EQ(*v, "");
  EXPECT_TRUE(s.part.empty() && s.ext.empty() && s.ok.empty() && s.lm.empty());
  EXPECT_TRUE(p.cfg_map.empty() && p.cfg_upd_keys.empty());
  EXPECT_EQ(p.cfg_writes.size(), 1u) << "pending settings outlive the line";
  EXPECT_EQ(p.tmt.line("+tmt00").value[0], "");
  EXPECT_EQ(p.tmt.line("+tmt17").value[1], "");
  EXPECT_TRUE(p.tmt.line("+tmt06").entries.empty() && p.tmt.line("+tmt11").entries.empty());
  expect_flags_and_counters_reset(p);
  EXPECT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.log_lines.size(), 1u);
  EXPECT_EQ(p.block_data.size(), 2u);
  EXPECT_EQ(p.rx_packets.size(), 1u);
}

TEST(DevParserRecord, ResetGoesBackToTheConstructedRecord) {
  DevParser p;
  fill(p);
  p.device_status.rupd = "1";  // a transfer under way is forgotten, not marked as cut
  p.reset();
  StatusDevice& s = p.device_status;
  EXPECT_EQ(p.status(), Status::no_link);
  EXPECT_EQ(s.devtype, "");
  for (auto* v : ready_and_progress(s)) EXPECT_EQ(*v, "0");
  EXPECT_EQ(s.cfg_update, "false");
  EXPECT_EQ(s.com, "") << "no port list is made";
  EXPECT_EQ(s.sim, "");
  EXPECT_TRUE(s.part.empty() && s.lm.empty());
  EXPECT_TRUE(p.cfg_map.empty() && p.cfg_upd_keys.empty() && p.cfg_writes.empty());
  EXPECT_TRUE(p.tmt.line("+tmt06").entries.empty());
  EXPECT_TRUE(p.events.empty() && p.log_lines.empty() && p.block_data.empty() &&
              p.rx_packets.empty());
  expect_flags_and_counters_reset(p);
}

TEST(DevParserRecord, Clear2ResetsOnlyTheConfigurationPart) {
  DevParser p;
  fill(p);
  p.clear2();
  StatusDevice& s = p.device_status;
  EXPECT_EQ(s.devtype, "45");
  EXPECT_EQ(p.status(), Status::reading_journal);
  EXPECT_EQ(s.com, "\"stale\"");
  EXPECT_EQ(s.sim, "x");
  EXPECT_EQ(s.part.size(), 1u);
  EXPECT_EQ(p.tmt.line("+tmt00").value[0], "t");
  for (auto* v : ready_and_progress(s)) EXPECT_EQ(*v, "0");
  EXPECT_EQ(s.cfg_update, "false");
  EXPECT_EQ(s.modem, "");
  EXPECT_EQ(s.xcpu, "");
  EXPECT_TRUE(p.cfg_map.empty() && p.cfg_upd_keys.empty() && p.cfg_writes.empty());
  expect_flags_and_counters_reset(p);
}

TEST(DevParserRecord, ClearLogsEmptiesOnlyTheLog) {
  DevParser p;
  fill(p);
  p.clear_logs();
  EXPECT_TRUE(p.log_lines.empty());
  EXPECT_EQ(p.events.size(), 1u);
  // clear_logs is not expected to touch the global that fill raised, so it is lowered by hand for
  // the tests that follow.
  send_re = false;
}

TEST(DevParserRecord, SetStatusWithdrawsAccessAtTwoOrLess) {
  const struct {
    Status code;
    bool keeps;
  } cases[] = {
      {Status::idle, true},       {Status::firmware, true}, {Status::package_password, true},
      {Status::no_access, false}, {Status::no_link, false}, {Status{0}, false},
      {Status{-4}, false}};
  for (const auto& c : cases) {
    DevParser p;
    p.authorized = true;
    p.set_status(c.code);
    EXPECT_EQ(p.status(), c.code);
    EXPECT_EQ(p.authorized.load(), c.keeps) << int32_t(c.code);
  }
}

TEST(DevParserRecord, SetStatus10DependsOnThePort) {
  reset_state();
  DevParser p;
  for (bool auth : {false, true}) {
    p.authorized = auth;
    p.set_status_10();
    EXPECT_EQ(p.status(), Status::loaded_offline);
  }
  PtyPanel panel;
  ASSERT_TRUE(panel.ok());
  ASSERT_TRUE(attach_dev(panel.slave));
  p.authorized = true;
  p.set_status_10();
  EXPECT_EQ(p.status(), Status::idle);
  p.authorized = false;
  p.set_status_10();
  EXPECT_EQ(p.status(), Status::no_access);
  reset_state();
}
