// Open connections read side by side; requests handled one at a time as they become complete.
#include "http/http_conn.h"

#include <algorithm>
#include <climits>

#include "http/http_answers.h"
#include "http/http_mask.h"
#include "http/http_routes.h"
#include "http/http_server.h"
#include "util/out.h"
#include "util/utils.h"

namespace quorvane {

namespace {

constexpr size_t kKeptAnswerBytes = 64 * 1024;

std::string refusal(int status) {
  std::ostringstream s;
  set_refusal(s, status);
  return s.str();
}

void trace_in(const std::string& text) {
  out::trace(out::Trace::h2, [&] { return " <<<JSON_IN     " + mask_http_secret(text) + "\n\n"; });
}

// Room for `more` bytes, never beyond `limit`: an announced size that never comes costs nothing.
void grow(std::string& s, size_t more, size_t limit) {
  const size_t need = s.size() + more;
  if (need <= s.capacity()) return;
  s.reserve(std::min(limit, std::max(need, 2 * s.capacity())));
}

}  // namespace

int32_t take_request(const uint8_t* bytes, int32_t count, std::ostringstream& response,
                     parsing_result& r) {
  const int32_t missing = parse(bytes, count, response, r);
  if (r.method == "GET") route_get(r.target, response);
  if (r.method != "POST") return 0;
  return route_post(r, response, missing);
}

void HttpConnections::add(std::unique_ptr<ConnStream> stream, int64_t now_ms) {
  size_t open = 0;
  for (const Conn& c : conns_) open += c.stream != nullptr;
  if (open >= kMaxOpen) {
    // Every open one waits, on its request or on its client: the longest waiting gives way, so
    // that clients that send or take nothing cannot keep the page out.
    auto longest = conns_.end();
    for (auto it = conns_.begin(); it != conns_.end(); ++it)
      if (it->stream &&
          (longest == conns_.end() || it->waiting_since_ms < longest->waiting_since_ms))
        longest = it;
    if (!longest->out.empty()) out::text("send failed\n");
    drop(*longest);
  }
  Conn c;
  c.stream = std::move(stream);
  c.deadline_ms = now_ms + int64_t(TimeoutSelectForRecv) * 1000;
  c.waiting_since_ms = now_ms;
  conns_.push_back(std::move(c));
}

void HttpConnections::ready(size_t i, int64_t now_ms) {
  Conn& c = conns_[i];
  if (!c.out.empty()) {
    const size_t done = c.out_done;
    const Sent sent = send_some(c, c.out.data() + done, c.out.size() - done);
    if (c.out_done > done) c.waiting_since_ms = now_ms;
    if (sent != Sent::kPart) end_send(c, sent == Sent::kAll);
    return;
  }
  // Reading ends once the request is answered, though its answer may still be going out.
  while (c.stream && c.out.empty() && take_bytes(c, now_ms)) {
  }
}

// One read; false when there is nothing more to read now.
bool HttpConnections::take_bytes(Conn& c, int64_t now_ms) {
  const long n = c.stream->read(read_buffer_, kReadSize);
  if (n == ConnStream::kNothingYet) return false;
  if (n == ConnStream::kFailed) {
    // Before the header block is in nothing was asked; a body cut by a reset is answered as cut.
    if (c.block)
      finish_body(c, -1, now_ms);
    else
      drop(c);
    return false;
  }
  if (n == 0) {
    if (c.block) {
      finish_body(c, -1, now_ms);
      return false;
    }
    // The peer ended before its header block was complete: nothing of it is judged or carried
    // out. An empty read is answered as the request parser answers it.
    if (!c.in.empty()) trace_in(c.in);
    answer_and_close(c, refusal(404), true, now_ms);
    return false;
  }
  c.read_total += uint64_t(n);
  const char* bytes = reinterpret_cast<const char*>(read_buffer_);
  if (c.block) {
    // The body's budget runs from the last byte that came: a large upload is not cut for its size.
    c.deadline_ms = now_ms + kBodyBudgetMs;
    take_body(c, bytes, size_t(n), now_ms);
    return true;
  }
  const size_t before = c.in.size();
  c.in.append(bytes, size_t(n));
  c.block = header_block_size(c.in, before);
  if (c.block > kMaxHeaderBlock || (!c.block && c.in.size() >= kMaxHeaderBlock)) {
    trace_in(c.in);
    answer_and_close(c, refusal(431), false, now_ms);
    return false;
  }
  // Lines that do not end in CR LF never make a block end: refused now, not after a wait.
  if (!c.block && bare_line_end(c.in, before ? before - 1 : 0) != std::string::npos) {
    trace_in(c.in);
    answer_and_close(c, refusal(400), false, now_ms);
    return false;
  }
  if (c.block) start_request(c, now_ms);
  return true;
}

// Body bytes after its header block; those past the body's end belong to no request.
void HttpConnections::take_body(Conn& c, const char* bytes, size_t n, int64_t now_ms) {
  if (c.record.chunked) {
    size_t used = 0;
    switch (c.chunks.feed(bytes, n, c.rest, used)) {
      case ChunkedBody::State::kMore: return;
      case ChunkedBody::State::kDone: return finish_body(c, 0, now_ms);
      case ChunkedBody::State::kTooLarge: return finish_body(c, 413, now_ms);
      case ChunkedBody::State::kBad: return finish_body(c, 400, now_ms);
    }
    return;
  }
  const size_t k = std::min(n, c.missing - c.rest.size());
  grow(c.rest, k, c.missing);
  c.rest.append(bytes, k);
  if (c.rest.size() == c.missing) finish_body(c, 0, now_ms);
}

void HttpConnections::start_request(Conn& c, int64_t now_ms) {
  c.record.clear();
  spare_.clear();
  response_.str(std::move(spare_));
  response_.clear();
  const int32_t missing = take_request(reinterpret_cast<const uint8_t*>(c.in.data()),
                                       int32_t(c.in.size()), response_, c.record);
  if (missing > 0) {
    c.answer = std::move(response_).str();
    c.missing = size_t(missing);
    c.deadline_ms = now_ms + kBodyBudgetMs;
    if (c.record.chunked) {
      c.chunks = ChunkedBody(size_t(kMaxContentLength));
      take_body(c, c.in.data() + c.block, c.in.size() - c.block, now_ms);
    }
    // Told at once that its body is wanted, a client need not wait to find out.
    if (c.stream && c.out.empty() && c.record.expect_continue) send_interim(c);
    return;
  }
  if (on_taken && !c.record.method.empty()) on_taken(c.record);
  // Nothing but this request was read: a plain close cannot turn into a reset.
  const int64_t length = c.record.chunked ? -1 : c.record.content_length;
  const bool whole = missing == 0 && length >= 0 && c.read_total == c.block + uint64_t(length);
  spare_ = std::move(response_).str();
  settle_post(c.record, spare_);
  answer_and_close(c, spare_, whole, now_ms);
  // A large export is not held on to until the next one.
  if (spare_.capacity() > kKeptAnswerBytes) std::string().swap(spare_);
  // Uploads are carried out only after the client has its answer.
  if (!c.record.path.empty()) carry_out_post(c.record);
  c.record.clear();
}

void HttpConnections::finish_body(Conn& c, int refusal_status, int64_t now_ms) {
  if (refusal_status == 0) {
    const size_t first = c.record.content.size();
    fill_content(c.record, reinterpret_cast<const uint8_t*>(c.rest.data()), int32_t(c.rest.size()),
                 0);
    out::trace(out::Trace::h2,
               [&] { return " <<<JSON_IN     " + masked_tail(c.record.content, first) + "\n\n"; });
    if (on_taken) on_taken(c.record);
    settle_post(c.record, c.answer);
  } else if (refusal_status < 0) {
    // A cut body is never carried out: the client learns of it from the error envelope.
    out::notice("Error size query body");
    std::ostringstream s;
    set_response_json(s, json_error);
    c.answer = s.str();
    c.record.path.clear();
  } else {
    c.answer = refusal(refusal_status);
    c.record.path.clear();
  }
  std::string().swap(c.rest);
  answer_and_close(c, c.answer, false, now_ms);
  if (!c.record.path.empty()) carry_out_post(c.record);
  c.record.clear();
  std::string().swap(c.record.content);
}

void HttpConnections::send_interim(Conn& c) {
  static const std::string k100 = "HTTP/1.1 100 Continue\r\n\r\n";
  size_t done = 0;
  while (done < k100.size()) {
    const long k = c.stream->write(k100.data() + done, k100.size() - done);
    if (k <= 0) break;
    done += size_t(k);
  }
  c.interim = k100.substr(done);
}

// The answer goes out without waiting for the client to take it: what does not fit now is sent
// as the client makes room, within TimeoutSelectForRecv.
void HttpConnections::answer_and_close(Conn& c, const std::string& answer, bool whole,
                                       int64_t now_ms) {
  // Refusals keep nothing alive: a page that only gets refused must not hold the bridge up.
  if (answer.compare(0, 10, "HTTP/1.1 4") != 0 && answer.compare(0, 10, "HTTP/1.1 5") != 0)
    last_request_ms_ = now_ms;
  c.whole = whole;
  c.out_done = 0;
  if (!c.interim.empty()) {
    std::string rest = std::move(c.interim) + answer;
    c.interim.clear();
    return answer_and_close(c, rest, whole, now_ms);
  }
  const Sent sent = send_some(c, answer.data(), answer.size());
  out::trace(out::Trace::h1, [&] {
    return " >>>JSON_OUT    " + mask_http_secret(std::string(answer.c_str())) + "\n\n";
  });
  std::string().swap(c.in);
  if (sent != Sent::kPart) return end_send(c, sent == Sent::kAll);
  c.out.assign(answer, c.out_done, std::string::npos);
  c.out_done = 0;
  c.deadline_ms = now_ms + int64_t(TimeoutSelectForRecv) * 1000;
  c.waiting_since_ms = now_ms;
}

// Sends what fits now of [from, from + n).
HttpConnections::Sent HttpConnections::send_some(Conn& c, const char* from, size_t n) {
  size_t done = 0;
  while (done < n) {
    const long k = c.stream->write(from + done, n - done);
    if (k == ConnStream::kFailed) return Sent::kFailed;
    if (k <= 0) break;
    done += size_t(k);
  }
  c.out_done += done;
  return done == n ? Sent::kAll : Sent::kPart;
}

void HttpConnections::end_send(Conn& c, bool sent) {
  if (!sent) {
    out::text("send failed\n");
  }
  c.stream->close(c.whole && sent);
  c.stream.reset();
  std::string().swap(c.in);
  std::string().swap(c.answer);
  std::string().swap(c.out);
  c.out_done = 0;
}

void HttpConnections::drop(Conn& c) {
  c.stream->close(false);
  c.stream.reset();
  std::string().swap(c.in);
  std::string().swap(c.answer);
  std::string().swap(c.rest);
  std::string().swap(c.out);
  c.interim.clear();
  c.record = parsing_result();
}

void HttpConnections::expire(int64_t now_ms) {
  for (Conn& c : conns_) {
    if (!c.stream || now_ms < c.deadline_ms) continue;
    // A request still without its header block is closed without an answer; a body past its
    // budget is answered as cut; an answer not taken in time is given up.
    if (!c.out.empty())
      end_send(c, false);
    else if (c.block && c.missing)
      finish_body(c, -1, now_ms);
    else
      drop(c);
  }
}

void HttpConnections::sweep() {
  conns_.erase(
      std::remove_if(conns_.begin(), conns_.end(), [](const Conn& c) { return !c.stream; }),
      conns_.end());
}

void HttpConnections::close_all() {
  for (Conn& c : conns_)
    if (c.stream) drop(c);
  conns_.clear();
}

int64_t HttpConnections::next_deadline() const {
  int64_t next = INT64_MAX;
  for (const Conn& c : conns_)
    if (c.stream) next = std::min(next, c.deadline_ms);
  return next;
}

}  // namespace quorvane
