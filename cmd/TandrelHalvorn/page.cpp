#include "page.h"

#include "base/json.h"

namespace halvorn::tray {
namespace {

std::string fileOr(const FileSet& files, std::string_view name) {
  auto it = files.find(name);
  return it == files.end() ? std::string() : it->second;
}

void replaceFirst(std::string& s, std::string_view marker, std::string_view with) {
  auto at = s.find(marker);
  if (at != std::string::npos) s.replace(at, marker.size(), with);
}

}  // namespace

base::Result<std::string> RenderPage(const FileSet& files, std::string_view page,
                                     const PageEnv& env, std::string_view previewScript) {
  auto it = files.find(page);
  if (it == files.end()) return base::Failf("open web/{}: file does not exist", page);
  std::string text = it->second;

  // The icons directly in svg/, by name without ".svg"; the set's order is the names' order.
  constexpr std::string_view svgDir = "svg/";
  base::Json svg = base::Json::object();
  for (auto f = files.lower_bound(svgDir); f != files.end() && f->first.starts_with(svgDir); ++f) {
    std::string_view name = std::string_view(f->first).substr(svgDir.size());
    if (name.find('/') != std::string_view::npos) continue;
    if (name.ends_with(".svg")) name.remove_suffix(4);
    svg[std::string(name)] = f->second;
  }
  base::Json environment = {
      {"backdrop", env.Backdrop}, {"dark", env.Dark}, {"version", HALVORN_VERSION}};

  replaceFirst(text, "<!--STYLE-->", "<style>" + fileOr(files, "style.css") + "</style>");
  replaceFirst(text, "<!--SCRIPT-->",
               "<script>window.SVG=" + base::WriteJSON(svg) +
                   ";window.ENV=" + base::WriteJSON(environment) + ";</script><script>" +
                   fileOr(files, "common.js") + "</script>" + std::string(previewScript));
  return text;
}

}  // namespace halvorn::tray
