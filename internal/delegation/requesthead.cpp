#include "delegation/requesthead.h"

#include <cstring>

#include "delegation/message.h"

namespace halvorn::delegation {
namespace {

// The longest key that can still spell "id" or "method" with every letter escaped.
constexpr size_t kMaxKey = 64;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void RequestHead::feed(std::string_view s) {
  for (size_t i = 0; i < s.size() && at_ != At::bad;) {
    if (inString_) {
      i = inString(s, i);
    } else {
      structure(s[i++]);
    }
  }
}

// Strings hold nearly all of a long message: they are crossed a run at a time, each byte looked
// at once however many escapes there are.
size_t RequestHead::inString(std::string_view s, size_t i) {
  size_t quote = s.find('"', i);
  while (true) {
    if (escaped_) {
      if (i == s.size()) return i;
      escaped_ = false;
      keep(s.substr(i, 1));
      if (quote == i++) quote = s.find('"', i);
      continue;
    }
    const size_t runEnd = quote == std::string_view::npos ? s.size() : quote;
    const auto* bs = static_cast<const char*>(std::memchr(s.data() + i, '\\', runEnd - i));
    if (bs != nullptr) {
      const size_t next = static_cast<size_t>(bs - s.data()) + 1;
      keep(s.substr(i, next - i));
      escaped_ = true;
      i = next;
      continue;
    }
    if (quote == std::string_view::npos) {
      keep(s.substr(i));
      return s.size();
    }
    keep(s.substr(i, quote + 1 - i));
    inString_ = false;
    if (at_ == At::key) {
      at_ = At::colon;
    } else if (at_ == At::inValue && depth_ == 0) {
      finishValue();
      at_ = At::next;
    }
    return quote + 1;
  }
}

void RequestHead::structure(char c) {
  switch (at_) {
    case At::start:
      if (c == '{') {
        at_ = At::firstKey;
      } else if (!isBlank(c)) {
        at_ = At::bad;
      }
      return;
    case At::firstKey:
      if (c == '}') {
        at_ = At::end;
      } else {
        beginKey(c);
      }
      return;
    case At::key:
      beginKey(c);
      return;
    case At::next:
      if (c == ',') {
        at_ = At::key;
      } else if (c == '}') {
        at_ = At::end;
      } else if (!isBlank(c)) {
        at_ = At::bad;
      }
      return;
    case At::colon:
      if (c == ':') {
        auto name = keyWhole_ ? DecodeString(key_) : std::nullopt;
        target_ = name == "id" ? &id_ : name == "method" ? &method_ : nullptr;
        value_ = {.whole = true, .raw = {}};
        at_ = At::value;
      } else if (!isBlank(c)) {
        at_ = At::bad;
      }
      return;
    case At::value:
      if (isBlank(c)) return;
      if (c == ',' || c == '}' || c == ']' || c == ':') {
        at_ = At::bad;
        return;
      }
      at_ = At::inValue;
      keep({&c, 1});
      if (c == '{' || c == '[') depth_ = 1;
      if (c == '"') inString_ = true;
      return;
    case At::inValue:
      if (depth_ > 0) {
        keep({&c, 1});
        if (c == '"') inString_ = true;
        if (c == '{' || c == '[') ++depth_;
        if ((c == '}' || c == ']') && --depth_ == 0) {
          finishValue();
          at_ = At::next;
        }
        return;
      }
      // A number or a literal ends at what follows it.
      if (isBlank(c) || c == ',' || c == '}') {
        finishValue();
        at_ = At::next;
        structure(c);
      } else {
        keep({&c, 1});
      }
      return;
    case At::end:
      if (!isBlank(c)) at_ = At::bad;
      return;
    case At::bad:
      return;
  }
}

void RequestHead::beginKey(char c) {
  if (c == '"') {
    key_ = "\"";
    keyWhole_ = true;
    inString_ = true;
    at_ = At::key;
  } else if (!isBlank(c)) {
    at_ = At::bad;
  }
}

void RequestHead::keep(std::string_view bytes) {
  if (at_ == At::key) {
    if (key_.size() + bytes.size() > kMaxKey) {
      keyWhole_ = false;
    } else {
      key_.append(bytes);
    }
    return;
  }
  if (target_ == nullptr || !value_.whole) return;
  if (value_.raw.size() + bytes.size() > kMaxValue) {
    value_.whole = false;
    value_.raw.clear();
  } else {
    value_.raw.append(bytes);
  }
}

void RequestHead::finishValue() {
  if (target_ != nullptr) *target_ = std::move(value_);
  target_ = nullptr;
  value_ = {};
}

std::optional<std::string> RequestHead::requestID() const {
  if (at_ != At::end || !method_.whole || !id_.whole) return std::nullopt;
  if (!DecodeString(method_.raw) || !ValidJSON(id_.raw)) return std::nullopt;
  return id_.raw;
}

}  // namespace halvorn::delegation
