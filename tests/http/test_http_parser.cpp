#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "http/http_answers.h"
#include "http/http_conn.h"
#include "http/http_parser.h"
#include "http/http_server.h"
#include "http/query_fixture.h"
#include "util/utils.h"

using namespace quorvane;

using V = std::vector<std::string>;

namespace {

struct Answer {
  std::string text;
  // Body bytes still to come: the declared length minus what has arrived. It is negative when more
  // arrived than declared, and 0 for a refused request, so nobody waits for its body.
  int32_t missing;
};

Answer run(const std::string& request, parsing_result& r) {
  std::ostringstream s;
  r.clear();
  int32_t missing =
      take_request(reinterpret_cast<const uint8_t*>(request.data()), int32_t(request.size()), s, r);
  return {s.str(), missing};
}

// For tests that judge the response alone and have no use for the parsed request.
Answer run(const std::string& request) {
  parsing_result r;
  return run(request, r);
}

const std::string kOwnOrigin = "http://127.0.0.1:" + std::to_string(http_port());
const std::string kJsonHead =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nAccess-Control-Allow-Origin: " + kOwnOrigin +
    "\r\nContent-Type: application/javascript; charset=utf-8\r\n";
const std::string kOk = kJsonHead + "Content-Length: 32\r\n\r\n" + json_ok;
const std::string kForbidden = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n";
const std::string kBadRequest = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
const std::string kConfigSetLine = "POST /tuning/device?id=-1&configset HTTP/1.1\r\n";
const std::string kConfigSet = kConfigSetLine + "Host: 127.0.0.1\r\n";

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

}  // namespace

TEST(HttpSplit, HeaderEndsAtFirstEmptyLine) {
  const std::string req = "POST /x HTTP/1.1\r\nHost: a\r\n\r\nbody\r\n\r\nmore";
  // The old entry must vanish, showing that the vector is refilled and not appended to.
  V lines{"stale"};
  int32_t off = 0;
  split_header(reinterpret_cast<const uint8_t*>(req.data()), int32_t(req.size()), lines, off);
  EXPECT_EQ(lines, (V{"POST /x HTTP/1.1", "Host: a"}));
  // The offset is that of the first body byte; the second empty line belongs to the body and does
  // not move it.
  EXPECT_EQ(off, int32_t(req.find("body")));

  // No empty line: offset untouched; a lone CR or LF stays in the line; a zero byte ends the walk.
  const std::string odd = std::string("GET / A\rB\nC\r\nD\0E", 17);
  off = 0;
  split_header(reinterpret_cast<const uint8_t*>(odd.data()), int32_t(odd.size()), lines, off);
  // "D" is returned although no line end follows it, and the "E" behind the zero byte is never
  // reached.
  EXPECT_EQ(lines, (V{"GET / A\rB\nC", "D"}));
  EXPECT_EQ(off, 0);
  split_header(reinterpret_cast<const uint8_t*>(odd.data()), 0, lines, off);
  EXPECT_TRUE(lines.empty());
}

TEST(HttpSplit, ElementsAndCommandNumbers) {
  V el{"stale"};
  split_elements("GET  /x HTTP/1.1", el);
  // Two blanks in a row produce an empty element between them, whereas a blank at the very end
  // adds none.
  EXPECT_EQ(el, (V{"GET", "", "/x", "HTTP/1.1"}));
  split_elements("a b ", el);
  EXPECT_EQ(el, (V{"a", "b"}));

  struct Case {
    const char* target;
    // Expected number: -1 when the target has no cmd at all, 0 when no digits follow it, and the
    // int32 limit when the number is too large. The digits are looked for 25 characters in; with
    // "/a" in front, "d=12" stands there instead, so the result is 0.
    int32_t cmd;
  } cases[] = {
      {"/tuning/device?id=-1&cmd=11&port=/dev/ttyUSB0", 11},
      {"/tuning/device?id=-1&cmd= -7", -7},
      {"/tuning/device?id=-1&cmd=x", 0},
      {"/tuning/device?id=-1&cmd=", 0},
      {"/tuning/device?id=-1&cmd=99999999999", INT32_MAX},
      {"/tuning/device?id=-1&statusdevice", -1},
      // The number is read at a fixed place from the start of the target.
      {"/a/tuning/device?id=-1&cmd=12", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_command(c.target), c.cmd) << c.target;
}

TEST(HttpResponse, WritersByteForByte) {
  const std::string body("a\0b", 3);
  const std::string kNoSniff = "X-Content-Type-Options: nosniff\r\n";
  using W = void (*)(std::ostringstream&, const std::string&);
  struct Case {
    W writer;
    std::string headers;
  } cases[] = {
      // Static answers: the page may not be framed, no file may be sniffed as another type.
      {set_response_html,
       "Content-Type: text/html; charset=UTF-8\r\nX-Frame-Options: DENY\r\n"
       "Content-Security-Policy: frame-ancestors 'none'\r\nX-Content-Type-Options: nosniff\r\n"},
      {set_response_css,
       "Content-Type: text/css; charset=UTF-8\r\nX-Content-Type-Options: nosniff\r\n"},
      {set_response_png,
       "Content-Type: image/png\r\nContent-Transfer-Encoding: binary;\r\n" + kNoSniff},
      {set_response_ico,
       "Content-Type: image/x-icon\r\nContent-Transfer-Encoding: binary;\r\n" + kNoSniff},
      {set_response_svg,
       "Content-Type: image/svg+xml\r\nContent-Transfer-Encoding: binary;\r\n" + kNoSniff},
      {set_response_script, "Access-Control-Allow-Origin: " + kOwnOrigin +
                                "\r\nContent-Type: application/javascript; charset=utf-8\r\n" +
                                kNoSniff},
      // JSON and downloads stay as they were.
      {set_response_json, "Access-Control-Allow-Origin: " + kOwnOrigin +
                              "\r\nContent-Type: application/javascript; charset=utf-8\r\n"},
      {set_response_cfg_file,
       "Content-Type: text/plain; charset=UTF-8\r\nContent-disposition: attachment; "
       "filename=config.ini\r\nContent-transfer-encoding: text\r\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream s;
    s << "before|";
    c.writer(s, body);
    EXPECT_EQ(s.str(), "before|HTTP/1.1 200 OK\r\nConnection: close\r\n" + c.headers +
                           "Content-Length: 3\r\n\r\n" + body);
  }
  std::ostringstream s;
  set_response_events_file(s, "", "events.txt");
  EXPECT_EQ(s.str(),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain; charset=UTF-8\r\n"
            "Content-disposition: attachment; filename=events.txt\r\n"
            "Content-transfer-encoding: text\r\nContent-Length: 0\r\n\r\n");
  std::ostringstream e;
  set_error(e);
  EXPECT_EQ(e.str(), kNotFound);

  std::string out = "old text";
  set_error_and_descr(out, "a\"b");
  EXPECT_EQ(out, "{\"result\":\"error\",\"description\":\"a\"b\"}");
  set_error_and_descr(out, err_con_port);
  EXPECT_EQ(out, std::string("{\"result\":\"error\",\"description\":\"") + err_con_port + "\"}");
}

// The request line and the framing lines, judged by the message grammar before anything is done.
TEST(HttpParse, RequestJudgedByTheGrammar) {
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string version = "GET /tuning/device?id=-1&version= ";
  struct Case {
    std::string request;
    const char* status;
  } cases[] = {
      {"", "HTTP/1.1 404 Not Found"},
      {"PUT / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found"},
      {"get / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found"},
      {"\r\n" + version + "HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK"},
      {version + "HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET http://127.0.0.1:8080/tuning/device?id=-1&version= HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 200 OK"},
      {"GET HTTP://LOCALHOST/tuning/device?id=-1&version= HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 200 OK"},
      {"GET http://evil.test/tuning/device?id=-1&version= HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"\r\n\r\n" + version + "HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
      {version + "HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {version + "HTTP/1.2\r\n" + host + "\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
      {version + "HTTP/2.0\r\n" + host + "\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
      {version + "FOO\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
      {version + "http/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
      {version + "HTTP/1.1 \r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET  /x HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /a b HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /a\tb HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /a\x7f HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"G(T / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET x/leak.css HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET https://127.0.0.1/ HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
      {version + "HTTP/1.1\r\n" + host + "X(Y: 1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {version + "HTTP/1.1\r\n" + host + ": 1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {version + "HTTP/1.1\r\n" + host + "X-A: a\x01b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {version + "HTTP/1.1\r\n" + host + "X-A: a\x7f\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {version + "HTTP/1.1\r\n" + host + "X-A: a\tb \xff\r\n\r\n", "HTTP/1.1 200 OK"},
      // Framing: one length of digits, or chunks alone, and only codings this server decodes.
      {kConfigSet + "\r\n", "HTTP/1.1 411 Length Required"},
      {kConfigSet + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST /tuning/device?id=-1&configset HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {kConfigSet + "Transfer-Encoding: gzip, chunked\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
      {kConfigSet + "Transfer-Encoding: identity\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
      {kConfigSet + "Transfer-Encoding: chunked, chunked\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {kConfigSet + "Transfer-Encoding:\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {kConfigSet + "Expect: 100-continue\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200 OK"},
      {kConfigSet + "Expect: 200-ok\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    parsing_result r;
    const Answer a = run(c.request, r);
    EXPECT_EQ(status_line(a.text), c.status);
    if (std::string(c.status) != "HTTP/1.1 200 OK") {
      EXPECT_EQ(a.text, std::string(c.status) + "\r\nConnection: close\r\n\r\n");
    }
    EXPECT_EQ(a.missing, 0);
  }
  for (const char* length : {"+5", "-1", "5,6", "5, 5", "0x5", "5a", "1e1", "", "abc", " 5 5"}) {
    SCOPED_TRACE(length);
    parsing_result r;
    const Answer a = run(kConfigSet + "Content-Length: " + length + "\r\n\r\nhello", r);
    EXPECT_EQ(a.text, kBadRequest);
    EXPECT_EQ(r.path, "");
  }
  parsing_result r;
  EXPECT_EQ(run(kConfigSet + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", r).text,
            kBadRequest);
  EXPECT_EQ(r.path, "");
}

TEST(HttpParse, PostCommandsAnsweredBeforeTheyRun) {
  parsing_result r;
  // Numbers outside the upload list are refused and nothing is kept for later.
  for (const char* cmd : {"1", "5", "12", "72"}) {
    Answer a = run(std::string("POST /tuning/device?id=-1&cmd=") + cmd +
                       " HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\nab",
                   r);
    EXPECT_EQ(a.text, kJsonHead + "Content-Length: 35\r\n\r\n" + json_error) << cmd;
    EXPECT_EQ(a.missing, 0);
    EXPECT_EQ(r.path, "");
  }
  Answer file = run(
      "POST /tuning/device?id=-1&cmd=2 HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length: 0\r\n\r\n",
      r);
  EXPECT_EQ(
      file.text.rfind("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain; "
                      "charset=UTF-8\r\nContent-disposition: attachment; filename=config.ini\r\n",
                      0),
      0u);
  EXPECT_EQ(r.path, "");
  for (const char* cmd : {"4", "6", "71", "73"}) {
    const std::string target = std::string("/tuning/device?id=-1&cmd=") + cmd + "&file=a.bin";
    Answer a = run("POST " + target + " HTTP/1.1\r\nHost: [::1]\r\nContent-Length: 1\r\n\r\nZ", r);
    EXPECT_EQ(a.text, kOk);
    EXPECT_EQ(r.path, target);
    EXPECT_EQ(r.content, "Z");
  }
}

TEST(HttpParse, PostBodyLengthAndMissingBytes) {
  parsing_result r;
  Answer whole = run(kConfigSet + "Content-Type: text/plain\r\nContent-Length: 4\r\n\r\n{ab}", r);
  EXPECT_EQ(whole.text, kOk);
  EXPECT_EQ(whole.missing, 0);
  EXPECT_EQ(r.path, "/tuning/device?id=-1&configset");
  EXPECT_EQ(r.content_length, 4);
  EXPECT_EQ(r.content_type, " text/plain");
  EXPECT_EQ(r.content, "{ab}");

  EXPECT_EQ(run(kConfigSet + "Content-Length: 10\r\n\r\n{ab}", r).missing, 6);
  // Bytes past the length are no part of the body.
  EXPECT_EQ(run(kConfigSet + "Content-Length: 2\r\n\r\n{ab}", r).missing, 0);
  EXPECT_EQ(r.content, "{a");
  // A chunked body is left to the connection list, which decodes it as it comes.
  EXPECT_EQ(run(kConfigSet + "Transfer-Encoding: Chunked\r\n\r\n2\r\n{}", r).missing, 1);
  EXPECT_TRUE(r.chunked);
  EXPECT_EQ(r.content, "");

  // Body lines are body: a "Content-Length:" and empty lines inside it change nothing.
  const std::string body = "x\r\n\r\nContent-Length: 99\r\n\r\n";
  run(kConfigSet + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, r);
  EXPECT_EQ(r.content_length, int32_t(body.size()));
  EXPECT_EQ(r.content, body);

  // Zero bytes in the body are kept.
  const std::string bin("\0\x01\x7f\0", 4);
  EXPECT_EQ(run(kConfigSet + "Content-Length: 4\r\n\r\n" + bin, r).missing, 0);
  EXPECT_EQ(r.content, bin);

  // Without an empty line nothing of it is body.
  Answer a = run(kConfigSet + "Content-Length: 3", r);
  EXPECT_EQ(r.content, "");
  EXPECT_EQ(a.missing, 3);
}

TEST(HttpParse, HeaderBlockJudgedBeforeAnythingIsDone) {
  struct Case {
    std::string lines;
    std::string answer;
  } cases[] = {
      {std::string("X-A: a\0b\r\n", 10), kBadRequest},
      {"X-A: a\rb\r\n", kBadRequest},
      {"X-A: a\nb\r\n", kBadRequest},
      {"no colon\r\n", kBadRequest},
      {"X-A : b\r\n", kBadRequest},
      {"X-A\t: b\r\n", kBadRequest},
      {" X-A: b\r\n", kBadRequest},
      {"HOST: 127.0.0.1\r\n", kBadRequest},
      {"Content-Length: 16777217\r\n",
       "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\n\r\n"},
      {"content-length: 99999999999\r\n",
       "HTTP/1.1 413 Content Too Large\r\nConnection: close\r\n\r\n"},
      // A line after the oversized length that no check can read makes it a bad request.
      {"Content-Length: 16777217\r\nbad\r\n", kBadRequest},
      {"X-Pad: \r\nsec-fetch-SITE: cross-site\r\n", kForbidden},
      {"X-Empty:\r\n", kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    parsing_result r;
    const bool framed = c.lines.find("ength:") != std::string::npos;
    Answer a = run(kConfigSet + c.lines + (framed ? "" : "Content-Length: 0\r\n") + "\r\n", r);
    EXPECT_EQ(a.text, c.answer);
    EXPECT_EQ(r.path.empty(), c.answer != kOk);
    EXPECT_EQ(a.missing, 0);
  }
  // A lone CR or LF in the request line would hide the line after it from the checks.
  parsing_result r;
  for (const char* end : {"\n", "\r", " \n"}) {
    SCOPED_TRACE(end);
    Answer a = run(std::string("POST /tuning/device?id=-1&configset HTTP/1.1") + end +
                       "Host: evil.test\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}",
                   r);
    EXPECT_EQ(a.text, kBadRequest);
    EXPECT_EQ(r.path, "");
  }
  // The largest body allowed is waited for; names are matched whatever their case.
  Answer big = run(kConfigSet + "CONTENT-length: 16777216\r\ncontent-type: text/plain\r\n\r\n{", r);
  EXPECT_EQ(big.text, kOk);
  EXPECT_EQ(big.missing, 16777215);
  EXPECT_EQ(r.content_type, " text/plain");
}

TEST(HttpGuard, ForeignHostRefusedEverywhere) {
  struct Case {
    const char* host;
    bool refused;
  } cases[] = {
      {"127.0.0.1", false},      {"127.0.0.1:8081", false},
      {"LocalHost:8080", false}, {"localhost", false},
      {"[::1]:8080", false},     {"  127.0.0.1  ", false},
      {"evil.example", true},    {"127.0.0.1.evil.example", true},
      {"localhost.evil", true},  {"127.0.0.1:80x", true},
      {"127.0.0.1:", true},      {"", true},
      {"[::1]evil", true},       {"10.0.0.1:8080", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    parsing_result r;
    const std::string head = std::string("Host: ") + c.host + "\r\n";
    Answer post = run(kConfigSetLine + head + "Content-Length: 2\r\n\r\n{}", r);
    EXPECT_EQ(post.text == kForbidden, c.refused);
    EXPECT_EQ(r.path.empty(), c.refused);
    EXPECT_EQ(post.missing, 0);
    Answer file = run("GET /x.css HTTP/1.1\r\n" + head + "\r\n");
    EXPECT_EQ(file.text == kForbidden, c.refused);
  }
  // A second Host line is a bad request whatever it names; so is none at all, but in HTTP/1.0.
  EXPECT_EQ(run(kConfigSetLine + "Host: localhost\r\nhost: evil\r\n\r\n").text, kBadRequest);
  EXPECT_EQ(run(kConfigSetLine + "Content-Length: 0\r\n\r\n").text, kBadRequest);
  EXPECT_EQ(run("POST /tuning/device?id=-1&configset HTTP/1.0\r\nContent-Length: 0\r\n\r\n").text,
            kOk);
}

TEST(HttpGuard, CrossSiteQueriesRefusedStaticFilesNot) {
  struct Case {
    std::string header;
    bool refused;
  } cases[] = {
      {"Origin: " + kOwnOrigin, false},
      {"Origin: http://localhost:" + std::to_string(http_port()), false},
      {"Origin: http://evil.example", true},
      {"Origin: null", true},
      {"Origin: http://127.0.0.1:1", true},
      {"Sec-Fetch-Site: same-origin", false},
      {"Sec-Fetch-Site: none", false},
      {"sec-fetch-site: cross-site", true},
      {"Sec-Fetch-Site: same-site", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    parsing_result r;
    Answer post = run(kConfigSet + c.header + "\r\nContent-Length: 0\r\n\r\n", r);
    EXPECT_EQ(post.text == kForbidden, c.refused);
    EXPECT_EQ(r.path.empty(), c.refused);
    // A GET query is refused the same way; a script file is not a query.
    Answer get = run("GET /tuning/device?id=-1&version= HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                     c.header + "\r\n\r\n");
    EXPECT_EQ(get.text == kForbidden, c.refused);
    Answer script = run("GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.header + "\r\n\r\n");
    EXPECT_NE(script.text, kForbidden);
  }
}

// A private working directory with its own "js".
class StaticFiles : public QueryTest {
 protected:
  void put(const char* name, const std::string& text) { put_file(name, text); }
  // Checks the return value against expect and hands back the written text, so callers that expect
  // a refusal can ignore the result.
  static std::string serve(const std::string& target, bool expect) {
    std::ostringstream s;
    EXPECT_EQ(serve_static(target, s), expect) << target;
    return s.str();
  }
};

TEST_F(StaticFiles, ExtensionPicksWriterAndExactLength) {
  const std::string png("\x89PNG\0\r\n", 7);
  put("js/logo.png", png);
  put("js/css/main.css", "body{}");
  put("js/app.js", "var a=1;");
  put("js/x.svg", "<svg/>");
  put("js/f.ico", "ico");
  std::ostringstream want;
  set_response_png(want, png);
  EXPECT_EQ(serve("/logo.png", true), want.str());
  EXPECT_EQ(
      serve("/css/main.css", true)
          .find("text/css; charset=UTF-8\r\nX-Content-Type-Options: nosniff\r\nContent-Length: "
                "6\r\n\r\nbody{}"),
      std::string("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: ").size());
  EXPECT_NE(serve("/app.js", true).find("application/javascript"), std::string::npos);
  EXPECT_NE(serve("/x.svg", true).find("image/svg+xml"), std::string::npos);
  EXPECT_NE(serve("/f.ico", true).find("image/x-icon"), std::string::npos);
  // The extension may stand anywhere; ".css" is tested before ".js".
  put("js/a.css.js", "z");
  EXPECT_NE(serve("/a.css.js", true).find("text/css"), std::string::npos);
}

TEST_F(StaticFiles, NothingServedForMissingEmptyUnknownOrClimbingTargets) {
  put("js/empty.css", "");
  put("js/page.html", "<p>");
  // Lies next to js and really exists, so a climbing target that was followed would find it and be
  // served.
  put("secret.css", "no");
  put("js/sub/ok.css", "ok");
  serve("/missing.css", false);
  serve("/empty.css", false);
  // The file is there, but .html is not among the extensions served this way.
  serve("/page.html", false);
  serve("/../secret.css", false);
  serve("/sub/../../secret.css", false);
  serve("/sub/..", false);
  EXPECT_NE(serve("/sub/ok.css", true).find("ok"), std::string::npos);
  put("js/a..b.css", "dots");
  // Two dots inside a name are harmless; a target is refused when ".." stands as a whole path
  // segment.
  EXPECT_NE(serve("/a..b.css", true).find("dots"), std::string::npos);
}
