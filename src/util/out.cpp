#include "util/out.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>

namespace quorvane {

bool debug_mode, dm_s1, dm_s2, dm_s3, dm_r1, dm_r2, dm_r3, dm_r4, dm_h1, dm_h2;

namespace out {

namespace {

// Constant-initialised both: lines written while other units construct their globals still work.
std::mutex sink_mutex;
Sink* sink = nullptr;  // guarded by sink_mutex; nullptr: stdout and stderr

void write(Stream to, std::string_view text) {
  std::lock_guard<std::mutex> g(sink_mutex);
  if (sink) return sink->write(to, text);
  if (to == Stream::err) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    return;
  }
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cout.flush();
}

}  // namespace

Sink* set_sink(Sink* s) {
  std::lock_guard<std::mutex> g(sink_mutex);
  Sink* before = sink;
  sink = s;
  return before;
}

std::string time_stamp() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  tm lt{};
  localtime_r(&secs, &lt);
  char buf[32];
  snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d ", lt.tm_hour, lt.tm_min, lt.tm_sec,
           static_cast<int>(tv.tv_usec / 1000));
  return buf;
}

void notice(std::string_view t) {
  std::string l = time_stamp();
  l.append(t);
  l += '\n';
  write(Stream::out, l);
}

void line(std::string_view t) {
  std::string l(t);
  l += '\n';
  write(Stream::out, l);
}

void text(std::string_view t) { write(Stream::out, t); }

void error(const char* what) {
  const int e = errno;
  std::string l;
  if (what && *what) {
    l = what;
    l += ": ";
  }
  char buf[256];
  l += strerror_r(e, buf, sizeof buf);  // the GNU form: the text, wherever it is kept
  l += '\n';
  write(Stream::err, l);
  errno = e;
}

}  // namespace out

}  // namespace quorvane
