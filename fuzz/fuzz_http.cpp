// HTTP requests as the server loop hands them over: the first read of up to 1400 bytes to
// parse (GET answered inside), the rest as the later body, then the POST query after the
// answer. Up to four requests per input, separated by FF FE FD FC, so that sequences such as
// an encrypted upload followed by its password query are reachable.
//
// Side effects stay in a sandbox: the process works in a fresh temporary directory with js/
// and devs/, and inputs that could open a port (2-second stty wait) or name a disk path
// outside the working directory are skipped.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "http/http_disks.h"
#include "http/http_parser.h"
#include "http/http_server.h"
#include "util/txt_to_utf8.h"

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

void one_request(const uint8_t* p, size_t n) {
  std::ostringstream response;
  parsing_result r;
  r.clear();
  int32_t first = static_cast<int32_t>(n < kReadBufferSize ? n : kReadBufferSize);
  // The server loop reads into its own 1400-byte buffer; do the same so ASan sees its bounds.
  memcpy(readBuffer, p, first);
  int32_t missing = parse(readBuffer, first, response, r);
  if (missing > 0 && n > static_cast<size_t>(first)) {
    const uint8_t* rest = p + first;
    int32_t rest_n = static_cast<int32_t>(n - first);
    if (static_cast<int64_t>(r.content.size()) + rest_n == r.content_length)
      fill_content(r, rest, rest_n, 0);
  }
  check_response(response.str());
  if (!r.path.empty()) parse_post_query(r);
  is_exit = false;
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
  fuzz::reset_parser();
  fuzz::drain_queues();
  cry_file_content.clear();

  static const std::string sep("\xFF\xFE\xFD\xFC", 4);
  size_t start = 0;
  for (int k = 0; k < 4; ++k) {
    size_t end = all.find(sep, start);
    size_t stop = end == std::string::npos ? all.size() : end;
    one_request(data + start, stop - start);
    if (end == std::string::npos) break;
    start = end + sep.size();
  }
  fuzz::check_all_renderers("ua");
  fuzz::drain_queues();
  return 0;
}
