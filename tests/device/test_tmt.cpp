#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/dev_types.h"
#include "device/dev_parser.h"

using namespace quorvane;

namespace {

// One telemetry packet: a 5-byte header, then the payload lines.
void feed(DevParser& p, const std::string& payload) {
  // Built as text first: g++ 12 at -O2 takes an insert into the short vector for an overflow.
  const std::string bytes = "0000L" + payload;
  const std::vector<uint8_t> body(bytes.begin(), bytes.end());
  EXPECT_EQ(p.parse_tmt(body, 5), 0);
  p.tmt_to_status_dev();
}

// One packet, a function that picks the interesting field and the text it should give. The pickers
// return strings by value, and those that use at() throw when the entry is missing, so an absent
// entry fails the test instead of being created.
struct TmtCase {
  const char* payload;
  std::function<std::string(const StatusDevice&)> value;
  const char* expected;
};

}  // namespace

TEST(Telemetry, LinesFillTheStatusRecord) {
  // Keys match in either case and values become lower case. The first "-" ends the key, so "ab-cd"
  // stays whole. In tmt12 a "*" stands for minus and a "!" is dropped. Resistances arrive in
  // tenths: 51 gives 5.1, 7 gives 0.7, and text that is no number gives 0.0. An empty state adds
  // no part in tmt06, whereas tmt11 does create an empty entry. In tmt05 the text after the second
  // dot keeps its own dots.
  const TmtCase cases[] = {
      {"+tmt01-ready\r\n", [](auto& s) { return s.sim; }, "ready"},
      {"+TMT01-ReAdY\r\n", [](auto& s) { return s.sim; }, "ready"},
      {"+tmt03-55\r\n", [](auto& s) { return s.gsm; }, "55%"},
      {"+tmt04-on\r\n", [](auto& s) { return s.server; }, "on"},
      {"+tmt05-1.12.5\r\n", [](auto& s) { return s.power_mode + "|" + s.power_value; }, "1|12"},
      {"+tmt05-1.2.\xCF\xF0.x\r\n", [](auto& s) { return s.power_ext; }, "\xD0\x9F\xD1\x80.x"},
      {"+tmt12-*15\r\n", [](auto& s) { return s.t_value; }, "-15"},
      {"+tmt12-!15\r\n", [](auto& s) { return s.t_value; }, "15"},
      {"+tmt12-15\r\n", [](auto& s) { return s.t_value; }, "15"},
      {"+tmt13-12.50\r\n", [](auto& s) { return s.balance; }, "12"},
      {"+tmt14-7\r\n", [](auto& s) { return s.learnkey; }, "7"},
      {"+tmt15-ab-cd\r\n", [](auto& s) { return s.ident; }, "ab-cd"},
      {"+tmt16-0\r\n", [](auto& s) { return s.date + " " + s.time; }, "01.01.1970 00:00:00"},
      {"+tmt16-1600000000\r\n", [](auto& s) { return s.date + " " + s.time; },
       "13.09.2020 12:26:40"},
      {"+tmt17-10.0.0.1\r\n", [](auto& s) { return s.temp_server_ip + ":" + s.temp_server_port; },
       "10:0"},
      {"+tmt10-0.1\r\n", [](auto& s) { return s.tamper; }, "OFF"},
      {"+tmt10-0.0\r\n", [](auto& s) { return s.tamper; }, "ON"},
      {"+tmt10-2.0\r\n", [](auto& s) { return s.ext.at(2).tamper + s.ext.at(2).state; }, "ON"},
      {"+tmt06-3.armed\r\n+tmt06-10.off\r\n",
       [](auto& s) { return s.part.at(3) + "," + s.part.at(10); }, "armed,off"},
      {"+tmt06-3.\r\n", [](auto& s) { return std::to_string(s.part.size()); }, "0"},
      {"+tmt11-2.\r\n", [](auto& s) { return "[" + s.ok.at(2) + "]"; }, "[]"},
      {"+tmt07-5.3\r\n", [](auto& s) { return s.lm.at(5).state + "|" + s.lm.at(5).resistance; },
       "3|"},
      {"+tmt08-4.51\r\n", [](auto& s) { return s.lm.at(4).resistance; }, "5.1"},
      {"+tmt08-4.7\r\n", [](auto& s) { return s.lm.at(4).resistance; }, "0.7"},
      {"+tmt08-4.x\r\n", [](auto& s) { return s.lm.at(4).resistance; }, "0.0"},
      // An unterminated last line is dropped; a lone CR is an ordinary byte.
      {"+tmt01-a\r\n+tmt04-b", [](auto& s) { return s.sim + "|" + s.server; }, "a|"},
      {"+tmt15-a\rb\r\n", [](auto& s) { return s.ident; }, "a\rb"},
      {"+tmt01-a\r\n+tmt01-b\r\n", [](auto& s) { return s.sim; }, "b"},
      // Lines without "-" and unknown keys change nothing.
      {"+tmt01\r\n+tmt18-x\r\n tmt01-x\r\n", [](auto& s) { return s.sim; }, ""},
  };
  for (const auto& c : cases) {
    // A fresh parser for each case keeps values of earlier lines out of the comparison.
    DevParser p;
    feed(p, c.payload);
    EXPECT_EQ(c.value(p.device_status), c.expected) << c.payload;
  }
}

TEST(Telemetry, AccessStateDrivesFlagAndStatus) {
  struct {
    Status before;
    const char* line;
    bool authorized;
    Status after;
  } cases[] = {
      {Status::no_link, "+TMT00-1.ABC\r\n", true, Status::idle},
      {Status::no_access, "+tmt00-1.\r\n", true, Status::idle},
      {Status::no_link, "+tmt00-0.\r\n", false, Status::no_access},
      {Status::writing_cfg, "+tmt00-0.\r\n", false, Status::no_access},
      {Status::writing_cfg, "+tmt00-2.\r\n", false, Status::access_state_2},
      {Status::writing_cfg, "+tmt00-1.\r\n", true, Status::writing_cfg},
      {Status::reading_journal, "+tmt01-x\r\n", false, Status::reading_journal},
  };
  for (const auto& c : cases) {
    DevParser p;
    p.device_status.status.store(c.before);
    feed(p, c.line);
    EXPECT_EQ(p.authorized.load(), c.authorized) << c.line;
    EXPECT_EQ(p.status(), c.after) << int32_t(c.before) << " " << c.line;
  }
}

TEST(Telemetry, ExpanderListsGiveAllThirtyTwoStates) {
  DevParser p;
  feed(p, "+tmt09-1,3.3\r\n");
  ASSERT_EQ(p.device_status.ext.size(), 32u);
  EXPECT_EQ(p.device_status.ext.at(3).state, "2");
  EXPECT_EQ(p.device_status.ext.at(1).state, "1");
  EXPECT_EQ(p.device_status.ext.at(2).state, "0");
  EXPECT_EQ(p.device_status.ext.at(32).state, "0");
  EXPECT_TRUE(p.tmt.line("+tmt09").value[0].empty());
  EXPECT_TRUE(p.tmt.line("+tmt09").value[1].empty());
}

TEST(Telemetry, AppliedValuesAreEmptiedAndKeptInTheRecord) {
  DevParser p;
  feed(p, "+tmt00-1.abc\r\n+tmt01-a\r\n+tmt02-x.y\r\n+tmt06-1.on\r\n+tmt16-0\r\n");
  EXPECT_EQ(p.tmt.line("+tmt00").value[0], "1");
  EXPECT_EQ(p.tmt.line("+tmt02").value[0] + p.tmt.line("+tmt02").value[1],
            "xy");  // never applied, never emptied
  EXPECT_TRUE(p.tmt.line("+tmt00").value[1].empty());
  EXPECT_TRUE(p.tmt.line("+tmt01").value[0].empty());
  EXPECT_TRUE(p.tmt.line("+tmt06").entries.empty());
  EXPECT_TRUE(p.tmt.line("+tmt16").value[0].empty());
  feed(p, "+tmt04-b\r\n");
  EXPECT_EQ(p.device_status.sim, "a");
  EXPECT_EQ(p.device_status.part.at(1), "on");
  EXPECT_EQ(p.device_status.server, "b");
}

TEST(Telemetry, NewModelIsSetUpOnce) {
  DevParser p;
  feed(p, "+tmt00-1.fz_100\r\n");
  EXPECT_EQ(p.device_status.devtype, "fz_100");
  ASSERT_EQ(p.cfg_map.count("td"), 1u);
  // The configuration entry holds the model in upper case, although the record keeps the
  // lower-case form from the telemetry line.
  EXPECT_EQ(p.cfg_map.at("td"), std::make_pair(std::string("td"), std::string("FZ_100")));
  EXPECT_EQ(p.device_status.modem, "0");

  // The same model in another case is no change.
  p.device_status.modem.clear();
  // modem was cleared by hand beforehand, so a repeated set-up would show by filling it with "0"
  // again.
  feed(p, "+tmt00-1.FZ_100\r\n");
  EXPECT_EQ(p.device_status.modem, "");
  EXPECT_EQ(p.device_status.devtype, "fz_100");

  // The set-up does run for the new model, as the changed "td" entry shows, but it fills modem
  // only when that is empty, so a known value is kept.
  p.device_status.modem = "3.15";
  feed(p, "+tmt00-1.ct_4\r\n");
  EXPECT_EQ(p.cfg_map.at("td").second, "CT_4");
  EXPECT_EQ(p.device_status.modem, "3.15");
}

TEST(Telemetry, LineResistanceDefaultsByModel) {
  // The type numbers are turned into model names first because set_sens_resistance takes the name.
  // These ten types have 5.1 as their default; the types tried below fall back to 3.0.
  for (int type : {84, 85, 86, 87, 88, 89, 90, 91, 92, 95}) {
    const std::string name = get_from_vc(std::to_string(type));
    EXPECT_EQ(DevParser().set_sens_resistance(name), "5.1") << name;
  }
  DevParser p;
  for (const char* type : {"93", "94", "0", "128"})
    EXPECT_EQ(p.set_sens_resistance(get_from_vc(type)), "3.0") << type;
  std::string lower = get_from_vc("84");
  // tolower needs a value in the unsigned char range, and a plain char may be negative, hence the
  // cast.
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // The name comparison is case-sensitive: the lower-case form of a 5.1 model is treated as
  // unknown and gets 3.0. Callers therefore have to pass the name as the model table spells it.
  EXPECT_EQ(p.set_sens_resistance(lower), "3.0");
  EXPECT_EQ(p.set_sens_resistance(""), "3.0");
}

TEST(Telemetry, ModelsWith128LinesGetEveryLine) {
  for (const char* model : g_lm128_models) {
    DevParser p;
    std::string lower = model;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // The line state stands before the model on purpose. parse_tmt stores both before anything is
    // applied, so their order inside the packet must not matter.
    feed(p, "+tmt07-2.1\r\n+tmt00-1." + lower + "\r\n");
    ASSERT_EQ(p.device_status.lm.size(), 128u) << model;
    EXPECT_EQ(p.device_status.lm.at(1).state, "");
    // The reference uses the listed spelling while the packet was in lower case. For a model whose
    // default is 5.1, passing the lower-case name on during set-up would give 3.0 here.
    EXPECT_EQ(p.device_status.lm.at(128).resistance, p.set_sens_resistance(model));
    // Line states of the same packet are applied after the set-up.
    EXPECT_EQ(p.device_status.lm.at(2).state, "1");
  }
  DevParser other;
  // A model outside the list must not get any line entries from the set-up alone.
  feed(other, "+tmt00-1.ct_4\r\n");
  EXPECT_TRUE(other.device_status.lm.empty());
}
