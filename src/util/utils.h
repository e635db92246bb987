// String, number and file helpers.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Strings and JSON.
bool is_escape_sym(char c);
std::string json_escape(const std::string& s);
std::string json_unescape(const std::string& s);
// Full JSON string escaping: quote, backslash and control bytes (\n \r \t \u00XX); a byte that
// begins no UTF-8 character becomes U+FFFD.
std::string json_escape_full(const std::string& s);
// The length of the UTF-8 character at `at`, 0 when none begins there.
size_t utf8_sequence(std::string_view s, size_t at);
// The same escaping, appended to `out` (no new string per value).
void json_escape_full_append(std::string& out, std::string_view s);
// The same escaping written at `to`, which has room for 6 bytes per byte of `s`; returns the end.
char* json_escape_full_to(char* to, std::string_view s);
// Exact inverse of json_escape_full for UTF-8 text (and of json_escape).
std::string json_unescape_full(const std::string& s);
void split(const std::string& s, char delim, std::vector<std::string>& out);
void split2(const std::string& s, char delim, std::vector<std::string>& out);
void split3(const std::string& s, const std::string& delim, std::vector<std::string>& out);
std::string int_to_string(int32_t v);
std::string format_to_str(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Files.
bool file_exists(const char* path);
bool read_file(const char* path, std::string& text);
bool write_file(const char* path, const std::string& text);
std::string get_parameter(const std::string& text, const std::string& key, const std::string& end);
// read_file for `name` below the directory `dir`: a regular file reached without leaving `dir`
// (a link that leads out of it counts as missing), `dir` itself not a link.
bool read_file_below(const std::string& dir, const std::string& name, std::string& text);
// Opens the log `name` of the working directory for writing, created or cut to length zero; -1
// when it cannot be. A link, another kind of file or a second name of a file in its place is
// left untouched, with a notice: the bridge may run as root in a folder others can write.
int open_log_file(const char* name);

// Starts `argv` (found on PATH) directly, no shell: standard input from /dev/null, standard
// output to `out_fd`, error output to `err_fd` (-1: /dev/null). 0 when it could not be started.
pid_t spawn_program(const std::vector<std::string>& argv, int out_fd, int err_fd);

}  // namespace quorvane
