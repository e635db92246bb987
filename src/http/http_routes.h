// The route table: every command, named query, page and upload of the interface, one row each,
// and what each row needs before its handler runs. The handlers:
//   http/http_get.h           data queries and pages
//   http/http_commands.h      connection and panel commands
//   http/http_commands_cfg.h  configuration and file commands
//   http/http_post.h          uploads, the configuration file, edited settings
//   http/http_history.h       the history of writes
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>

#include "http/http_parser.h"
#include "link/pk7.h"

namespace quorvane {

enum class Method { get, post };

// How a row's name is found in a target: as the text after the query prefix (`whole`), the text
// it starts with (`starts`), anywhere with the prefix before it (`contains`), that and a page of
// lines named after the first "record=" (`log_page`), or as the whole path of a page (`path`).
// Rows with a command number are found by the number alone.
enum class Match { whole, starts, contains, log_page, path };

// When a POST's handler runs: from the target alone, before any of the body is taken
// (`at_once`); with the whole body, before the answer (`before_answer`); or with the whole body,
// after the answer has gone out (`after_answer`). A GET's handler always runs at once.
enum class Run { at_once, before_answer, after_answer };

struct Route;

// What a handler answers from and into.
struct Query {
  const Route& route;
  const std::string& target;
  const std::string& body;  // a POST's body; empty for a GET
  std::ostringstream& reply;
};
// The envelope to answer with (json_ok, json_error, ...), or nullptr when the handler wrote the
// whole answer into `reply` itself.
using Handler = const char* (*)(const Query& q);

struct Route {
  Method method;
  int32_t command = 0;         // "cmd=N"; 0 for a named query or a page
  Handler handler = nullptr;   // nullptr: answered json_ok once `packet` is queued
  const char* name = nullptr;  // of a named query or a page
  Match match = Match::whole;
  Run run = Run::at_once;
  // Queued before the handler runs.
  const Pk7Template* packet = nullptr;
  // The parameter a command takes its value from, and the packets chosen by the value's length
  // (0, 1 or 2 characters; nullptr refuses that length).
  const char* param = nullptr;
  std::array<const Pk7Template*, 3> by_length{};
  // Answered with err_con_port while no panel is connected.
  bool needs_port = false;
  // Answered with err_writing while a configuration write is under way: its settings are pending
  // until acknowledged, and a second write or a read would undo them.
  bool refused_while_writing = false;
  // A command that changes what the panel does or holds: the history records it when it is
  // answered json_ok.
  bool recorded = false;
};

// Tests only: every row, in the order they are tried.
std::span<const Route> route_table();
// The row for `target` of that method; nullptr for none.
const Route* find_route(Method method, const std::string& target);

// Answers a GET target: a command, a named query, a page, a static file, or 404 with a notice.
void route_get(const std::string& target, std::ostringstream& s);
// Routes a parsed POST: either it is answered at once into `s` (0 returned, nothing to carry
// out), or `s` gets json_ok, `r.path` the target and `missing` (the body bytes still to come) is
// returned.
int32_t route_post(parsing_result& r, std::ostringstream& s, int32_t missing);
// Once the body of a routed POST is in and before its answer goes out: a row that runs before the
// answer runs and gives `answer` (a whole response); nothing is left to carry out afterwards.
void settle_post(parsing_result& r, std::string& answer);
// After the answer has gone out: the upload `r.path` names is carried out, or a notice names an
// unknown one.
void carry_out_post(const parsing_result& r);

}  // namespace quorvane
