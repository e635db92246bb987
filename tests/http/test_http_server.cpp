#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "http/http_answers.h"
#include "http/http_server.h"
#include "link/dev_port.h"
#include "util/captured_out.h"
#include "util/out.h"
#include "util/utils.h"

using namespace quorvane;

namespace {

int connect_server() {
  for (int i = 0; i < 500; ++i) {
    int port = http_port();
    if (port != 0) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
      close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void send_text(int fd, const std::string& t) {
  ASSERT_EQ(send(fd, t.data(), t.size(), 0), ssize_t(t.size()));
}

std::string read_all(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
  close(fd);
  return out;
}

const std::string kOkBody = std::string("\r\n\r\n") + json_ok;

}  // namespace

// One server run: a body in two parts, a body cut short, a peer that resets, then the exit query.
TEST(HttpServer, BodiesPeersAndExit) {
  is_exit = false;
  debug_mode = dm_h2 = true;
  CapturedOut cap;
  int result = -1;
  std::thread server([&] { result = http_server(); });

  int fd = connect_server();
  ASSERT_GE(fd, 0);
  send_text(fd, "POST /split HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  send_text(fd, "defghij");
  std::string split = read_all(fd);

  fd = connect_server();
  send_text(fd, "POST /short HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc");
  shutdown(fd, SHUT_WR);
  std::string shortened = read_all(fd);

  fd = connect_server();
  send_text(fd, "POST /reset HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);

  fd = connect_server();
  send_text(fd, "GET /tuning/device?id=-1&exit HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string exit_answer = read_all(fd);
  server.join();
  const std::string out = cap.take();
  debug_mode = dm_h2 = false;

  EXPECT_EQ(result, 0);
  EXPECT_TRUE(is_exit);
  EXPECT_NE(split.find(kOkBody), std::string::npos) << split;
  // A cut body is answered with the error envelope and never carried out.
  EXPECT_NE(shortened.find(std::string("\r\n\r\n") + json_error), std::string::npos) << shortened;
  EXPECT_NE(exit_answer.find(kOkBody), std::string::npos) << exit_answer;
  EXPECT_NE(out.find(" <<<JSON_IN     defghij\n\n\n"), std::string::npos) << out;
  // The short body and the reset peer: the size error.
  size_t err = out.find("Error size query body\n");
  ASSERT_NE(err, std::string::npos) << out;
  EXPECT_NE(out.find("Error size query body\n", err + 1), std::string::npos) << out;
  EXPECT_NE(out.find("POST UNKNOWN QUERY: /split"), std::string::npos) << out;
  EXPECT_EQ(out.find("POST UNKNOWN QUERY: /short"), std::string::npos) << out;
  EXPECT_EQ(out.find("POST UNKNOWN QUERY: /reset"), std::string::npos) << out;
  EXPECT_NE(out.find("\nsend failed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nclose listen socket\n"), std::string::npos) << out;
}

// Two servers started at once may both bind a port until one listens: the other's listen fails,
// and it must go on to the next port with the lines of a failed bind.
TEST(HttpServer, ListenLostToAnotherServerGoesToTheNextPort) {
  int other = -1;
  int taken = 0;
  const auto listen_first = [&](int port) {
    if (other >= 0) return;
    taken = port;
    other = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(other, 1), 0);
  };
  CapturedOut cap;
  int port = kFirstPort;
  int ls = listen_on_free_port(port, listen_first);
  const std::string out = cap.take();
  const std::string err = cap.err();
  ASSERT_GE(ls, 0) << out << err;
  close(ls);
  close(other);
  ASSERT_GT(taken, 0);
  EXPECT_GT(port, taken);
  const std::string tried = "bind port " + std::to_string(taken) + "...\n";
  const std::string next = "bind port " + std::to_string(taken + 1) + "...\n";
  EXPECT_NE(out.find(tried + next), std::string::npos) << out;
  // One error line per port that was not taken, all of them a bind's.
  size_t lines = 0;
  for (size_t p = err.find("bind: Address already in use\n"); p != std::string::npos;
       p = err.find("bind: Address already in use\n", p + 1))
    ++lines;
  EXPECT_EQ(lines, size_t(port - kFirstPort)) << err;
  EXPECT_EQ(err.find("listen"), std::string::npos) << err;
}
