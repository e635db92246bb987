#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/http_conn.h"
#include "http/http_server.h"
#include "http/query_fixture.h"
#include "util/captured_out.h"
#include "util/out.h"
#include "util/utils.h"

using namespace quorvane;

namespace {

// One connection's side of the test: bytes handed over so far, and what came back.
struct Peer {
  std::string in;
  size_t taken = 0;
  bool ended = false, closed = false, whole = false;
  std::string out;
  size_t room = SIZE_MAX;  // what the peer takes of the answer before it stops reading
};

class PeerStream : public ConnStream {
 public:
  explicit PeerStream(Peer& p) : p_(p) {}
  long read(uint8_t* to, size_t cap) override {
    if (p_.taken == p_.in.size()) return p_.ended ? 0 : kNothingYet;
    const size_t n = std::min(cap, p_.in.size() - p_.taken);
    std::copy_n(p_.in.data() + p_.taken, n, to);
    p_.taken += n;
    return long(n);
  }
  long write(const char* from, size_t n) override {
    n = std::min(n, p_.room);
    p_.room -= n;
    p_.out.append(from, n);
    return long(n);
  }
  void close(bool whole) override {
    p_.closed = true;
    p_.whole = whole;
  }

 private:
  Peer& p_;
};

const std::string kUpload =
    "POST /tuning/device?id=-1&cmd=4 HTTP/1.1\r\nContent-Length: 40\r\n\r\n";
const std::string kConfig = "Vantrel-Conf.Korvid5.alt.core\r\nzn1-1\r\n";  // 38 bytes

}  // namespace

class HttpConnectionsTest : public QueryTest {
 protected:
  // The peers outlive the list, which closes what is still open when it goes.
  std::vector<std::unique_ptr<Peer>> peers;
  HttpConnections conns{0};
  size_t open(const std::string& first, int64_t now = 0) {
    peers.push_back(std::make_unique<Peer>());
    peers.back()->in = first;
    conns.add(std::make_unique<PeerStream>(*peers.back()), now);
    return peers.size() - 1;
  }
  void send(size_t i, const std::string& more, int64_t now) {
    peers[i]->in += more;
    conns.ready(i, now);
  }
};

// An upload whose body is still coming waits while a later, complete request is answered; it is
// carried out once its body is in. A cut one is answered with the error envelope and changes
// nothing.
TEST_F(HttpConnectionsTest, RequestsHandledInTheOrderTheyBecomeComplete) {
  const size_t upload = open(kUpload + kConfig.substr(0, 10));
  const size_t status = open("GET /tuning/device?id=-1&statusdevice HTTP/1.1\r\n");
  const size_t cut = open(kUpload + kConfig);
  conns.ready(upload, 10);
  conns.ready(status, 10);
  conns.ready(cut, 10);
  EXPECT_TRUE(peers[status]->out.empty());  // its header block is not complete yet
  send(status, "Host: 127.0.0.1\r\n\r\n", 20);
  EXPECT_TRUE(is_json_answer(peers[status]->out)) << peers[status]->out;
  EXPECT_TRUE(peers[upload]->out.empty());
  EXPECT_EQ(parser().status(), 1);

  send(upload, kConfig.substr(10) + "\r\n", 30);
  EXPECT_EQ(body_of(peers[upload]->out), json_ok);
  EXPECT_EQ(parser().status(), 10);

  // Two bytes short when the one-second budget runs out.
  parser().set_status(1);
  conns.expire(10 + HttpConnections::kBodyBudgetMs);
  EXPECT_EQ(body_of(peers[cut]->out), json_error);
  EXPECT_EQ(parser().status(), 1);
  for (const auto& p : peers) EXPECT_TRUE(p->closed);
}

TEST_F(HttpConnectionsTest, SilentOnesClosedInTimeOldestFirstWhenFull) {
  for (size_t i = 0; i < HttpConnections::kMaxOpen; ++i) open("", int64_t(i));
  open("GET /tuning/device?id=-1&version= HTTP/1.1\r\n\r\n", 100);
  EXPECT_TRUE(peers[0]->closed);
  EXPECT_TRUE(peers[0]->out.empty());
  EXPECT_FALSE(peers[1]->closed);
  conns.ready(peers.size() - 1, 100);
  EXPECT_TRUE(is_json_answer(peers.back()->out));
  // Nothing sent within TimeoutSelectForRecv: closed without an answer.
  conns.expire(int64_t(TimeoutSelectForRecv) * 1000 + 63);
  for (const auto& p : peers) EXPECT_TRUE(p->closed);
  for (size_t i = 0; i < HttpConnections::kMaxOpen; ++i) EXPECT_TRUE(peers[i]->out.empty()) << i;
  conns.sweep();
  EXPECT_EQ(conns.size(), 0u);
}

// Making room never costs an answer already going out: the oldest connection still without its
// whole request goes, and when there is none, the newcomer is that one.
TEST_F(HttpConnectionsTest, AnswersGoingOutAreNotClosedToMakeRoom) {
  const std::string version = "GET /tuning/device?id=-1&version= HTTP/1.1\r\n\r\n";
  const size_t first = open(version);
  peers[first]->room = 10;
  conns.ready(first, 0);
  ASSERT_TRUE(conns.sending(first));
  for (size_t i = 1; i < HttpConnections::kMaxOpen; ++i) open("", int64_t(i));
  const size_t newest = open(version, 100);
  EXPECT_FALSE(peers[first]->closed);
  EXPECT_TRUE(peers[1]->closed);
  conns.sweep();
  peers[first]->room = SIZE_MAX;
  conns.ready(0, 100);
  EXPECT_TRUE(peers[first]->closed);
  EXPECT_TRUE(is_json_answer(peers[first]->out)) << peers[first]->out;
  conns.ready(conns.size() - 1, 100);
  EXPECT_TRUE(is_json_answer(peers[newest]->out));

  conns.close_all();
  peers.clear();
  for (size_t i = 0; i < HttpConnections::kMaxOpen; ++i) {
    open(version, 200);
    peers.back()->room = 10;
    conns.ready(i, 200);
  }
  open(version, 300);
  EXPECT_TRUE(peers.back()->closed);
  for (size_t i = 0; i < HttpConnections::kMaxOpen; ++i) EXPECT_FALSE(peers[i]->closed) << i;
}

// A secret cut across the first part of a body and the rest is masked in both traces.
TEST_F(HttpConnectionsTest, BodyTracedMaskedAsAWhole) {
  const std::string body =
      "{\"config\":[{\"key\":\"ks1\",\"subvalues\":[{\"value\":\"Qx7Secret44\",\"index\":1}]}]}";
  const std::string head = "POST /tuning/device?id=-1&configset HTTP/1.1\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  for (size_t cut = 1; cut < body.size(); ++cut) {
    SCOPED_TRACE(cut);
    debug_mode = dm_h2 = true;
    CapturedOut cap;
    const size_t i = open(head + body.substr(0, cut));
    conns.ready(i, 0);
    send(i, body.substr(cut), 1);
    const std::string out = cap.take();
    debug_mode = dm_h2 = false;
    EXPECT_EQ(body_of(peers[i]->out), json_ok);
    for (const char* part : {"Qx7", "Secret", "t44", "x7S"})
      EXPECT_EQ(out.find(part), std::string::npos) << out;
  }
}

// A close that leaves request bytes unread, or bytes still coming, would reset the connection and
// can cost the client its answer; only a connection that sent exactly its request ends plainly.
TEST_F(HttpConnectionsTest, OnlyAConnectionThatSentExactlyItsRequestEndsPlainly) {
  const std::string get = "GET /tuning/device?id=-1&version= HTTP/1.1\r\n";
  const std::string refused_upload =
      "POST /tuning/device?id=-1&cmd=71 HTTP/1.1\r\n"
      "Origin: http://evil.example\r\nContent-Length: 5000\r\n\r\n";
  const struct {
    std::string request;
    bool whole;
  } cases[] = {
      {get + "\r\n", true},
      {get + "\r\n" + get + "\r\n", false},              // another request behind it
      {get + "Content-Length: 3\r\n\r\nabc", true},      // its body came with it
      {get + "Content-Length: 3\r\n\r\n", false},        // its body is still coming
      {refused_upload, false},                           // refused before its body came
      {refused_upload + std::string(5000, 'F'), false},  // refused: its body is not judged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const size_t i = open(c.request);
    conns.ready(i, 0);
    EXPECT_TRUE(peers[i]->closed);
    EXPECT_EQ(peers[i]->whole, c.whole);
  }
}
