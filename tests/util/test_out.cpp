/*
 * Checks what the output functions print by putting a CapturedOut in place of the sink for the
 * life of a scope. Text collects there until take() hands it over and empties it, while error
 * output is read separately through err(). The trace test also drives global switches, which it
 * must clear again for later tests.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

#include "util/captured_out.h"
#include "util/out.h"

using namespace quorvane;

namespace {

const std::string kStamp = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3} ";

TEST(Out, EachFormReachesTheSwappedSinkWhole) {
  CapturedOut cap;
  out::notice("stamped");
  out::line("bare");
  out::text("as is");
  // The reason printed after "bind" comes from errno, so it is set right before the call, which
  // must leave it unchanged.
  errno = EACCES;
  out::error("bind");
  EXPECT_EQ(errno, EACCES);
  const std::string printed = cap.take();
  EXPECT_TRUE(std::regex_match(printed, std::regex(kStamp + "stamped\nbare\nas is"))) << printed;
  EXPECT_EQ(cap.err(), "bind: Permission denied\n");
  EXPECT_EQ(cap.text(), "") << "take starts again empty";
}

TEST(Out, SinksNestAndTheOldOneComesBack) {
  CapturedOut outer;
  {
    CapturedOut inner;
    out::line("inner");
    EXPECT_EQ(inner.text(), "inner\n");
  }
  out::line("outer");
  EXPECT_EQ(outer.text(), "outer\n");
}

// A trace is written only when tracing is on and its own switch is set; its text is made only then.
TEST(Out, TraceNeedsTheModeAndItsSwitch) {
  const struct {
    out::Trace kind;
    bool* flag;
  } kinds[] = {{out::Trace::s1, &dm_s1}, {out::Trace::s2, &dm_s2}, {out::Trace::s3, &dm_s3},
               {out::Trace::r1, &dm_r1}, {out::Trace::r2, &dm_r2}, {out::Trace::r3, &dm_r3},
               {out::Trace::r4, &dm_r4}, {out::Trace::h1, &dm_h1}, {out::Trace::h2, &dm_h2}};
  CapturedOut cap;
  for (const auto& k : kinds) {
    SCOPED_TRACE(int(k.kind));
    int made = 0;
    auto make = [&] {
      ++made;
      return std::string("x");
    };
    // Of the four combinations just true/true prints, once through trace with a stamp and once
    // through trace_line without, so made ends at 2.
    for (bool mode : {false, true}) {
      for (bool flag : {false, true}) {
        debug_mode = mode;
        *k.flag = flag;
        out::trace(k.kind, make);
        out::trace_line(k.kind, make);
      }
    }
    // Another kind's switch does not count.
    for (const auto& other : kinds) *other.flag = other.flag != k.flag;
    // The loop above left debug_mode on, so this kind's cleared switch is all that keeps the call
    // silent.
    out::trace(k.kind, make);
    for (const auto& other : kinds) *other.flag = false;
    debug_mode = false;
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(std::regex_match(cap.take(), std::regex(kStamp + "x\nx\n")));
  }
}

}  // namespace
