// MapForBash: the home goes into bash command text escaped for the quoting it lands in. The
// scanner follows bash's quoting closely enough for that: quotes, $'...', backslashes,
// comments, backquotes, $(...) nesting and here-documents.
#include <vector>

#include "vpath/vpath.h"

namespace halvorn::vpath {
namespace {

enum class Ctx {
  Command,      // top level, $(...) or `...`: words are split and expanded
  Single,       // '...'
  Ansi,         // $'...'
  Double,       // "..."
  Comment,      // # to the end of the line
  Arith,        // $((...)) or ((...))
  HereLiteral,  // body of <<'EOF'
  HereExpand,   // body of <<EOF
};

struct Frame {
  Ctx ctx;
  bool backquote = false;  // a Command frame opened by `
  bool inDouble = false;   // ... inside "...", where \" is also taken by the ` pass
  bool subst = false;      // a Command frame opened by $(
  int parens = 0;          // open ( inside a Command frame
};

struct HereDoc {
  std::string delimiter;
  bool literal;
  bool stripTabs;
};

// Characters that need no escape in a bare word.
bool bareSafe(unsigned char c) {
  return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' ||
         c == '@' || c == '%' || c == '=';
}

std::string escapeFor(const Frame& f, std::string_view home) {
  std::string out;
  for (char ch : home) {
    auto c = static_cast<unsigned char>(ch);
    switch (f.ctx) {
      case Ctx::Command:
        if (c == '\n') {
          out += "'\n'";
          continue;
        }
        // Inside `...` bash first removes one backslash before $ ` \ (and " within "...").
        if (f.backquote && (c == '$' || c == '`' || c == '\\' || (c == '"' && f.inDouble))) {
          out += "\\\\\\";
        } else if (!bareSafe(c)) {
          out += '\\';
        }
        break;
      case Ctx::Single:
        if (c == '\'') {
          out += "'\\''";
          continue;
        }
        break;
      case Ctx::Ansi:
        if (c == '\\' || c == '\'') out += '\\';
        break;
      case Ctx::Double:
        if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
        break;
      case Ctx::HereExpand:
        if (c == '$' || c == '`' || c == '\\') out += '\\';
        break;
      case Ctx::Comment:
      case Ctx::Arith:
      case Ctx::HereLiteral:
        break;
    }
    out += ch;
  }
  return out;
}

bool wordStart(std::string_view text, size_t i) {
  return i == 0 || std::string_view(" \t\n;&|()<>").find(text[i - 1]) != std::string_view::npos;
}

// Reads the delimiter word after "<<" or "<<-" at `i`; returns where the word ends.
size_t readHereDoc(std::string_view text, size_t i, HereDoc& doc) {
  doc.stripTabs = i < text.size() && text[i] == '-';
  if (doc.stripTabs) ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  doc.literal = false;
  doc.delimiter.clear();
  while (i < text.size() &&
         std::string_view(" \t\n;&|()<>").find(text[i]) == std::string_view::npos) {
    char c = text[i];
    if (c == '\'' || c == '"') {
      doc.literal = true;
      size_t close = text.find(c, i + 1);
      if (close == std::string_view::npos) close = text.size();
      doc.delimiter.append(text.substr(i + 1, close - i - 1));
      i = close == text.size() ? close : close + 1;
      continue;
    }
    if (c == '\\' && i + 1 < text.size()) {
      doc.literal = true;
      doc.delimiter += text[i + 1];
      i += 2;
      continue;
    }
    doc.delimiter += c;
    ++i;
  }
  return i;
}

}  // namespace

std::string Mapper::MapForBash(std::string_view text) const {
  const std::string home = MSYSHome();
  std::string out;
  out.reserve(text.size());
  std::vector<Frame> stack{{Ctx::Command}};
  std::vector<HereDoc> pending;  // here-documents announced on the current line
  std::vector<HereDoc> bodies;   // here-documents whose bodies follow, in order
  HereDoc here;                  // the one whose body is being read
  bool bodyLineStart = false;

  size_t i = 0;
  auto copy = [&](size_t n) {
    out.append(text.substr(i, n));
    i += n;
  };
  auto startBody = [&] {
    here = bodies.front();
    bodies.erase(bodies.begin());
    stack.push_back({here.literal ? Ctx::HereLiteral : Ctx::HereExpand});
    bodyLineStart = true;
  };
  while (i < text.size()) {
    Frame& top = stack.back();
    if (text.substr(i).starts_with(kVirtualHome)) {
      bodyLineStart = false;
      out += escapeFor(top, home);
      i += kVirtualHome.size();
      continue;
    }
    char c = text[i];
    std::string_view next2 = text.substr(i, 2);
    switch (top.ctx) {
      case Ctx::Single:
        if (c == '\'') stack.pop_back();
        copy(1);
        break;
      case Ctx::Ansi:
        if (c == '\\') {
          copy(std::min<size_t>(2, text.size() - i));
          break;
        }
        if (c == '\'') stack.pop_back();
        copy(1);
        break;
      case Ctx::Double:
        if (c == '\\') {
          copy(std::min<size_t>(2, text.size() - i));
        } else if (c == '"') {
          stack.pop_back();
          copy(1);
        } else if (text.substr(i, 3) == "$((") {
          stack.push_back({Ctx::Arith});
          copy(3);
        } else if (next2 == "$(") {
          stack.push_back({Ctx::Command, false, false, true});
          copy(2);
        } else if (c == '`') {
          stack.push_back({Ctx::Command, true, true});
          copy(1);
        } else {
          copy(1);
        }
        break;
      case Ctx::Arith:
        if (c == '(') {
          ++top.parens;
        } else if (c == ')' && top.parens > 0) {
          --top.parens;
        } else if (next2 == "))") {
          stack.pop_back();
          copy(2);
          break;
        }
        copy(1);
        break;
      case Ctx::Comment:
        if (c == '\n') {
          stack.pop_back();
          continue;  // the line end is handled by the frame below
        }
        copy(1);
        break;
      case Ctx::HereLiteral:
      case Ctx::HereExpand:
        if (bodyLineStart) {
          bodyLineStart = false;
          size_t lineEnd = std::min(text.find('\n', i), text.size());
          std::string_view line = text.substr(i, lineEnd - i);
          if (here.stripTabs) {
            while (line.starts_with('\t')) line.remove_prefix(1);
          }
          if (line == here.delimiter) {
            copy(lineEnd - i);
            stack.pop_back();
            if (!bodies.empty() && i < text.size()) {
              copy(1);
              startBody();
            }
            break;
          }
          continue;
        }
        if (c == '\n') {
          bodyLineStart = true;
        } else if (top.ctx == Ctx::HereExpand) {
          if (c == '\\' && i + 1 < text.size()) {
            bodyLineStart = text[i + 1] == '\n';
            copy(2);
            break;
          }
          if (text.substr(i, 3) == "$((") {
            stack.push_back({Ctx::Arith});
            copy(3);
            break;
          }
          if (next2 == "$(") {
            stack.push_back({Ctx::Command, false, false, true});
            copy(2);
            break;
          }
          if (c == '`') {
            stack.push_back({Ctx::Command, true, false});
            copy(1);
            break;
          }
        }
        copy(1);
        break;
      case Ctx::Command:
        if (c == '\\') {
          copy(std::min<size_t>(2, text.size() - i));
        } else if (c == '\'') {
          stack.push_back({Ctx::Single});
          copy(1);
        } else if (next2 == "$'") {
          stack.push_back({Ctx::Ansi});
          copy(2);
        } else if (c == '"') {
          stack.push_back({Ctx::Double});
          copy(1);
        } else if (c == '`') {
          if (top.backquote) {
            stack.pop_back();
          } else {
            stack.push_back({Ctx::Command, true, false});
          }
          copy(1);
        } else if (text.substr(i, 3) == "$((" || (next2 == "((" && wordStart(text, i))) {
          stack.push_back({Ctx::Arith});
          copy(c == '$' ? 3 : 2);
        } else if (next2 == "$(") {
          stack.push_back({Ctx::Command, false, false, true});
          copy(2);
        } else if (c == '(') {
          ++top.parens;
          copy(1);
        } else if (c == ')') {
          if (top.parens > 0) {
            --top.parens;
          } else if (top.subst) {
            stack.pop_back();
          }
          copy(1);
        } else if (c == '#' && wordStart(text, i)) {
          stack.push_back({Ctx::Comment});
          copy(1);
        } else if (text.substr(i, 3) == "<<<") {
          copy(3);
        } else if (next2 == "<<") {
          copy(2);
          HereDoc doc;
          size_t end = readHereDoc(text, i, doc);
          copy(end - i);
          if (!doc.delimiter.empty()) pending.push_back(doc);
        } else if (c == '\n' && !pending.empty()) {
          copy(1);
          bodies = std::move(pending);
          pending.clear();
          startBody();
        } else {
          copy(1);
        }
        break;
    }
  }
  return out;
}

}  // namespace halvorn::vpath
