// The one way out for the program's notices and traces. Each call hands the sink whole lines in
// one write, so the lines of the two threads never mix inside a line; tests swap the sink.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// Trace switches; set only by the command line, read-only once the exchange thread runs.
extern bool debug_mode, dm_s1, dm_s2, dm_s3, dm_r1, dm_r2, dm_r3, dm_r4, dm_h1, dm_h2;

namespace out {

enum class Stream : uint8_t { out, err };

// Where the lines go. The default writes `out` to stdout and `err` to stderr.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(Stream to, std::string_view text) = 0;
};

// Makes `sink` the way out (nullptr: the default) and returns the one it replaces. Writes are
// serialised: a sink sees one at a time, and none once set_sink has replaced it. A sink must not
// print itself.
Sink* set_sink(Sink* sink);

// "%02d:%02d:%02d.%03d " of the local time.
std::string time_stamp();

// Time stamp, text, line end; always written.
void notice(std::string_view text);
// Text and line end, no time stamp.
void line(std::string_view text);
// Text as it is (the banner, the help, lines that carry their own line ends).
void text(std::string_view text);
// What perror writes: "what: " and the text of errno, to the error stream.
void error(const char* what);

// The trace kinds, one per command line switch.
enum class Trace : uint8_t { s1, s2, s3, r1, r2, r3, r4, h1, h2 };
// Inline: the test sits on every request and packet path, and is false there almost always.
inline bool tracing(Trace kind) {
  if (!debug_mode) return false;
  switch (kind) {
    case Trace::s1: return dm_s1;
    case Trace::s2: return dm_s2;
    case Trace::s3: return dm_s3;
    case Trace::r1: return dm_r1;
    case Trace::r2: return dm_r2;
    case Trace::r3: return dm_r3;
    case Trace::r4: return dm_r4;
    case Trace::h1: return dm_h1;
    case Trace::h2: return dm_h2;
  }
  return false;
}

// A notice when the switch of `kind` is on; the text is made only then.
template <class Make>
void trace(Trace kind, Make&& make) {
  if (tracing(kind)) notice(make());
}
// The same without the time stamp.
template <class Make>
void trace_line(Trace kind, Make&& make) {
  if (tracing(kind)) line(make());
}

}  // namespace out

}  // namespace quorvane
