// HTTP requests through the whole connection path, without sockets: up to four requests per
// input (separated by FF FE FD FC), each on a connection of its own, their bytes handed over in
// pieces of arbitrary size and interleaved, with the clock moving on between pieces (the
// schedule comes from a generator seeded by the input). Each request is handled when it is
// complete, as the server loop does: GET answered, POST answered and then carried out.
//
// FF FB n in a request stands for n × 128 bytes "a", so that header blocks past 16 KiB are in
// reach of inputs of a few kilobytes.
//
// Properties: every answer is a well-formed response; a request whose header block is over
// 16 KiB is answered 431; one that names a foreign Host, or a cross-site Origin or
// Sec-Fetch-Site for a query, anywhere in its header block is never answered 2xx; and nothing
// is carried out (no packet queued, no exit, no status change) by a step that answered nothing
// with 2xx. And every request the bridge takes has exactly the method, target and (for a POST it
// carries out) body that a reference reading of the same bytes by the message grammar gives: a
// small parser below, written from the grammar on its own, whole-buffer rather than as bytes come.
//
// Side effects stay in a sandbox: the process works in a fresh temporary directory with js/
// and devs/, and inputs that could open a port (2-second stty wait) or name a disk path
// outside the working directory are skipped.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "http/http_conn.h"
#include "http/http_disks.h"
#include "http/http_post.h"
#include "http/http_server.h"
#include "util/txt_to_utf8.h"

using namespace quorvane;

namespace {

void put(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

void make_sandbox() {
  const char* tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvane-fuzz-http-XXXXXX";
  char* dir = mkdtemp(tmpl.data());
  if (!dir || chdir(dir) != 0) abort();
  mkdir("js", 0755);
  mkdir("js/scenario", 0755);
  mkdir("devs", 0755);
  mkdir("usb", 0755);
  put("js/index.html", "<html>index</html>");
  put("js/scenario/index.html", "<html>scenario</html>");
  put("js/style.css", "body{}");
  put("js/img.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  put("js/favicon.ico", std::string("\0\0\1\0", 4));
  put("js/logo.svg", "<svg/>");
  put("devs/TESTDEV.ini",
      "Vantrel-Conf.Korvid5.alt.core\r\nfe\r\nzn1-1\r\nrl1-3.10\r\nua1-!1.2\r\n");
}

bool contains(const std::string& s, const char* needle) {
  return s.find(needle) != std::string::npos;
}

// What parse_command would read after each command prefix.
bool names_command(const std::string& s, long wanted) {
  static const std::string prefix = "/tuning/device?id=-1&cmd=";
  for (size_t p = s.find(prefix); p != std::string::npos; p = s.find(prefix, p + 1)) {
    if (strtol(s.c_str() + p + prefix.size(), nullptr, 10) == wanted) return true;
  }
  return false;
}

bool safe_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A disk path or file name that could leave the working directory, raw or percent-decoded.
bool path_escapes(const std::string& s) {
  for (const char* key : {"drive=", "file="}) {
    size_t klen = strlen(key);
    for (size_t p = s.find(key); p != std::string::npos; p = s.find(key, p + 1)) {
      std::string raw = s.substr(p + klen);
      std::string dec = txt_to_utf8_proc(raw);
      if (raw.empty() || dec.empty() || !safe_name_start(raw[0]) || !safe_name_start(dec[0]))
        return true;
      if (contains(raw, "/") || contains(raw, "..") || contains(dec, "/") || contains(dec, ".."))
        return true;
    }
  }
  return false;
}

bool skipped(const std::string& request) {
  if (names_command(request, 11) && contains(request, "&com=")) return true;  // open_dev
  return path_escapes(request);
}

void check_response(const std::string& resp) {
  if (resp.empty()) return;  // start page without its file; not the case in the sandbox
  if (resp.compare(0, 9, "HTTP/1.1 ") != 0) fuzz::fail("response has no status line", resp);
  size_t head_end = resp.find("\r\n\r\n");
  if (head_end == std::string::npos) fuzz::fail("response has no end of header", resp);
  std::string head = resp.substr(0, head_end + 2);
  std::string body = resp.substr(head_end + 4);
  size_t cl = head.find("\r\nContent-Length: ");
  if (cl != std::string::npos) {
    long n = strtol(head.c_str() + cl + 18, nullptr, 10);
    if (n != static_cast<long>(body.size()))
      fuzz::fail("Content-Length differs from the body", resp);
  } else if (!body.empty()) {
    fuzz::fail("body without Content-Length", resp);
  }
  if (contains(head, "Content-Type: application/javascript") && !body.empty())
    fuzz::check_json("JSON answer", body);
}

std::string inflated(const std::string& r) {
  static const std::string pad("\xFF\xFB", 2);
  std::string out;
  size_t at = 0;
  for (size_t p = r.find(pad); p != std::string::npos && p + 2 < r.size(); p = r.find(pad, at)) {
    out.append(r, at, p - at);
    out.append(size_t(static_cast<unsigned char>(r[p + 2])) * 128, 'a');
    at = p + 3;
  }
  return out.append(r, at, std::string::npos);
}

// One connection's bytes as the test hands them over, and what came back; it outlives the
// stream, which the connection list destroys when it closes the connection.
struct Wire {
  std::string request_;
  size_t given_ = 0, read_ = 0;
  bool eof_ = false, closed_ = false, answered_ = false;
  std::string answer_;
  size_t room_ = 0;       // what the client has taken in so far, and room for the next piece
  bool gave_up_ = false;  // the client stopped taking its answer
  size_t interim_ = 0;    // bytes of an interim 100 Continue taken apart from the answer
  bool interim_done_ = false;
  bool full_at_close_ = false;  // closed while the client had no room: the answer may end short
  void give(size_t n) { given_ = std::min(request_.size(), given_ + n); }
  void end() { eof_ = true; }
  bool all_given() const { return given_ == request_.size(); }
};

class MemStream : public ConnStream {
 public:
  explicit MemStream(Wire& w) : w_(w) {}
  long read(uint8_t* to, size_t cap) override {
    if (w_.read_ == w_.given_) return w_.eof_ ? 0 : kNothingYet;
    const size_t n = std::min(cap, w_.given_ - w_.read_);
    memcpy(to, w_.request_.data() + w_.read_, n);
    w_.read_ += n;
    return long(n);
  }
  // A client that takes its answer in pieces, so that large answers wait for room.
  long write(const char* from, size_t n) override {
    size_t took = 0;
    // An interim 100 Continue is read apart from the answer, as clients do, and takes no room.
    if (w_.answer_.empty() && !w_.interim_done_) {
      static const std::string k100 = "HTTP/1.1 100 Continue\r\n\r\n";
      while (took < n && w_.interim_ < k100.size() && from[took] == k100[w_.interim_]) {
        ++took;
        ++w_.interim_;
      }
      if (w_.interim_ == k100.size()) {
        w_.interim_done_ = true;
      } else if (took < n) {  // no interim after all: what matched is the answer's start
        w_.answer_ = k100.substr(0, w_.interim_);
        w_.answered_ = true;
        w_.interim_done_ = true;
      }
      from += took;
      n -= took;
      if (n == 0) return long(took);
    }
    if (w_.answer_.size() >= w_.room_) return long(took);
    const size_t k = std::min(n, w_.room_ - w_.answer_.size());
    w_.answer_.append(from, k);
    w_.answered_ = true;
    return long(took + k);
  }
  void close(bool) override {
    w_.closed_ = true;
    w_.full_at_close_ = w_.answer_.size() >= w_.room_;
  }

 private:
  Wire& w_;
};

// The schedule: pieces, interleaving and time steps, from the input's own bytes.
struct Schedule {
  uint64_t state;
  explicit Schedule(const std::string& all) : state(1469598103934665603ull) {
    for (char c : all) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  uint32_t next(uint32_t below) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t((state >> 33) % below);
  }
};

std::string lower(std::string s) {
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool loopback_host(const std::string& v) {
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    const size_t n = strlen(name);
    if (v.compare(0, n, name) != 0) continue;
    if (v.size() == n) return true;
    if (v[n] != ':' || v.size() == n + 1) return false;
    return v.find_first_not_of("0123456789", n + 1) == std::string::npos;
  }
  return false;
}

// What the request's header block forbids, read independently of the server's own checks.
struct Verdict {
  bool too_large = false;  // block over 16 KiB (or none within it)
  bool complete = false;   // the block is in the bytes
  bool forbidden = false;  // a foreign Host, or a cross-site Origin / Sec-Fetch-Site for a query
};

Verdict judge(const std::string& bytes) {
  Verdict v;
  const size_t end = bytes.find("\r\n\r\n");
  v.complete = end != std::string::npos && end + 4 <= kMaxHeaderBlock;
  v.too_large =
      end == std::string::npos ? bytes.size() >= kMaxHeaderBlock : end + 4 > kMaxHeaderBlock;
  if (!v.complete) return v;
  const std::string block = bytes.substr(0, end + 2);
  const size_t line_end = block.find("\r\n");
  const std::string request_line = block.substr(0, line_end);
  // The target is the text between the line's first two blanks.
  const size_t t0 = request_line.find(' ');
  const size_t t1 = t0 == std::string::npos ? t0 : request_line.find(' ', t0 + 1);
  const std::string target =
      t1 == std::string::npos ? std::string() : request_line.substr(t0 + 1, t1 - t0 - 1);
  const bool query =
      request_line.compare(0, 5, "POST ") == 0 || contains(target, "/tuning/device?id=-1&");
  const std::string own = "http://127.0.0.1:" + std::to_string(http_port());
  for (size_t p = line_end + 2; p < block.size();) {
    size_t e = block.find("\r\n", p);
    const std::string line = block.substr(p, e - p);
    p = e + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lower(line.substr(0, colon));
    const std::string value = lower(trimmed(line.substr(colon + 1)));
    if (name == "host" && !loopback_host(value)) v.forbidden = true;
    if (query && name == "origin" && value != own &&
        value != "http://localhost:" + std::to_string(http_port()))
      v.forbidden = true;
    if (query && name == "sec-fetch-site" && value != "same-origin" && value != "none")
      v.forbidden = true;
  }
  return v;
}

// ---- reference reading of one request by the HTTP/1.1 message grammar

struct Reference {
  bool head_ok = false;  // a well-formed header block, whose body is framed one way
  bool ok = false;       // and the whole body is in the bytes
  std::string method, target, body;
};

bool ref_tchar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return isalnum(c) || (c && strchr("!#$%&'*+-.^_`|~", ch));
}
bool ref_vchar_or_obs(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return (c >= 0x21 && c <= 0x7e) || c >= 0x80;
}

// One CRLF-ended line from `at`; false when the bytes end first or a line ends otherwise.
bool ref_line(const std::string& b, size_t& at, std::string& line) {
  const size_t e = b.find("\r\n", at);
  if (e == std::string::npos) return false;
  line = b.substr(at, e - at);
  if (line.find_first_of("\r\n") != std::string::npos) return false;
  at = e + 2;
  return true;
}

bool ref_field(const std::string& line, std::string& name, std::string& value) {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  name = lower(line.substr(0, colon));
  for (char c : name)
    if (!ref_tchar(c)) return false;
  value = trimmed(line.substr(colon + 1));
  for (char c : line.substr(colon + 1))
    if (!ref_vchar_or_obs(c) && c != ' ' && c != '\t') return false;
  return true;
}

Reference reference_read(const std::string& b) {
  Reference r;
  size_t at = b.compare(0, 2, "\r\n") == 0 ? 2 : 0;
  std::string line;
  if (!ref_line(b, at, line)) return r;
  const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp1 == sp2) return r;
  r.method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = line.substr(sp2 + 1);
  if (r.method.empty() || target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0"))
    return r;
  for (char c : r.method)
    if (!ref_tchar(c)) return r;
  for (char c : target)
    if (!ref_vchar_or_obs(c)) return r;
  if (lower(target.substr(0, 7)) == "http://") {
    const size_t path = target.find_first_of("/?", 7);
    if (path == 7) return r;
    target = path == std::string::npos ? "/"
             : target[path] == '?'     ? "/" + target.substr(path)
                                       : target.substr(path);
  } else if (target[0] != '/') {
    return r;
  }
  r.target = target;
  int hosts = 0, lengths = 0, codings = 0;
  std::string length, coding;
  for (;;) {
    if (!ref_line(b, at, line)) return r;
    if (line.empty()) break;
    std::string name, value;
    if (!ref_field(line, name, value)) return r;
    if (name == "host") ++hosts;
    if (name == "content-length") ++lengths, length = value;
    if (name == "transfer-encoding") ++codings, coding += "," + lower(value);
  }
  if (hosts > 1 || (hosts == 0 && version == "HTTP/1.1")) return r;
  // A list's empty elements count for nothing; the one coding read here is chunked, once.
  std::vector<std::string> list;
  for (size_t p = 0; p < coding.size();) {
    const size_t comma = std::min(coding.find(',', p), coding.size());
    if (std::string item = trimmed(coding.substr(p, comma - p)); !item.empty())
      list.push_back(item);
    p = comma + 1;
  }
  const bool length_ok = lengths == 1 && !length.empty() && length.size() <= 9 &&
                         length.find_first_not_of("0123456789") == std::string::npos;
  if (codings) {
    if (lengths || version != "HTTP/1.1" || list != std::vector<std::string>{"chunked"}) return r;
  } else if (lengths ? !length_ok : r.method == "POST") {
    return r;
  }
  r.head_ok = true;
  if (codings) {
    for (;;) {
      if (!ref_line(b, at, line)) return r;
      const std::string size = line.substr(0, line.find(';'));
      if (size.empty() || size.size() > 8 ||
          size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return r;
      const size_t n = std::stoul(size, nullptr, 16);
      if (n == 0) break;
      if (b.size() < at + n + 2 || b.compare(at + n, 2, "\r\n") != 0) return r;
      r.body += b.substr(at, n);
      at += n + 2;
    }
    for (;;) {
      if (!ref_line(b, at, line)) return r;
      if (line.empty()) break;
      std::string name, value;
      if (!ref_field(line, name, value)) return r;
    }
  } else if (lengths) {
    const size_t n = std::stoul(length);
    if (b.size() < at + n) return r;
    r.body = b.substr(at, n);
  }
  r.ok = true;
  return r;
}

// A request the bridge took against the reference reading of the bytes its client sent.
void check_taken(const Wire& w, const parsing_result& taken) {
  const Reference ref = reference_read(w.request_);
  const std::string what = w.request_.substr(0, 300);
  if (!ref.head_ok) fuzz::fail("taken, though the grammar gives no request", what);
  if (taken.method != ref.method || taken.target != ref.target)
    fuzz::fail("taken as another request than the grammar gives",
               what + " => " + taken.method + " " + taken.target);
  if (taken.path.empty()) return;
  if (!ref.ok) fuzz::fail("carried out, though the grammar gives no whole body", what);
  if (taken.content != ref.body)
    fuzz::fail("carried out with another body than the grammar gives", what);
}

bool answered_2xx(const std::string& answer) { return answer.compare(0, 10, "HTTP/1.1 2") == 0; }

void check_connection(const Wire& s) {
  if (!s.answered_) return;
  // An answer the client did not take in time ends short; one that had room must be whole.
  if (!s.full_at_close_) check_response(s.answer_);
  // The bytes read when the answer went out: the stream hands over everything it was given.
  const Verdict v = judge(s.request_.substr(0, s.read_));
  static const std::string k431 =
      "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n";
  const bool is_431 =
      s.full_at_close_ ? k431.compare(0, s.answer_.size(), s.answer_) == 0 : s.answer_ == k431;
  if (v.too_large && !is_431)
    fuzz::fail("oversized header block not answered 431",
               s.request_.substr(0, 200) + " => " + s.answer_);
  if (!answered_2xx(s.answer_)) return;
  if (!v.complete) fuzz::fail("answered before the header block was in", s.request_);
  if (v.forbidden)
    fuzz::fail("forbidden request answered 2xx", s.request_ + " => " + s.answer_.substr(0, 200));
}

struct Effects {
  size_t queued, blocks;
  Status status;
  bool exit;
  static Effects now() { return {queue.size(), bbqueue.size(), parser().status(), is_exit.load()}; }
  bool operator!=(const Effects& o) const {
    return queued != o.queued || blocks != o.blocks || status != o.status || exit != o.exit;
  }
};

// One step of the schedule on every connection at once: runs it, then checks what it did.
template <typename Step>
void checked(std::vector<Wire>& streams, Step step) {
  std::vector<bool> answered, closed;
  for (const Wire& s : streams) {
    answered.push_back(s.answered_);
    closed.push_back(s.closed_);
  }
  const Effects was = Effects::now();
  step();
  bool ok_answer = false;
  for (size_t i = 0; i < streams.size(); ++i) {
    // The status line is in the first piece; the whole answer is judged once it is complete.
    if (!answered[i] && streams[i].answered_) ok_answer |= answered_2xx(streams[i].answer_);
    if (!closed[i] && streams[i].closed_) check_connection(streams[i]);
  }
  // The status may change by itself only through the exchange thread, which does not run here.
  if (!ok_answer && Effects::now() != was) fuzz::fail("carried out without a 2xx answer", "");
  is_exit = false;
}

void run_connections(const std::vector<std::string>& requests, Schedule& plan) {
  int64_t now = 0;
  HttpConnections conns(now);
  std::vector<Wire> streams(requests.size());
  size_t current = 0;
  conns.on_taken = [&](const parsing_result& r) { check_taken(streams[current], r); };
  for (size_t i = 0; i < requests.size(); ++i) {
    streams[i].request_ = requests[i];
    streams[i].room_ = 16 + plan.next(2000);  // the status line comes in the first piece
    conns.add(std::make_unique<MemStream>(streams[i]), now);
  }
  // The connection list keeps its order until a sweep; index i is request i throughout.
  for (int round = 0; round < 400; ++round) {
    std::vector<size_t> open;
    for (size_t i = 0; i < streams.size(); ++i)
      if (!streams[i].closed_ &&
          !(streams[i].all_given() && streams[i].eof_ && !streams[i].answered_))
        open.push_back(i);
    if (open.empty()) break;
    const size_t i = open[plan.next(uint32_t(open.size()))];
    Wire& s = streams[i];
    const uint32_t how = plan.next(16);
    if (how == 0) {
      now += plan.next(3000);
      checked(streams, [&] { conns.expire(now); });
      continue;
    }
    // A client that has its request out takes in the next piece of its answer, or stops.
    if (s.answered_) {
      if (plan.next(8) == 0) s.gave_up_ = true;
      if (!s.gave_up_) s.room_ += 1 + plan.next(65536);
    } else if (s.all_given()) {
      s.end();
    } else {
      s.give(how < 4 ? 1 + plan.next(8) : how < 12 ? 1 + plan.next(1500) : s.request_.size());
    }
    current = i;
    if (!s.closed_) checked(streams, [&] { conns.ready(i, now); });
  }
  // Whatever is still open runs out of time.
  now += 10000;
  checked(streams, [&] { conns.expire(now); });
  for (const Wire& s : streams)
    if (!s.closed_) fuzz::fail("connection left open after its time", s.request_.substr(0, 200));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  fuzz::all_traces(true);
  make_sandbox();
  // The sandbox's usb/ stands for the one mounted USB disk.
  set_mount_lister([] { return std::vector<std::string>{"usb"}; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  if (skipped(all)) return -1;  // not added to the corpus
  reset_state();

  static const std::string sep("\xFF\xFE\xFD\xFC", 4);
  std::vector<std::string> requests;
  size_t start = 0;
  for (int k = 0; k < 4; ++k) {
    size_t end = all.find(sep, start);
    size_t stop = end == std::string::npos ? all.size() : end;
    requests.push_back(inflated(all.substr(start, stop - start)));
    if (end == std::string::npos) break;
    start = end + sep.size();
  }
  Schedule plan(all);
  run_connections(requests, plan);
  fuzz::check_all_renderers("ua");
  return 0;
}
