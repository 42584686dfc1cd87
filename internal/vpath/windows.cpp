// The Windows rules: drive letters, "\" separators, the home matched without regard to case.
#include "vpath/rules.h"

namespace halvorn::vpath {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string winVirtualUnder(std::string_view name, std::string_view rest) {
  std::string out(name);
  if (!rest.empty()) out.append("/").append(replaceChar(rest, '\\', '/'));
  return out;
}

}  // namespace

std::string WinClean(std::string_view path) {
  std::string p = replaceChar(path, '/', '\\');
  for (std::string_view unc : {R"(\\?\UNC\)", R"(\??\UNC\)"}) {
    if (p.starts_with(unc)) return "\\\\" + p.substr(unc.size());
  }
  if (p.starts_with(R"(\\?\)")) p.erase(0, 4);
  if (p.starts_with(R"(\??\)")) p.erase(0, 4);
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) {
    p[0] = upper(p[0]);
    if (p.size() == 2) p += '\\';
  }
  std::string out = p.substr(0, 2);
  for (size_t i = 2; i < p.size(); ++i) {
    if (p[i] == '\\' && out.back() == '\\') continue;
    out += p[i];
  }
  while (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

base::Result<std::string> winToVirtual(const Mapper& m, std::string_view real) {
  if (real.empty()) return std::string();
  std::string p = WinClean(real);
  if (p.starts_with("\\\\")) return base::Fail(ErrNetworkPath);
  if (!m.Home.empty()) {
    if (auto rest = afterFolder(p, WinClean(m.Home), '\\', true))
      return winVirtualUnder(kVirtualHome, *rest);
  }
  if (!m.Temp.empty()) {
    if (auto rest = afterFolder(p, WinClean(m.Temp), '\\', true))
      return winVirtualUnder(kVirtualTemp, *rest);
  }
  if (p.size() >= 3 && isLetter(p[0]) && p[1] == ':' && p[2] == '\\') {
    return winVirtualUnder(std::string("/") + lower(p[0]), std::string_view(p).substr(3));
  }
  return base::Fail(ErrNoCounterpart);
}

base::Result<std::string> winToReal(const Mapper& m, std::string_view v) {
  if (v.empty() || v == "~") return m.Home;
  if (v.starts_with("~/")) return joinRest(m.Home, v.substr(2), '\\');
  if (v == kVirtualHome) return m.Home;
  if (v.starts_with("/home/ubuntu/"))
    return joinRest(m.Home, v.substr(kVirtualHome.size() + 1), '\\');
  if (v == kVirtualTemp || v.starts_with("/tmp/")) {
    if (m.Temp.empty()) return base::Fail(ErrNoCounterpart);
    return joinRest(WinClean(m.Temp), v.substr(kVirtualTemp.size()), '\\');
  }
  if (v.starts_with("\\\\") || v.starts_with("//")) return base::Fail(ErrNetworkPath);
  if (v.size() >= 2 && v[0] == '/' && isLetter(v[1]) && (v.size() == 2 || v[2] == '/')) {
    return joinRest(std::string(1, upper(v[1])) + ":\\", v.substr(2), '\\');
  }
  if (v.size() >= 2 && isLetter(v[0]) && v[1] == ':') return WinClean(v);
  if (v.front() == '/') return base::Fail(ErrNoCounterpart);
  return joinRest(m.Home, v, '\\');
}

std::string winMSYSHome(const Mapper& m) {
  std::string h = WinClean(m.Home);
  if (h.size() < 3 || h[1] != ':') return replaceChar(h, '\\', '/');
  std::string rest = h.substr(2);
  if (!rest.empty() && rest.back() == '\\') rest.pop_back();
  return std::string("/") + lower(h[0]) + replaceChar(rest, '\\', '/');
}

}  // namespace halvorn::vpath
