// One JSON parse for the reader of edited settings and for the masker of their traces.
#include "config/cfg_json_doc.h"

#include "util/text.h"
#include "util/utils.h"

namespace quorvane {

namespace {

// Deeper than any document of the interface; a bound keeps hostile nesting off the stack.
constexpr int kMaxDepth = 64;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Recursive descent over one shared cursor. Nodes hold offsets into the text rather than copies,
// apart from decoded member names, and a fault leaves the partly read tree in place.
class Parser {
 public:
  Parser(std::string_view t, size_t from) : t_(t), p_(from) {}

  // False on a fault or when the text ran out; `n` keeps what was read.
  bool value(JsonNode& n, int depth) {
    skip();
    if (p_ >= t_.size()) return false;
    n.begin = p_;
    const char c = t_[p_];
    bool ok = false;
    // The root has depth 0, so 64 nested containers are read and the 65th is refused with the
    // cursor still on its bracket.
    if (c == '{')
      ok = depth < kMaxDepth && object(n, depth);
    else if (c == '[')
      ok = depth < kMaxDepth && array(n, depth);
    else if (c == '"')
      ok = string(n);
    else if (c == '-' || is_digit(c))
      ok = number(n);
    else
      ok = literal(n);
    // A string sets its own span, without the quotes: "ab" with its opening quote at offset 10
    // gives begin 11 and end 13. Other values span their whole text, brackets included.
    if (n.kind != JsonNode::Kind::string) n.end = p_;
    n.whole = ok;
    return ok;
  }

  void skip() {
    while (p_ < t_.size() && blank(t_[p_])) ++p_;
  }
  size_t at() const { return p_; }

 private:
  bool object(JsonNode& n, int depth) {
    n.kind = JsonNode::Kind::object;
    ++p_;
    skip();
    // The empty object is settled before the loop; inside it a name must follow each comma, so a
    // trailing comma is a fault.
    if (p_ < t_.size() && t_[p_] == '}') return ++p_, true;
    for (;;) {
      skip();
      JsonNode name;
      if (p_ >= t_.size() || t_[p_] != '"' || !string(name)) return false;
      // The member is added before its value is read, so a value that breaks off can still be
      // found under its name, with whole false. A name that breaks off adds no member.
      n.members.emplace_back();
      n.members.back().name =
          json_unescape_full(std::string(t_.substr(name.begin, name.end - name.begin)));
      skip();
      if (p_ >= t_.size() || t_[p_] != ':') return false;
      ++p_;
      // The reference stays valid during the recursion, which grows the child's own vectors and
      // not this one.
      if (!value(n.members.back(), depth + 1)) return false;
      skip();
      if (p_ >= t_.size()) return false;
      if (t_[p_] == '}') return ++p_, true;
      if (t_[p_++] != ',') return false;
    }
  }

  bool array(JsonNode& n, int depth) {
    n.kind = JsonNode::Kind::array;
    ++p_;
    skip();
    if (p_ < t_.size() && t_[p_] == ']') return ++p_, true;
    for (;;) {
      // As with members, the element comes first: "[1," leaves two elements, the second not whole.
      n.elems.emplace_back();
      if (!value(n.elems.back(), depth + 1)) return false;
      skip();
      if (p_ >= t_.size()) return false;
      if (t_[p_] == ']') return ++p_, true;
      if (t_[p_++] != ',') return false;
    }
  }

  // A control byte unescaped, a bad escape or the end of the text ends the string as a fault; the
  // span then runs to where it stopped.
  bool string(JsonNode& n) {
    n.kind = JsonNode::Kind::string;
    n.begin = ++p_;
    for (;;) {
      if (p_ >= t_.size()) return n.end = p_, false;
      const auto c = uint8_t(t_[p_]);
      if (c == '"') {
        n.end = p_++;
        return n.whole = true;
      }
      if (c < 0x20) return n.end = p_, false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      // A lone backslash at the end of the text is kept inside the span.
      if (p_ + 1 >= t_.size()) return n.end = t_.size(), p_ = t_.size(), false;
      const char e = t_[p_ + 1];
      if (e == 'u') {
        for (size_t i = 2; i < 6; ++i)
          if (p_ + i >= t_.size() || hex_value(t_[p_ + i]) < 0)
            return p_ = std::min(p_ + i, t_.size()), n.end = p_, false;
        p_ += 6;
      } else if (contains("\"\\/bfnrt", std::string_view(&e, 1))) {
        p_ += 2;
      } else {
        return n.end = p_, false;
      }
    }
  }

  bool digits() {
    const size_t from = p_;
    while (p_ < t_.size() && is_digit(t_[p_])) ++p_;
    return p_ > from;
  }

  bool number(JsonNode& n) {
    n.kind = JsonNode::Kind::number;
    if (t_[p_] == '-') ++p_;
    // A leading zero stands alone: in "012" the number ends after the 0, and the caller then
    // faults on the 1.
    if (p_ < t_.size() && t_[p_] == '0')
      ++p_;
    else if (!digits())
      return false;
    if (p_ < t_.size() && t_[p_] == '.' && (++p_, !digits())) return false;
    if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      ++p_;
      if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      if (!digits()) return false;
    }
    // A number cut by the end of the text may go on.
    return p_ < t_.size();
  }

  bool literal(JsonNode& n) {
    n.kind = JsonNode::Kind::literal;
    for (std::string_view w : {"true", "false", "null"})
      if (t_.substr(p_, w.size()) == w) return p_ += w.size(), true;
    return false;
  }

  std::string_view t_;
  size_t p_ = 0;
};

}  // namespace

// Offsets count from the start of the text, not from `from`. Anything but blanks after the value
// clears ok: {"a":1} x gives stop 8 of 9 characters, with the root still filled.
JsonParse parse_json(std::string_view text, size_t from) {
  JsonParse r;
  Parser p(text, from);
  const bool read = p.value(r.root, 0);
  p.skip();
  r.ok = read && p.at() == text.size();
  r.stop = p.at();
  return r;
}

// The last member of a name decides, even if it has the wrong kind: a string "key" followed by a
// numeric one gives null. The pointers lead into object.members, so the object must outlive the
// item unchanged. A string that broke off is still returned, as whole is not checked.
CfgJsonItem cfg_json_item(const JsonNode& object) {
  CfgJsonItem item;
  for (const JsonNode& v : object.members) {
    if (v.name == "key") item.key = v.kind == JsonNode::Kind::string ? &v : nullptr;
    if (v.name == "subvalues") item.subvalues = v.kind == JsonNode::Kind::array ? &v : nullptr;
  }
  return item;
}

// Zero bytes and "\r" go first, wherever they stand, so blanks hidden behind them at the ends are
// cut too. Blanks inside the key stay, and a key of blanks alone becomes empty.
std::string cfg_key_text(std::string_view raw) {
  std::string key;
  key.reserve(raw.size());
  for (char c : raw)
    if (c != '\0' && c != '\r') key += c;
  const size_t a = key.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return key.substr(a, key.find_last_not_of(" \t") - a + 1);
}

}  // namespace quorvane
