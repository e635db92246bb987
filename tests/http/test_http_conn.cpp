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
    "POST /tuning/device?id=-1&cmd=4 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n";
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
  EXPECT_EQ(parser().status(), Status::no_link);

  send(upload, kConfig.substr(10) + "\r\n", 30);
  EXPECT_EQ(body_of(peers[upload]->out), json_ok);
  EXPECT_EQ(parser().status(), Status::loaded_offline);

  // Two bytes short when the one-second budget runs out.
  parser().set_status(Status::no_link);
  conns.expire(10 + HttpConnections::kBodyBudgetMs);
  EXPECT_EQ(body_of(peers[cut]->out), json_error);
  EXPECT_EQ(parser().status(), Status::no_link);
  for (const auto& p : peers) EXPECT_TRUE(p->closed);
}

TEST_F(HttpConnectionsTest, SilentOnesClosedInTimeOldestFirstWhenFull) {
  for (size_t i = 0; i < HttpConnections::kMaxOpen; ++i) open("", int64_t(i));
  open("GET /tuning/device?id=-1&version= HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 100);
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

// With every slot taken, the connection that has waited longest gives way to the new one, whether
// it waits for the rest of its request or for a client that takes no more of its answer; an
// answer that is still being taken counts as waiting only since it last moved.
TEST_F(HttpConnectionsTest, LongestWaitingGivesWayWhenFull) {
  const std::string version =
      "GET /tuning/device?id=-1&version= HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const size_t stalled = open(version, 0);
  const size_t moving = open(version, 0);
  for (size_t i : {stalled, moving}) {
    peers[i]->room = 10;
    conns.ready(i, 0);
    ASSERT_TRUE(conns.sending(i));
  }
  for (size_t i = 2; i < HttpConnections::kMaxOpen; ++i) open("", int64_t(i));
  peers[moving]->room = 10;
  conns.ready(moving, 50);
  open(version, 100);
  EXPECT_TRUE(peers[stalled]->closed);
  EXPECT_FALSE(peers[moving]->closed);
  open(version, 101);
  EXPECT_TRUE(peers[2]->closed);
  EXPECT_FALSE(peers[moving]->closed);
  for (size_t i = 3; i < peers.size(); ++i) EXPECT_FALSE(peers[i]->closed) << i;
  conns.sweep();
  conns.ready(conns.size() - 1, 101);
  EXPECT_TRUE(is_json_answer(peers.back()->out));
}

// A secret cut across the first part of a body and the rest is masked in both traces.
TEST_F(HttpConnectionsTest, BodyTracedMaskedAsAWhole) {
  const std::string body =
      "{\"config\":[{\"key\":\"ks1\",\"subvalues\":[{\"value\":\"Qx7Secret44\",\"index\":1}]}]}";
  const std::string head =
      "POST /tuning/device?id=-1&configset HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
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
  const std::string get = "GET /tuning/device?id=-1&version= HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string refused_upload =
      "POST /tuning/device?id=-1&cmd=71 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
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

// The body carried out is exactly what the request frames, by length or by chunks, whether its
// bytes come at once or one at a time; a framing that cannot be read is refused, never guessed.
TEST_F(HttpConnectionsTest, BodyIsExactlyWhatTheRequestFrames) {
  const std::string post = "POST /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string get = "GET /tuning/device?id=-1&version= HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const struct {
    std::string request;
    std::string answer_start;
    const char* body;  // carried out, or null
  } cases[] = {
      {post + "Content-Length: 5\r\n\r\nhello" + get + "\r\n", "HTTP/1.1 200 OK", "hello"},
      {chunked + "5\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 200 OK", "hello"},
      {chunked + "2;a=b\r\nhe\r\n3\r\nllo\r\n0;x\r\nT: v\r\nU:\r\n\r\n" + get, "HTTP/1.1 200 OK",
       "hello"},
      {chunked + "A\r\n0123456789\r\n00\r\n\r\n", "HTTP/1.1 200 OK", "0123456789"},
      {chunked + "0\r\n\r\n", "HTTP/1.1 200 OK", ""},
      {chunked + "0000000005\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 200 OK", "hello"},
      {chunked + "5\r\nhelloX\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request", nullptr},
      {chunked + "g\r\n", "HTTP/1.1 400 Bad Request", nullptr},
      {chunked + "\r\n", "HTTP/1.1 400 Bad Request", nullptr},
      {chunked + "5\nhello\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request", nullptr},
      {chunked + "5 \r\nhello\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request", nullptr},
      {chunked + "0\r\nno colon\r\n\r\n", "HTTP/1.1 400 Bad Request", nullptr},
      {chunked + "1000001\r\n", "HTTP/1.1 413 Content Too Large", nullptr},
      {chunked + "100000000000000000\r\n", "HTTP/1.1 413 Content Too Large", nullptr},
      // Told to wait for it, the client hears at once that its body is wanted.
      {post + "Expect: 100-Continue\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK", "{}"},
      {post + "Expect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK", "{}"},
      {get + "Expect: 100-continue\r\n\r\n", "HTTP/1.1 200 OK", nullptr},
      {"POST /nothing HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 200 OK", "{}"},
      {post + "Expect: 100-continue\r\n\r\n", "HTTP/1.1 411 Length Required", nullptr},
  };
  std::vector<std::string> taken;
  conns.on_taken = [&](const parsing_result& r) {
    if (r.method == "POST") taken.push_back(r.content);
  };
  for (const auto& c : cases) {
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(c.request + (bytewise ? " (byte by byte)" : ""));
      taken.clear();
      const size_t i = open(bytewise ? "" : c.request);
      conns.ready(i, 0);
      for (size_t k = 0; bytewise && k < c.request.size() && !peers[i]->closed; ++k)
        send(i, c.request.substr(k, 1), 0);
      EXPECT_TRUE(peers[i]->closed);
      // A body that came with its header block is not waited for: no 100 then.
      const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
      std::string want = c.answer_start;
      if (!bytewise && want.rfind(interim, 0) == 0) want.erase(0, interim.size());
      EXPECT_EQ(peers[i]->out.rfind(want, 0), 0u) << peers[i]->out;
      if (c.body)
        EXPECT_EQ(taken, std::vector<std::string>{c.body});
      else
        EXPECT_TRUE(taken.empty());
    }
  }
}

// A cut body of either kind is not carried out; a slow one is, since its budget runs from the
// last byte that came; a line end without its CR is refused as soon as it comes.
TEST_F(HttpConnectionsTest, BodyBudgetRunsFromTheLastByte) {
  const std::string post = "POST /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const int64_t step = HttpConnections::kBodyBudgetMs - 100;
  const size_t slow = open(post + "Content-Length: 10\r\n\r\nabc");
  conns.ready(slow, 0);
  const size_t slow_chunks = open(post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc");
  conns.ready(slow_chunks, 0);
  const size_t cut = open(post + "Transfer-Encoding: chunked\r\n\r\n5\r\nabc");
  conns.ready(cut, 0);
  conns.expire(step);
  send(slow, "defg", step);
  send(slow_chunks, "\r\n4\r\ndefg\r\n", step);
  conns.expire(2 * step);
  send(slow, "hij", 2 * step);
  send(slow_chunks, "3\r\nhij\r\n0\r\n\r\n", 2 * step);
  EXPECT_EQ(body_of(peers[slow]->out), json_ok);
  EXPECT_EQ(body_of(peers[slow_chunks]->out), json_ok);
  EXPECT_EQ(body_of(peers[cut]->out), json_error);

  const size_t bare = open("GET / HTTP/1.1\nHost: 127.0.0.1\n", 3000);
  conns.ready(bare, 3000);
  EXPECT_TRUE(peers[bare]->closed);
  EXPECT_EQ(peers[bare]->out, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
}

// Refused requests keep nothing alive; accepted ones do.
TEST_F(HttpConnectionsTest, OnlyAcceptedRequestsCountAsActivity) {
  const struct {
    std::string request;
    bool counts;
  } cases[] = {
      {"GET /tuning/device?id=-1&version= HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
      {"GET /tuning/device?id=-1&version= HTTP/1.1\r\n\r\n", false},
      {"GET /tuning/device?id=-1&version= HTTP/1.1\r\nHost: evil.test\r\n\r\n", false},
      {"GET /no-such-query HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
      {"POST /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
      {"GET /x HTTP/1.1\nHost: 127.0.0.1\n", false},
  };
  int64_t now = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    now += 10;
    const int64_t before = conns.last_request_ms();
    conns.ready(open(c.request, now), now);
    EXPECT_TRUE(peers.back()->closed);
    EXPECT_EQ(conns.last_request_ms(), c.counts ? now : before);
  }
}
