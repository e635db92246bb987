// Helpers shared by the fuzz targets: quiet output, the trace switches and the properties every
// rendered document must have. Each input starts with reset_state() (shell/main.h).
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "device/dev_parser.h"
#include "link/engine.h"
#include "link/queue_to_dev.h"
#include "shell/main.h"
#include "util/out.h"
#include "util/utils.h"

namespace quorvane {

namespace fuzz {

// The program writes notices for every bad packet; keep them out of the fuzzer's output
// unless FUZZ_VERBOSE is set (useful when replaying a finding).
inline void quiet_stdout() {
  if (getenv("FUZZ_VERBOSE")) return;
  struct Quiet : out::Sink {
    void write(out::Stream, std::string_view) override {}
  };
  static Quiet quiet;
  out::set_sink(&quiet);
}

inline void all_traces(bool on) {
  debug_mode = dm_s1 = dm_s2 = dm_s3 = dm_r1 = dm_r2 = dm_r3 = dm_r4 = dm_h1 = dm_h2 = on;
}

[[noreturn]] inline void fail(const char* what, const std::string& detail) {
  fprintf(stderr, "\n=== PROPERTY FAILED: %s\n", what);
  std::string shown = detail.substr(0, 4096);
  for (char ch : shown) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F)
      fputc(c, stderr);
    else
      fprintf(stderr, "\\x%02X", c);
  }
  fprintf(stderr, "\n===\n");
  abort();
}

inline bool valid_utf8(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Bytes of broken UTF-8 sequences replaced by "?", for looking past a known encoding fault.
inline std::string lax_utf8(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80             ? 1
                 : (c & 0xE0) == 0xC0 ? 2
                 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 ? 4
                                      : 0;
    if (len && valid_utf8(s.substr(i, len))) {
      out += s.substr(i, len);
      i += len - 1;
    } else {
      out += '?';
    }
  }
  return out;
}

// Every document the browser receives must be UTF-8 and parse as JSON. FUZZ_LAX_UTF8 set:
// only the JSON syntax is checked (to find faults behind an open encoding finding).
inline void check_json(const char* what, const std::string& doc) {
  static const bool lax = getenv("FUZZ_LAX_UTF8") != nullptr;
  if (!lax && !valid_utf8(doc))
    fail((std::string(what) + ": output is not valid UTF-8").c_str(), doc);
  if (!nlohmann::json::accept(lax ? lax_utf8(doc) : doc))
    fail((std::string(what) + ": output is not JSON").c_str(), doc);
}

// All JSON renderers of the record, each checked.
inline void check_all_renderers(const std::string& mask) {
  std::string doc;
  parser().status_to_json(doc);
  check_json("status_to_json", doc);
  parser().cfg_to_json(doc);
  check_json("cfg_to_json", doc);
  parser().mask_to_json(mask, doc);
  check_json("mask_to_json", doc);
  parser().update_cfg_to_json(doc);
  check_json("update_cfg_to_json", doc);
  parser().dev_events_to_json(doc);
  check_json("dev_events_to_json", doc);
  parser().dev_log_to_json(doc, 0, 0);
  check_json("dev_log_to_json(0,0)", doc);
  parser().dev_log_to_json(doc, 1, 2);
  check_json("dev_log_to_json(1,2)", doc);
  parser().dev_events_to_file(doc);
  if (!getenv("FUZZ_LAX_UTF8") && !valid_utf8(doc))
    fail("dev_events_to_file: output is not valid UTF-8", doc);
  parser().dev_log_to_file(doc);
  parser().cfg_to_file(doc, false);
  parser().cfg_to_file(doc, true);
}

}  // namespace fuzz

}  // namespace quorvane
