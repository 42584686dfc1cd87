#include "panes/wire.h"

#include <ctime>

#include <fmt/format.h>

#include "panes/jsonfields.h"

namespace halvorn::panes {

using base::Json;
using base::Status;

std::string formatWireTime(base::SysTime t, long offsetSeconds) {
  if (t == base::SysTime{}) return "0001-01-01T00:00:00Z";
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns / 1000000000;
  long long frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  std::time_t local = static_cast<std::time_t>(secs + offsetSeconds);
  std::tm tm{};
  gmtime_r(&local, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  if (offsetSeconds == 0) return out + "Z";
  long off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
  return out + fmt::format("{}{:02}:{:02}", offsetSeconds < 0 ? '-' : '+', off / 3600,
                           (off % 3600) / 60);
}

std::string formatWireTime(base::SysTime t) {
  auto secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return formatWireTime(t, tm.tm_gmtoff);
}

namespace {
Json options(const OptionMap& m) {
  Json o = Json::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}
}  // namespace

Json toJson(const Window& w) {
  Json j = Json::object();
  j["index"] = w.Index;
  j["id"] = w.ID;
  j["paneId"] = w.PaneID;
  j["name"] = w.Name;
  j["cwd"] = w.Cwd;
  j["tty"] = w.TTY;
  j["pid"] = w.PID;
  j["startedAt"] = formatWireTime(w.StartedAt);
  j["alive"] = w.Alive;
  if (w.ExitCode) j["exitCode"] = *w.ExitCode;
  j["command"] = w.Command;
  j["title"] = w.Title;
  j["active"] = w.Active;
  j["width"] = w.Width;
  j["height"] = w.Height;
  j["options"] = options(w.Options);
  if (w.Hidden) j["hidden"] = true;
  j["clients"] = w.Clients;
  return j;
}

Status fromJson(const Json& j, Window& w) {
  JsonFields f(j, "Window");
  f.Int("index", w.Index);
  f.Str("id", w.ID);
  f.Str("paneId", w.PaneID);
  f.Str("name", w.Name);
  f.Str("cwd", w.Cwd);
  f.Str("tty", w.TTY);
  f.Int("pid", w.PID);
  f.Time("startedAt", w.StartedAt);
  f.Bool("alive", w.Alive);
  f.OptInt("exitCode", w.ExitCode);
  f.Str("command", w.Command);
  f.Str("title", w.Title);
  f.Bool("active", w.Active);
  f.Int("width", w.Width);
  f.Int("height", w.Height);
  f.StringMap("options", w.Options);
  f.Bool("hidden", w.Hidden);
  f.Int("clients", w.Clients);
  return f.Done();
}

Json toJson(const NewWindowRequest& r) {
  Json j = Json::object();
  j["name"] = r.Name;
  if (!r.Argv.empty()) j["argv"] = r.Argv;
  if (!r.Cmdline.empty()) j["cmdline"] = r.Cmdline;
  j["cwd"] = r.Cwd;
  if (!r.Env.empty()) j["env"] = r.Env;
  if (r.Cols != 0) j["cols"] = r.Cols;
  if (r.Rows != 0) j["rows"] = r.Rows;
  if (!r.Options.empty()) j["options"] = options(r.Options);
  if (r.Hidden) j["hidden"] = true;
  if (r.KeepOnExit) j["keepOnExit"] = true;
  return j;
}

Status fromJson(const Json& j, NewWindowRequest& r) {
  JsonFields f(j, "NewWindowRequest");
  f.Str("name", r.Name);
  f.Strings("argv", r.Argv);
  f.Str("cmdline", r.Cmdline);
  f.Str("cwd", r.Cwd);
  f.Strings("env", r.Env);
  f.Int("cols", r.Cols);
  f.Int("rows", r.Rows);
  f.StringMap("options", r.Options);
  f.Bool("hidden", r.Hidden);
  f.Bool("keepOnExit", r.KeepOnExit);
  return f.Done();
}

Json toJson(const HelloInfo& h) {
  return Json{{"version", h.Version}, {"windows", h.Windows}, {"pid", h.PID}};
}

Status fromJson(const Json& j, HelloInfo& h) {
  JsonFields f(j, "HelloInfo");
  f.Int("version", h.Version);
  f.Int("windows", h.Windows);
  f.Int("pid", h.PID);
  return f.Done();
}

Json toJson(const OptionResult& o) { return Json{{"value", o.Value}, {"set", o.Set}}; }

Status fromJson(const Json& j, OptionResult& o) {
  JsonFields f(j, "optionResult");
  f.Str("value", o.Value);
  f.Bool("set", o.Set);
  return f.Done();
}

Json toJson(const AttachRequest& a) {
  Json j = Json{{"index", a.Index}, {"cols", a.Cols}, {"rows", a.Rows}};
  if (a.Passive) j["passive"] = true;
  if (!a.Session.empty()) j["session"] = a.Session;
  return j;
}

Status fromJson(const Json& j, AttachRequest& a) {
  JsonFields f(j, "AttachRequest");
  f.Int("index", a.Index);
  f.Int("cols", a.Cols);
  f.Int("rows", a.Rows);
  f.Bool("passive", a.Passive);
  f.Str("session", a.Session);
  return f.Done();
}

Json toJson(const ClientInfo& c) {
  Json j = Json::object();
  j["id"] = c.ID;
  j["window"] = c.Window;
  j["cols"] = c.Cols;
  j["rows"] = c.Rows;
  j["passive"] = c.Passive;
  j["activity"] = formatWireTime(c.Activity);
  j["flags"] = c.Flags;
  if (!c.TTY.empty()) j["tty"] = c.TTY;
  if (!c.Session.empty()) j["session"] = c.Session;
  return j;
}

Status fromJson(const Json& j, ClientInfo& c) {
  JsonFields f(j, "ClientInfo");
  f.Str("id", c.ID);
  f.Int("window", c.Window);
  f.Int("cols", c.Cols);
  f.Int("rows", c.Rows);
  f.Bool("passive", c.Passive);
  f.Time("activity", c.Activity);
  f.Str("flags", c.Flags);
  f.Str("tty", c.TTY);
  f.Str("session", c.Session);
  return f.Done();
}

Json toJson(const CaptureOptions& c) {
  Json j = Json::object();
  if (c.Start) j["start"] = *c.Start;
  if (c.End) j["end"] = *c.End;
  if (c.StartHistory) j["startHistory"] = true;
  if (c.EndVisible) j["endVisible"] = true;
  if (c.Join) j["join"] = true;
  if (c.Escapes) j["escapes"] = true;
  return j;
}

Status fromJson(const Json& j, CaptureOptions& c) {
  JsonFields f(j, "CaptureOptions");
  f.OptInt("start", c.Start);
  f.OptInt("end", c.End);
  f.Bool("startHistory", c.StartHistory);
  f.Bool("endVisible", c.EndVisible);
  f.Bool("join", c.Join);
  f.Bool("escapes", c.Escapes);
  return f.Done();
}

Json toJson(const Screen& s) {
  Json j = Json::object();
  j["text"] = s.Text;
  j["width"] = s.Width;
  j["height"] = s.Height;
  j["cursorX"] = s.CursorX;
  j["cursorY"] = s.CursorY;
  j["cursorVisible"] = s.CursorVisible;
  j["altScreen"] = s.AltScreen;
  j["bracketedPaste"] = s.BracketedPaste;
  return j;
}

Status fromJson(const Json& j, Screen& s) {
  JsonFields f(j, "Screen");
  f.Str("text", s.Text);
  f.Int("width", s.Width);
  f.Int("height", s.Height);
  f.Int("cursorX", s.CursorX);
  f.Int("cursorY", s.CursorY);
  f.Bool("cursorVisible", s.CursorVisible);
  f.Bool("altScreen", s.AltScreen);
  f.Bool("bracketedPaste", s.BracketedPaste);
  return f.Done();
}

Json toJson(const Proc& p) {
  Json j = Json::object();
  j["pid"] = p.PID;
  j["ppid"] = p.PPID;
  j["window"] = p.Window;
  j["tty"] = p.TTY;
  j["args"] = p.Args;
  j["exe"] = p.Exe;
  j["startedAt"] = formatWireTime(p.StartedAt);
  j["foreground"] = p.Foreground;
  return j;
}

Status fromJson(const Json& j, Proc& p) {
  JsonFields f(j, "Proc");
  f.Int("pid", p.PID);
  f.Int("ppid", p.PPID);
  f.Int("window", p.Window);
  f.Str("tty", p.TTY);
  f.Str("args", p.Args);
  f.Str("exe", p.Exe);
  f.Time("startedAt", p.StartedAt);
  f.Bool("foreground", p.Foreground);
  return f.Done();
}

}  // namespace halvorn::panes
