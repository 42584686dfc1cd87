// The Linux rules: "/home/ubuntu" and "/tmp" stand for the real home and temporary folder
// (case-sensitive); every other absolute path names itself.
#include "vpath/rules.h"

namespace halvorn::vpath {
namespace {

std::string virtualUnder(std::string_view name, std::string_view rest) {
  std::string out(name);
  if (!rest.empty()) out.append("/").append(rest);
  return out;
}

// A real path inside a virtual name's folder that is not the folder it stands for would read
// back as a different path, so it has no virtual form.
bool shadowed(std::string_view p) {
  return afterFolder(p, kVirtualHome, '/', false) || afterFolder(p, kVirtualTemp, '/', false);
}

}  // namespace

std::string linuxClean(std::string_view path) {
  std::string out(path.substr(0, 2));
  for (size_t i = 2; i < path.size(); ++i) {
    if (path[i] == '/' && out.back() == '/') continue;
    out += path[i];
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

base::Result<std::string> linuxToVirtual(const Mapper& m, std::string_view real) {
  if (real.empty()) return std::string();
  std::string p = linuxClean(real);
  if (p.starts_with("//")) return base::Fail(ErrNetworkPath);
  if (!m.Home.empty()) {
    if (auto rest = afterFolder(p, linuxClean(m.Home), '/', false))
      return virtualUnder(kVirtualHome, *rest);
  }
  if (!m.Temp.empty()) {
    if (auto rest = afterFolder(p, linuxClean(m.Temp), '/', false))
      return virtualUnder(kVirtualTemp, *rest);
  }
  if (p.front() == '/' && !shadowed(p)) return p;
  return base::Fail(ErrNoCounterpart);
}

base::Result<std::string> linuxToReal(const Mapper& m, std::string_view v) {
  if (v.empty() || v == "~") return m.Home;
  if (v.starts_with("~/")) return joinRest(m.Home, v.substr(2), '/');
  if (v == kVirtualHome) return m.Home;
  if (v.starts_with("/home/ubuntu/"))
    return joinRest(m.Home, v.substr(kVirtualHome.size() + 1), '/');
  if (v == kVirtualTemp || v.starts_with("/tmp/")) {
    if (m.Temp.empty()) return base::Fail(ErrNoCounterpart);
    return joinRest(linuxClean(m.Temp), v.substr(kVirtualTemp.size()), '/');
  }
  if (v.starts_with("//")) return base::Fail(ErrNetworkPath);
  if (v.front() == '/') return linuxClean(v);
  return joinRest(m.Home, v, '/');
}

}  // namespace halvorn::vpath
