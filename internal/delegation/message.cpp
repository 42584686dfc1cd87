#include "delegation/message.h"

#include <cstdlib>
#include <cstring>

#include "base/utf8.h"

namespace halvorn::delegation {
namespace {

// As deep as a generic decoder nests arrays and objects before it refuses a text.
constexpr size_t kMaxDepth = 10000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks JSON text without building anything; every step checks the grammar. Iterative, so a
// deeply nested line costs memory in proportion to its depth, never stack.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  void skipSpace() {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
  }
  bool atEnd() const { return i_ == s_.size(); }
  size_t pos() const { return i_; }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool eat(char c) {
    if (!peek(c)) return false;
    ++i_;
    return true;
  }

  bool string() {
    if (!eat('"')) return false;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (++i_ >= s_.size()) return false;
      char e = s_[i_];
      if (e == 'u') {
        if (i_ + 4 >= s_.size()) return false;
        for (size_t k = 1; k <= 4; ++k) {
          if (hexValue(s_[i_ + k]) < 0) return false;
        }
        i_ += 5;
        continue;
      }
      if (e == '\0' || std::strchr("\"\\/bfnrt", e) == nullptr) return false;
      ++i_;
    }
    return false;
  }

  bool number() {
    eat('-');
    if (!eat('0') && !digits()) return false;
    if (eat('.') && !digits()) return false;
    if (peek('e') || peek('E')) {
      ++i_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  // One whole value at the current position (after white space).
  bool value() {
    std::vector<char> open;  // '{' or '[' per level
    while (true) {
      skipSpace();
      if (!scalarOrOpen(open)) return false;
      // A value ended (or a container just opened, which then waits for its first element).
      if (justOpened_) {
        justOpened_ = false;
        continue;
      }
      if (!closeLevels(open)) return false;
      if (open.empty()) return true;
    }
  }

 private:
  bool digits() {
    size_t start = i_;
    while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    return i_ > start;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // A key and its colon inside an object, positioned before the member's value.
  bool keyAndColon() {
    skipSpace();
    if (!peek('"') || !string()) return false;
    skipSpace();
    return eat(':');
  }

  // A scalar, an empty container, or the opening of a container whose first element follows
  // (then justOpened_ is set).
  bool scalarOrOpen(std::vector<char>& open) {
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{' || c == '[') {
      ++i_;
      skipSpace();
      if (eat(c == '{' ? '}' : ']')) return true;
      if (open.size() >= kMaxDepth) return false;
      open.push_back(c);
      if (c == '{' && !keyAndColon()) return false;
      justOpened_ = true;
      return true;
    }
    if (c == '"') return string();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    if (c == '-' || isDigit(c)) return number();
    return false;
  }

  // After a value: closes the containers that end here, or moves past the comma (and the next
  // key) to the next element.
  bool closeLevels(std::vector<char>& open) {
    while (!open.empty()) {
      skipSpace();
      char kind = open.back();
      if (eat(',')) return kind == '[' || keyAndColon();
      if (!eat(kind == '{' ? '}' : ']')) return false;
      open.pop_back();
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  bool justOpened_ = false;
};

void appendEscape(std::string& out, std::string_view body, size_t& i) {
  char e = body[i++];
  switch (e) {
    case 'b':
      out += '\b';
      return;
    case 'f':
      out += '\f';
      return;
    case 'n':
      out += '\n';
      return;
    case 'r':
      out += '\r';
      return;
    case 't':
      out += '\t';
      return;
    case 'u':
      break;
    default:
      out += e;
      return;
  }
  auto hex4 = [&](size_t at) {
    char32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<char32_t>(hexValue(body[at + k]));
    return v;
  };
  char32_t r = hex4(i);
  i += 4;
  if (r >= 0xD800 && r < 0xDC00 && i + 6 <= body.size() && body[i] == '\\' && body[i + 1] == 'u') {
    char32_t low = hex4(i + 2);
    if (low >= 0xDC00 && low < 0xE000) {
      i += 6;
      base::AppendRune(out, 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00));
      return;
    }
  }
  base::AppendRune(out, r >= 0xD800 && r < 0xE000 ? base::kReplacementChar : r);
}

}  // namespace

std::optional<Message> Message::Parse(std::string_view text) {
  Scanner sc(text);
  sc.skipSpace();
  if (!sc.eat('{')) return std::nullopt;
  Message m;
  sc.skipSpace();
  if (!sc.eat('}')) {
    while (true) {
      sc.skipSpace();
      size_t keyStart = sc.pos();
      if (!sc.peek('"') || !sc.string()) return std::nullopt;
      auto key = DecodeString(text.substr(keyStart, sc.pos() - keyStart));
      sc.skipSpace();
      if (!key || !sc.eat(':')) return std::nullopt;
      sc.skipSpace();
      size_t valueStart = sc.pos();
      if (!sc.value()) return std::nullopt;
      m.members_.push_back({std::move(*key), text.substr(valueStart, sc.pos() - valueStart)});
      sc.skipSpace();
      if (sc.eat(',')) continue;
      if (sc.eat('}')) break;
      return std::nullopt;
    }
  }
  sc.skipSpace();
  if (!sc.atEnd()) return std::nullopt;
  return m;
}

std::optional<std::string_view> Message::Get(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return it->raw;
  }
  return std::nullopt;
}

bool ValidJSON(std::string_view text) {
  Scanner sc(text);
  sc.skipSpace();
  if (!sc.value()) return false;
  sc.skipSpace();
  return sc.atEnd();
}

std::string CompactJSON(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool inString = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < raw.size()) {
        out += raw[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (isSpace(c)) continue;
    if (c == '"') inString = true;
    out += c;
  }
  return out;
}

std::optional<std::string> DecodeString(std::string_view raw) {
  Scanner sc(raw);
  if (!sc.string() || !sc.atEnd()) return std::nullopt;
  std::string_view body = raw.substr(1, raw.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size();) {
    size_t plain = body.find('\\', i);
    if (plain == std::string_view::npos) plain = body.size();
    out.append(body, i, plain - i);
    i = plain;
    if (i < body.size()) {
      ++i;
      appendEscape(out, body, i);
    }
  }
  if (!base::ValidUTF8(out)) return base::ToValidUTF8(out);
  return out;
}

std::optional<double> DecodeNumber(std::string_view raw) {
  Scanner sc(raw);
  if (raw.empty() || !sc.number() || !sc.atEnd()) return std::nullopt;
  std::string text(raw);
  return std::strtod(text.c_str(), nullptr);
}

bool NonEmptyArray(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '[') return false;
  for (size_t i = 1; i < raw.size(); ++i) {
    if (!isSpace(raw[i])) return raw[i] != ']';
  }
  return false;
}

}  // namespace halvorn::delegation
