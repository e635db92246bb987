// String and JSON helpers, file helpers.
#include "util/utils.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "util/out.h"
#include "util/text.h"
#include "util/txt_to_utf8.h"

// The C library's environment, which the program declares itself: global by definition.
extern char** environ;

namespace quorvane {

// ---------------------------------------------------------------- strings and JSON

static const char escape_sym[2] = {'"', '\\'};

bool is_escape_sym(char c) { return c == escape_sym[0] || c == escape_sym[1]; }

// Control bytes pass through unescaped here; `a"b` becomes `a\"b`, which json_unescape turns back.
std::string json_escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (is_escape_sym(c)) out += '\\';
    out += c;
  }
  return out;
}

// An escape is consumed as a whole pair, so in `\\"` the second backslash does not start another
// escape and the result is `\"`. A backslash before any other character is kept: `\n` stays two
// characters.
std::string json_unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i + 1 < s.size()) {
    if (s[i] == '\\' && is_escape_sym(s[i + 1])) {
      out += s[i + 1];
      i += 2;
    } else {
      out += s[i++];
    }
  }
  // The loop stops while one byte may remain, so that s[i + 1] is always in range; that byte is
  // copied here. After a final escape pair nothing remains.
  if (i < s.size()) out += s[i];
  return out;
}

static bool json_plain(uint8_t c) { return c >= 0x20 && c < 0x80 && !is_escape_sym(char(c)); }

// The escaped form of one byte that json_plain refuses; at most 6 bytes.
static char* json_escape_byte(uint8_t c, char* to) {
  static const char hex[] = "0123456789abcdef";
  *to++ = '\\';
  if (c >= 0x20)
    *to++ = char(c);
  else if (c == '\n')
    *to++ = 'n';
  else if (c == '\r')
    *to++ = 'r';
  else if (c == '\t')
    *to++ = 't';
  else {
    *to++ = 'u';
    *to++ = '0';
    *to++ = '0';
    *to++ = hex[c >> 4];
    *to++ = hex[c & 15];
  }
  return to;
}

size_t utf8_sequence(std::string_view s, size_t at) {
  const auto c = uint8_t(s[at]);
  if (c < 0x80) return 1;
  size_t len = 0;
  uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2, cp = c & 0x1Fu;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3, cp = c & 0x0Fu;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4, cp = c & 0x07u;
  else
    return 0;
  if (at + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto d = uint8_t(s[at + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3Fu);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no characters.
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

// What does not escape is copied in runs; a byte that begins no character becomes U+FFFD, so
// that texts from outside (sysfs, disks, file names) still make a document a reader takes.
template <class Put>
static void json_escape_each(std::string_view s, Put&& put) {
  size_t run = 0, i = 0;
  while (i < s.size()) {
    const auto c = uint8_t(s[i]);
    if (json_plain(c)) {
      ++i;
      continue;
    }
    const size_t len = c >= 0x80 ? utf8_sequence(s, i) : 0;
    if (len) {
      i += len;
      continue;
    }
    put(s.substr(run, i - run));
    char buf[6];
    if (c >= 0x80)
      put(std::string_view("\xEF\xBF\xBD", 3));
    else
      put(std::string_view(buf, size_t(json_escape_byte(c, buf) - buf)));
    run = ++i;
  }
  put(s.substr(run));
}

void json_escape_full_append(std::string& out, std::string_view s) {
  json_escape_each(s, [&out](std::string_view piece) { out.append(piece); });
}

char* json_escape_full_to(char* to, std::string_view s) {
  json_escape_each(s, [&to](std::string_view piece) {
    if (piece.empty()) return;
    std::memcpy(to, piece.data(), piece.size());
    to += piece.size();
  });
  return to;
}

std::string json_escape_full(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  json_escape_full_append(out, s);
  return out;
}

// The four hexadecimal digits at `at` as a number, or -1.
static int32_t json_hex4(const std::string& s, size_t at) {
  int32_t v = 0;
  // There is no bounds check here: callers first make sure that at + 4 lies within the string.
  for (size_t k = at; k < at + 4; ++k) {
    const int h = hex_value(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// An escape that is unknown, cut short or has bad digits loses nothing: its backslash is copied
// alone and the following characters are read as ordinary text.
std::string json_unescape_full(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i++];
      continue;
    }
    char e = s[i + 1];
    if (is_escape_sym(e))
      out += e;
    else if (e == 'n')
      out += '\n';
    else if (e == 'r')
      out += '\r';
    else if (e == 't')
      out += '\t';
    else if (e == 'b')
      out += '\b';  // a browser's JSON encoder writes these three too
    else if (e == 'f')
      out += '\f';
    else if (e == '/')
      out += '/';
    else if (e == 'u' && i + 6 <= s.size()) {
      int32_t v = json_hex4(s, i + 2);
      if (v < 0) {
        out += s[i++];
        continue;
      }
      i += 6;
      // A character beyond U+FFFF comes as a surrogate pair; a lone surrogate stays one, in a
      // form the code page conversion refuses.
      if (v >= 0xD800 && v <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
        // The second escape is consumed only if it is a low surrogate; otherwise i stays on it and
        // the next round decodes it by itself.
        const int32_t low = json_hex4(s, i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
      }
      append_utf8(uint32_t(v), out);
      continue;
    } else {
      out += s[i++];
      continue;
    }
    i += 2;
  }
  return out;
}

// Pieces are added to what `out` already holds. A delimiter at the end adds no empty piece: `a,b,`
// gives two, and an empty string gives none.
void split(const std::string& s, char delim, std::vector<std::string>& out) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t d = s.find(delim, pos);
    if (d == std::string::npos) {
      out.push_back(s.substr(pos));
      return;
    }
    out.push_back(s.substr(pos, d - pos));
    pos = d + 1;
  }
}

void split2(const std::string& s, char delim, std::vector<std::string>& out) {
  split3(s, std::string(1, delim), out);
}

// Unlike split, this keeps the piece after the last delimiter even when it is empty: `a,b,` gives
// three pieces and an empty string gives one.
void split3(const std::string& s, const std::string& delim, std::vector<std::string>& out) {
  // An empty delimiter would be found at pos each time without moving it, and the loop would not
  // end.
  if (delim.empty()) {
    out.push_back(s);
    return;
  }
  size_t pos = 0;
  for (;;) {
    size_t d = s.find(delim, pos);
    if (d == std::string::npos) break;
    out.push_back(s.substr(pos, d - pos));
    pos = d + delim.size();
  }
  out.push_back(s.substr(pos));
}

std::string int_to_string(int32_t v) { return std::to_string(v); }

std::string format_to_str(const char* fmt, ...) {
  char small[256];
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  // The first vsnprintf uses up `ap`, so a second pass needs its own copy.
  va_copy(again, ap);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  // n leaves out the terminating zero: 255 characters still fit, while 256 need the second pass,
  // which makes room for the zero and then cuts it off.
  if (size_t(n) < sizeof small) {
    out.assign(small, size_t(n));
  } else {
    out.resize(size_t(n) + 1);
    vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(size_t(n));
  }
  va_end(again);
  return out;
}

// ---------------------------------------------------------------- files

bool file_exists(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return f.is_open();
}

bool read_file(const char* path, std::string& text) {
  std::ifstream f(path, std::ios::binary);
  if (!f.is_open()) return false;
  size_t before = text.size();
  // A read that fails after the open (a directory, a /proc entry whose process just ended) throws
  // from the stream buffer whatever the stream's exception mask.
  try {
    text.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    text.resize(before);
    return false;
  }
  // An empty file gives false, just like one that cannot be opened. Text the caller already had
  // stays in front of what was read.
  return text.size() > before;
}

bool write_file(const char* path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f.is_open()) return false;
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A full disk must not pass for a written file: callers retry and report.
  f.close();
  // Closing flushes the buffer, so the state is tested after it; an earlier failed write shows
  // here too.
  return !f.fail();
}

// With `a=1;b=2`, key `b=` and end `;` the result is `2`: without an end mark the rest of the text
// is taken. A missing key and an empty value both give an empty string.
std::string get_parameter(const std::string& text, const std::string& key, const std::string& end) {
  size_t k = text.find(key);
  if (k == std::string::npos) return {};
  std::string rest = text.substr(k + key.size());
  size_t e = rest.find(end);
  return e == std::string::npos ? rest : rest.substr(0, e);
}

namespace {

// Closes its descriptor on every way out.
struct OwnedFd {
  int fd;
  ~OwnedFd() {
    if (fd >= 0) close(fd);
  }
};

// Opens `name` below the directory `dirfd` for reading, one component at a time and following no
// link on the way: whatever a link says, the file reached is inside the directory.
int open_below(int dirfd, const std::string& name) {
  std::vector<std::string> path;
  for (size_t at = 0; at <= name.size();) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return -1;
    path.push_back(part);
  }
  if (path.empty()) return -1;
  OwnedFd at{fcntl(dirfd, F_DUPFD_CLOEXEC, 0)};
  for (size_t i = 0; at.fd >= 0 && i + 1 < path.size(); ++i) {
    const int next = openat(at.fd, path[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(at.fd);
    at.fd = next;
  }
  if (at.fd < 0) return -1;
  // A pipe must not block the open, nor a terminal become ours.
  return openat(at.fd, path.back().c_str(),
                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

bool read_file_below(const std::string& dir, const std::string& name, std::string& text) {
  const OwnedFd d{open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (d.fd < 0) return false;
  const OwnedFd f{open_below(d.fd, name)};
  struct stat st {};
  if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const size_t before = text.size();
  char buf[65536];
  for (;;) {
    const ssize_t n = read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      text.resize(before);
      return false;
    }
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  return text.size() > before;
}

int open_log_file(const char* name) {
  auto refuse = [name] {
    out::notice(std::string(name) + " is not a plain file of its own: left untouched");
    return -1;
  };
  // Nothing but a regular file is opened at all: an open alone can set off a device.
  struct stat st {};
  if (lstat(name, &st) == 0 && !S_ISREG(st.st_mode)) return refuse();
  const int fd =
      open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return errno == ELOOP ? refuse() : -1;
  // Checked on what was opened, since the name may have changed meanwhile; a second name would
  // cut another file, wherever it lives on this file system.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    close(fd);
    return refuse();
  }
  if (ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

pid_t spawn_program(const std::vector<std::string>& argv, int out_fd, int err_fd) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (err_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : 0;
}

}  // namespace quorvane
