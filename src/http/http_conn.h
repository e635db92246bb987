// Open connections read side by side; each request is handled once it is complete, one at a
// time, in the order in which requests become complete.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "http/http_parser.h"

namespace quorvane {

// The bytes of one connection as the server loop sees them: a socket in the program, bytes in
// memory for the fuzz target and the tests.
class ConnStream {
 public:
  static constexpr long kNothingYet = -1;
  static constexpr long kFailed = -2;
  virtual ~ConnStream() = default;
  // Up to `cap` bytes without waiting: their count, 0 at the end of the stream, kNothingYet or
  // kFailed.
  virtual long read(uint8_t* to, size_t cap) = 0;
  // Up to `n` bytes of the answer without waiting: the count taken (0 when none fits now), or
  // kFailed when the peer is gone.
  virtual long write(const char* from, size_t n) = 0;
  // Ends the connection. `whole`: every byte read belonged to the request and nothing followed.
  virtual void close(bool whole) = 0;
};

// The request in `bytes` parsed and routed: `response` gets its answer (for a POST whose body
// is still coming, the answer it gets once the body is in), `r.path` the target of a POST to be
// carried out; the count of body bytes still to come.
int32_t take_request(const uint8_t* bytes, int32_t count, std::ostringstream& response,
                     parsing_result& r);

class HttpConnections {
 public:
  static constexpr size_t kMaxOpen = 64;
  // The most one read of a connection takes.
  static constexpr size_t kReadSize = 1400;
  static constexpr int64_t kBodyBudgetMs = 1000;

  explicit HttpConnections(int64_t now_ms) : last_request_ms_(now_ms) {}
  ~HttpConnections() { close_all(); }

  // A new connection; with kMaxOpen open, the one that has waited longest, on its request or on a
  // client that takes no more of its answer, is closed to make room.
  void add(std::unique_ptr<ConnStream> stream, int64_t now_ms);
  // Reads what connection `i` has and handles its request once it is complete; or, while its
  // answer is going out, sends what fits.
  void ready(size_t i, int64_t now_ms);
  // True while connection `i` waits to send the rest of its answer rather than for bytes.
  bool sending(size_t i) const { return !conns_[i].out.empty(); }
  // Closes connections past their time, answers bodies past their budget, gives up answers
  // that a client has not taken in time.
  void expire(int64_t now_ms);
  // Drops closed connections from the list; indices change only here.
  void sweep();
  void close_all();

  size_t size() const { return conns_.size(); }
  // Null once the connection is closed (until the next sweep).
  ConnStream* stream(size_t i) const { return conns_[i].stream.get(); }
  // The earliest time at which expire() has something to do; INT64_MAX when nothing is open.
  int64_t next_deadline() const;
  // When the last request was accepted (or the list was made): a refused one does not count.
  int64_t last_request_ms() const { return last_request_ms_; }

  // Told of every request taken: a GET or an answered POST as its header block is accepted, a
  // POST to be carried out with its whole body, just before it is. For tests and the fuzz target.
  std::function<void(const parsing_result&)> on_taken;

 private:
  struct Conn {
    std::unique_ptr<ConnStream> stream;
    int64_t deadline_ms = 0;  // the whole request by then, or its body's budget
    std::string in;           // the header block and the body bytes that came with it
    size_t block = 0;         // size of the header block once it is in
    uint64_t read_total = 0;
    // A POST waiting for the rest of its body.
    parsing_result record;
    std::string answer;
    std::string rest;
    size_t missing = 0;
    ChunkedBody chunks{size_t(kMaxContentLength)};
    std::string interim;           // the part of a 100 Continue that did not fit at once
    int64_t waiting_since_ms = 0;  // accepted, or the last time its answer made progress
    // An answer that did not fit at once, what of it went out, and how the connection ends.
    std::string out;
    size_t out_done = 0;
    bool whole = false;
  };

  bool take_bytes(Conn& c, int64_t now_ms);
  void take_body(Conn& c, const char* bytes, size_t n, int64_t now_ms);
  void start_request(Conn& c, int64_t now_ms);
  // `refusal`: 0 for a complete body, -1 for a cut one, else the status that refuses it.
  void finish_body(Conn& c, int refusal, int64_t now_ms);
  void send_interim(Conn& c);
  void answer_and_close(Conn& c, const std::string& answer, bool whole, int64_t now_ms);
  enum class Sent { kAll, kPart, kFailed };
  Sent send_some(Conn& c, const char* from, size_t n);
  void end_send(Conn& c, bool sent);
  void drop(Conn& c);

  std::vector<Conn> conns_;
  // Scratch for one read of a connection; nothing in it outlives the read.
  uint8_t read_buffer_[kReadSize];
  std::ostringstream response_;
  std::string spare_;  // keeps its room from one answer to the next
  int64_t last_request_ms_;
};

}  // namespace quorvane
