// The HTTP server loop: one connection at a time on 127.0.0.1.
#include "http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "http/http_parser.h"
#include "shell/main.h"
#include "util/utils.h"

extern char** environ;

const int32_t TimeoutSelectForAccept = 15;
const int32_t TimeoutSelectForRecv = 5;
uint8_t readBuffer[kReadBufferSize];

static std::atomic<int> bound_port{0};

int http_port() { return bound_port.load(); }

static void say(const std::string& text) {
  std::cout << text;
  std::cout.flush();
}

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

// Opens the interface in the sudo caller's browser; no shell sees the user name.
static pid_t start_browser(int port) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  say("su " + user_name + " -c \"x-www-browser " + url + "\"\n");
  if (!plain_login_name(user_name)) {
    put_notice(user_name.empty() ? "no sudo user: the browser is not started"
                                 : "sudo user name is not a plain login name: the browser is not started");
    return 0;
  }
  std::string cmd = "x-www-browser " + url;
  char* argv[] = {const_cast<char*>("su"), const_cast<char*>(user_name.c_str()),
                  const_cast<char*>("-c"), cmd.data(), nullptr};
  // The browser's own chatter (D-Bus complaints and the like) stays off the bridge's console:
  // it goes to a file beside error.log, or nowhere when that cannot be written.
  int out = open("browser.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, out, 2);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "su", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (out >= 0) close(out);
  if (rc != 0) {
    put_notice("the browser could not be started");
    return 0;
  }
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

// Waits until `fd` is readable; 1 readable, 0 time out, -1 error.
static int wait_readable(int fd, long sec, long usec) {
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(fd, &rd);
  timeval tv{sec, usec};
  return select(fd + 1, &rd, nullptr, nullptr, &tv);
}

// Reads the rest of a body within one second for all waits together; stops early once the
// announced bytes are in.
static std::string read_rest(int fd, int32_t missing) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::seconds(1);
  std::string body;
  while (body.size() < size_t(missing)) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now());
    if (left.count() <= 0) break;
    if (wait_readable(fd, long(left.count() / 1000000), long(left.count() % 1000000)) <= 0) break;
    ssize_t n = recv(fd, readBuffer, kReadBufferSize, 0);
    if (n <= 0) break;
    body.append(reinterpret_cast<const char*>(readBuffer), size_t(n));
  }
  return body;
}

// MSG_MORE holds the answer's last segment back for the close that follows at once, so that the
// end of the connection rides in it instead of a segment of its own.
static bool send_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_MORE);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Unread request bytes would make close() reset the connection, and a reset can throw away an
// answer the client has not read yet; so end our side first and drop what is already there.
static void close_gently(int fd) {
  shutdown(fd, SHUT_WR);
  for (int i = 0; i < 64 && recv(fd, readBuffer, kReadBufferSize, MSG_DONTWAIT) > 0; ++i) {
  }
  close(fd);
}

// True when the first read held one whole request and nothing after it: then no byte can be left
// unread (but by a client that sends again before its answer), and a plain close is safe.
static bool read_exactly(ssize_t n, const parsing_result& record) {
  const std::string_view data(reinterpret_cast<const char*>(readBuffer), size_t(n));
  const size_t end = data.find("\r\n\r\n");
  return end != std::string_view::npos && record.content_length >= 0 &&
         end + 4 + size_t(record.content_length) == size_t(n);
}

constexpr size_t kKeptAnswerBytes = 64 * 1024;

// `response` and `spare` are kept from one connection to the next: a new stream costs a locale
// set-up, and the spare buffer keeps its room for the next answer. True when the request was read
// to its last byte by the first read.
static bool serve_connection(int fd, parsing_result& record, std::ostringstream& response,
                             std::string& spare) {
  record.clear();
  spare.clear();
  response.str(std::move(spare));
  response.clear();
  // The first read waits at most TimeoutSelectForRecv (the socket's receive time-out, taken over
  // from the listening socket); a client that sends nothing gets no answer.
  ssize_t n = recv(fd, readBuffer, kReadBufferSize, 0);
  if (n < 0) return false;

  int32_t missing = parse(readBuffer, int32_t(n), response, record);
  const bool whole = missing <= 0 && read_exactly(n, record);
  if (missing > 0) {
    std::string rest = read_rest(fd, missing);
    if (record.content.size() + rest.size() == size_t(int64_t(record.content_length))) {
      fill_content(record, reinterpret_cast<const uint8_t*>(rest.data()), int32_t(rest.size()), 0);
      if (debug_mode && dm_h2) put_notice(" <<<JSON_IN     " + mask_http_secret(rest) + "\n\n");
    } else {
      put_notice("Error size query body");
    }
  }

  const std::string& out = spare = std::move(response).str();
  bool sent = send_all(fd, out);
  if (debug_mode && dm_h1)
    put_notice(" >>>JSON_OUT    " + mask_http_secret(std::string(out.c_str())) + "\n\n");
  if (!sent) say("send failed\n");
  // A large export is not held on to until the next one.
  if (spare.capacity() > kKeptAnswerBytes) std::string().swap(spare);
  return whole;
}

int http_server() {
  // A peer that closed its end must never take the process down.
  signal(SIGPIPE, SIG_IGN);

  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ls < 0) {
    perror("socket");
    is_exit = true;
    return 1;
  }
  // Lingering connections of an earlier run must not push the server off its port.
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Accepted sockets take these over, which spares two system calls per request: the first read
  // waits TimeoutSelectForRecv, and an answer that the peer never reads must not stop the server.
  timeval wait{TimeoutSelectForRecv, 0};
  setsockopt(ls, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  setsockopt(ls, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);

  int port = kFirstPort;
  for (;; ++port) {
    say("bind port " + std::to_string(port) + "...\n");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bound_port = port;
      break;
    }
    perror("bind");
    if (port >= kLastPort) {
      close(ls);
      is_exit = true;
      return 1;
    }
  }
  // Listening before the browser starts, so that its first request finds the port open.
  if (listen(ls, 1) != 0) {
    perror("listen");
    close(ls);
    is_exit = true;
    return 1;
  }
  pid_t browser = start_browser(port);

  parsing_result record;
  std::ostringstream response;
  std::string spare;
  // accept() itself waits, TimeoutSelectForRecv at a time (the listening socket's receive
  // time-out); the server ends after TimeoutSelectForAccept without a connection.
  int idle_waits = 0;
  while (!is_exit) {
    reap_now_and_then(browser);
    int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (++idle_waits * TimeoutSelectForRecv < TimeoutSelectForAccept) continue;
        is_exit = true;
        break;
      }
      // A client that gave up while waiting in the backlog is no reason to stop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      perror("accept");
      is_exit = true;
      break;
    }
    idle_waits = 0;
    if (serve_connection(fd, record, response, spare))
      close(fd);
    else
      close_gently(fd);
    // Uploads are carried out only after the client has its answer.
    if (!record.path.empty()) parse_post_query(record);
  }
  reap(browser);
  close(ls);
  say("close listen socket\n");
  return 0;
}
