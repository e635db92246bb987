// Key classes of the configuration, the JSON item builders and the brace cutter shared by the
// configuration units.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// ---- key classes
bool key_is_excluded(const std::string& key);     // left out of templates
bool is_pswd(const std::string& key);             // blanks cut from both ends only
bool permissible_spaces(const std::string& key);  // blanks kept
bool key_no_write_to_dev(const std::string& key);
bool match_type_dev(const std::vector<std::string>& list, const std::string& key);
void erase_all(std::string& text, char c);
// Lower-case text before the first "-" of every line of a device template that has one.
void file_to_keys(std::vector<std::string>& list, const std::string& text);
// One line of a CONFIG.INI text: its bytes before the line end, and whether a line end came.
struct CfgFileLine {
  size_t begin = 0, end = 0;
  bool ended = false;
};
// Where the lines of a CONFIG.INI text stand: a byte order mark at the start is skipped, "\n" or
// "\r\n" ends a line (a zero byte between the two does not count), a last line without its end
// is given unended.
std::vector<CfgFileLine> cfg_file_lines(std::string_view text);
// The lines as the reader takes them: zero bytes dropped, unended last line left out.
void file_lines(const std::string& text, std::vector<std::string>& lines);
// The key of a setting line (the text before its first "-") as the reader compares keys, lower
// case; false for a line without "-".
bool cfg_line_key(std::string_view line, std::string& key, size_t& dash);

// ---- JSON families
enum class CfgFamily { plain, ua, rl, ss, text, wa, hs };
// Tests only: the family a key's JSON is built by.
CfgFamily cfg_family(const std::string& key);

// A value put together again from its subvalues (as the family shows them, unescaped), by their
// number and the key alone, so some values do not survive splitting and joining: an rl value
// without "."; an ss value that is not quote, name, quote, "."; any wa value; a ua value without
// exactly one inner "." or three or more; three "."-parts under any other key containing "ua";
// line ends in a text value. `subs` must not be empty.
std::string cfg_join(const std::string& key, const std::vector<std::string>& subs);

// Appends the item of one stored entry (key, Windows-1251 value).
bool key_to_js(std::string& out, const std::pair<std::string, std::string>& entry);

// Contents of the top-level brace groups; braces inside quoted strings do not count.
void split_curly_brackets(const std::string& text, std::vector<std::string>& list);

// ---- writing to the panel
inline constexpr size_t kCfgChunkClose = 300;
// One packet's payload of whole "key-value\r\n" lines and the keys of those lines.
struct CfgChunk {
  std::string payload;
  std::vector<std::string> keys;
};
// Cuts the pending settings into packet payloads; keys whose line cannot be framed at all go to
// `too_long`.
void cfg_write_chunks(const std::map<std::string, std::string>& writes,
                      std::vector<CfgChunk>& chunks, std::vector<std::string>& too_long);

}  // namespace quorvane
