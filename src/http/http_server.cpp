// The HTTP server loop on 127.0.0.1: connections read side by side, requests handled one at a time.
#include "http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/http_conn.h"
#include "link/dev_port.h"
#include "util/out.h"
#include "util/utils.h"

namespace quorvane {

std::atomic<bool> is_exit{false};
std::string user_name;

const int32_t TimeoutSelectForAccept = 15;
const int32_t TimeoutSelectForRecv = 5;

// What http_port() answers: set by the server thread once bound, read by any.
static std::atomic<int> bound_port{0};

int http_port() { return bound_port.load(); }

// A name that can go to `su` as one argument without being taken for an option.
static bool plain_login_name(const std::string& name) {
  if (name.empty() || name[0] == '-') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Opens the interface in the desktop user's browser, never through a shell. A bridge run as a
// user starts it itself; run as root, it starts it through `su` as the caller of sudo or pkexec.
static pid_t start_browser(int port) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  std::vector<std::string> argv;
  if (geteuid() != 0) {
    out::text("x-www-browser " + url + "\n");
    argv = {"x-www-browser", url};
  } else {
    out::text("su " + user_name + " -c \"x-www-browser " + url + "\"\n");
    if (!plain_login_name(user_name)) {
      out::notice(user_name.empty()
                      ? "no sudo user: the browser is not started"
                      : "sudo user name is not a plain login name: the browser is not started");
      return 0;
    }
    argv = {"su", user_name, "-c", "x-www-browser " + url};
  }
  // The browser's own chatter (D-Bus complaints and the like) stays off the bridge's console:
  // it goes to a file beside error.log, or nowhere when that cannot be written.
  const int log = open_log_file("browser.log");
  const pid_t pid = spawn_program(argv, log, log);
  if (log >= 0) close(log);
  if (pid == 0) out::notice("the browser could not be started");
  return pid;
}

static void reap(pid_t& pid) {
  if (pid > 0 && waitpid(pid, nullptr, WNOHANG) != 0) pid = 0;
}

// The browser's starter is looked for at most once a second, not on every request.
static void reap_now_and_then(pid_t& pid) {
  using clock = std::chrono::steady_clock;
  static clock::time_point next;
  if (pid <= 0) return;
  const auto now = clock::now();
  if (now < next) return;
  next = now + std::chrono::seconds(1);
  reap(pid);
}

static int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Sockets whose answer is out while their client may still be sending (the body of a refused
// upload, bytes after a request): closed at once, they would answer those bytes with a reset, and
// a reset can cost the client the answer it has not read yet (a browser then reports a network
// error). They are drained until the client ends its side or kLingerMs have passed.
class Closing {
 public:
  static constexpr int64_t kLingerMs = 2000;
  Closing() = default;
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;
  ~Closing() { close_all(); }

  // Takes `fd` after our side of it has been shut down.
  void add(int fd, int64_t now) {
    if (socks_.size() >= HttpConnections::kMaxOpen) {
      ::close(socks_.front().fd);
      socks_.erase(socks_.begin());
    }
    socks_.push_back({fd, now + kLingerMs});
  }
  size_t size() const { return socks_.size(); }
  int fd(size_t i) const { return socks_[i].fd; }
  // Drops what socket `i` has; closes it once its client has ended.
  void ready(size_t i) {
    uint8_t dropped[HttpConnections::kReadSize];
    for (int k = 0; k < 16; ++k) {
      const ssize_t n = recv(socks_[i].fd, dropped, sizeof dropped, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      socks_[i].deadline_ms = 0;
      return;
    }
  }
  void expire(int64_t now) {
    auto end = std::remove_if(socks_.begin(), socks_.end(), [now](const Sock& s) {
      if (now < s.deadline_ms) return false;
      ::close(s.fd);
      return true;
    });
    socks_.erase(end, socks_.end());
  }
  int64_t next_deadline() const {
    int64_t next = INT64_MAX;
    for (const Sock& s : socks_) next = std::min(next, s.deadline_ms);
    return next;
  }
  void close_all() {
    for (const Sock& s : socks_) ::close(s.fd);
    socks_.clear();
  }

 private:
  struct Sock {
    int fd;
    int64_t deadline_ms;
  };
  std::vector<Sock> socks_;
};

// A connection's socket. Neither reads nor writes wait: poll says when bytes are there, or when
// a client has made room for the rest of its answer.
class SocketStream : public ConnStream {
 public:
  SocketStream(int fd, Closing& closing) : fd_(fd), closing_(closing) {}
  ~SocketStream() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  long read(uint8_t* to, size_t cap) override {
    for (;;) {
      ssize_t n = recv(fd_, to, cap, MSG_DONTWAIT);
      if (n >= 0) return long(n);
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? kNothingYet : kFailed;
    }
  }

  // MSG_MORE holds the answer's last segment back for the close that follows at once, so that
  // the end of the connection rides in it instead of a segment of its own.
  long write(const char* from, size_t n) override {
    for (;;) {
      ssize_t k = ::send(fd_, from, n, MSG_NOSIGNAL | MSG_MORE | MSG_DONTWAIT);
      if (k >= 0) return long(k);
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : kFailed;
    }
  }

  // When more than the request may come, our side ends first and the rest is drained.
  void close(bool whole) override {
    if (whole) {
      ::close(fd_);
    } else {
      shutdown(fd_, SHUT_WR);
      closing_.add(fd_, now_ms());
    }
    fd_ = -1;
  }

 private:
  int fd_;
  Closing& closing_;
};

// A socket listening on the first free port from `port` on; -1 when none is free (or no socket).
// Two servers starting at once may both bind a port (SO_REUSEADDR) until one of them listens:
// the other's listen then fails as a bind would, and it goes on to the next port alike.
int listen_on_free_port(int& port, const std::function<void(int)>& after_bind) {
  for (;; ++port) {
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (ls < 0) {
      out::error("socket");
      return -1;
    }
    // Lingering connections of an earlier run must not push the server off its port.
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    out::text("bind port " + std::to_string(port) + "...\n");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc == 0) {
      if (after_bind) after_bind(port);
      // Listening before the browser starts, so that its first request finds the port open. The
      // backlog holds as many as may be open at once: a connection refused by a full backlog
      // would wait a second for the client's next try, behind clients that send nothing.
      if (listen(ls, int(HttpConnections::kMaxOpen)) == 0) return ls;
      if (errno != EADDRINUSE) {
        out::error("listen");
        close(ls);
        return -1;
      }
    }
    out::error("bind");
    close(ls);
    if (port >= kLastPort) return -1;
  }
}

int http_server() {
  // A peer that closed its end must never take the process down.
  signal(SIGPIPE, SIG_IGN);

  int port = kFirstPort;
  int ls = listen_on_free_port(port);
  if (ls < 0) {
    is_exit = true;
    return 1;
  }
  bound_port = port;
  pid_t browser = start_browser(port);

  // One poll over the listening socket and every open connection: no client waits for another
  // to finish sending. The server ends TimeoutSelectForAccept after the last request.
  Closing closing;
  HttpConnections conns(now_ms());
  std::vector<pollfd> fds;
  while (!is_exit) {
    reap_now_and_then(browser);
    fds.assign(1, pollfd{ls, POLLIN, 0});
    for (size_t i = 0; i < conns.size(); ++i) {
      const short events = conns.sending(i) ? POLLOUT : POLLIN;
      fds.push_back(pollfd{static_cast<SocketStream*>(conns.stream(i))->fd(), events, 0});
    }
    const size_t first_closing = fds.size();
    for (size_t i = 0; i < closing.size(); ++i) fds.push_back(pollfd{closing.fd(i), POLLIN, 0});
    const int64_t idle_end = conns.last_request_ms() + int64_t(TimeoutSelectForAccept) * 1000;
    const int64_t wake = std::min({idle_end, conns.next_deadline(), closing.next_deadline()});
    const int64_t wait = std::max<int64_t>(0, wake - now_ms());
    int ready = poll(fds.data(), fds.size(), int(std::min<int64_t>(wait, INT32_MAX)));
    if (ready < 0 && errno != EINTR) {
      out::error("select");
      is_exit = true;
      break;
    }
    int64_t now = now_ms();
    for (size_t i = first_closing; i < fds.size(); ++i)
      if (fds[i].revents) closing.ready(i - first_closing);
    for (size_t i = 1; i < first_closing && !is_exit; ++i)
      if (fds[i].revents) conns.ready(i - 1, now);
    if (is_exit) break;
    conns.expire(now);
    conns.sweep();
    closing.expire(now);
    if (now >= conns.last_request_ms() + int64_t(TimeoutSelectForAccept) * 1000) {
      is_exit = true;
      break;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A client that gave up while waiting in the backlog is no reason to stop.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
        continue;
      out::error("accept");
      is_exit = true;
      break;
    }
    // The request is often there already: read it without waiting for the next poll.
    conns.add(std::make_unique<SocketStream>(fd, closing), now);
    conns.ready(conns.size() - 1, now);
    conns.sweep();
  }
  conns.close_all();
  closing.close_all();
  reap(browser);
  close(ls);
  out::text("close listen socket\n");
  return 0;
}

}  // namespace quorvane
