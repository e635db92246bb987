#include "http/http_mask.h"

#include <algorithm>
#include <vector>

#include "config/cfg_mask.h"
#include "http/http_parser.h"

namespace quorvane {

namespace {

struct Hidden {
  MaskSpan span;
  const char* shown;  // what stands for the hidden bytes
};

// The request target as the request parser cuts it from the first line (between its first two
// blanks); a text without a blank there is a target on its own, as notices give it.
MaskSpan target_of(const std::string& text) {
  const size_t eol = std::min(text.find_first_of("\r\n"), text.size());
  const size_t sp = text.find(' ');
  if (sp >= eol) return {0, eol};
  const size_t sp2 = text.find(' ', sp + 1);
  return {sp + 1, std::min(sp2, eol)};
}

void hide_params(const std::string& text, std::vector<Hidden>& hide) {
  static const std::string key = "&pass=";
  // Wherever it stands, a value ends at the next parameter at the latest.
  for (size_t k = text.find(key); k != std::string::npos; k = text.find(key, k + 1)) {
    const size_t from = k + key.size();
    hide.push_back({{from, std::min(text.find_first_of("& \r\n", from), text.size())}, ""});
  }
  // In the target, the command takes everything after the last one.
  const MaskSpan t = target_of(text);
  const std::string target = text.substr(t.begin, t.end - t.begin);
  std::string value;
  if (cmd_param(target, "&pass=", value)) hide.push_back({{t.end - value.size(), t.end}, ""});
  // A free packet can be any packet: what its serial trace would hide, this one hides too.
  if (parse_command(target) == 100 && cmd_param(target, "&text=", value)) {
    const size_t at = t.end - value.size();
    std::vector<MaskSpan> lines;
    cfg_line_secrets(value, lines);
    if (value.starts_with("PS-"))
      hide.push_back({{at + 3, t.end}, "..."});
    else if (!lines.empty() || value.find("PS-") != std::string::npos ||
             value.find_first_of("~\x7f") != std::string::npos)
      hide.push_back({{at, t.end}, "***"});
  }
}

// Uploaded files travel with their bytes 0x80-0xFF in two-byte form; the reader sees them
// decoded, so their lines are judged decoded too.
void hide_decoded_lines(const std::string& text, std::vector<Hidden>& hide) {
  std::string decoded;
  std::vector<size_t> raw_at;
  bool high = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b == 0xC2) continue;
    if (b == 0xC3) {
      high = true;
      continue;
    }
    decoded += char(high ? b | 0x40 : b);
    raw_at.push_back(i);
    high = false;
  }
  if (decoded.size() == text.size()) return;
  std::vector<MaskSpan> spans;
  cfg_line_secrets(decoded, spans);
  for (const MaskSpan& s : spans) {
    const size_t begin = s.begin < raw_at.size() ? raw_at[s.begin] : text.size();
    const size_t end = s.end > s.begin ? raw_at[s.end - 1] + 1 : begin;
    hide.push_back({{begin, end}, "***"});
  }
}

}  // namespace

std::string mask_http_secret(const std::string& text) {
  std::vector<Hidden> hide;
  hide_params(text, hide);
  std::vector<MaskSpan> spans;
  cfg_json_secrets(text, spans);
  cfg_line_secrets(text, spans);
  for (const MaskSpan& s : spans) hide.push_back({s, "***"});
  hide_decoded_lines(text, hide);
  if (hide.empty()) return text;
  std::sort(hide.begin(), hide.end(),
            [](const Hidden& a, const Hidden& b) { return a.span.begin < b.span.begin; });
  std::string out;
  size_t from = 0;
  for (size_t i = 0; i < hide.size();) {
    MaskSpan s = hide[i].span;
    std::string_view shown = hide[i].shown;
    // Overlapping spans are one hidden run, shown by the strongest of their marks.
    for (++i; i < hide.size() && hide[i].span.begin < s.end; ++i) {
      s.end = std::max(s.end, hide[i].span.end);
      if (std::string_view(hide[i].shown) == "***") shown = "***";
    }
    if (s.begin < from) s.begin = from;
    if (s.end < s.begin) s.end = s.begin;
    out.append(text, from, s.begin - from);
    out += shown;
    from = s.end;
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string masked_tail(const std::string& body, size_t first) {
  const std::string whole = mask_http_secret(body);
  const std::string head = mask_http_secret(body.substr(0, first));
  if (whole.compare(0, head.size(), head) == 0) return whole.substr(head.size());
  return whole;
}

}  // namespace quorvane
