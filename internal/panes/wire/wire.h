// The JSON forms of the pane-host records as they travel on panes.sock: base::ToJson and
// base::FromJson write and read them from these descriptions.
#pragma once

#include "base/record.h"
#include "panes/client.h"

// The terminal model's records, in their panes.sock form; described in the records' own namespace
// so that lookup finds them.
namespace halvorn::term {

constexpr auto describe(base::RecordOf<CaptureOptions>) {
  using R = CaptureOptions;
  return base::Record("CaptureOptions", base::Field("start", &R::Start),
                      base::Field("end", &R::End),
                      base::Field("startHistory", &R::StartHistory, base::OmitEmpty),
                      base::Field("endVisible", &R::EndVisible, base::OmitEmpty),
                      base::Field("join", &R::Join, base::OmitEmpty),
                      base::Field("escapes", &R::Escapes, base::OmitEmpty));
}

constexpr auto describe(base::RecordOf<Screen>) {
  return base::Record("Screen", base::Field("text", &Screen::Text),
                      base::Field("width", &Screen::Width), base::Field("height", &Screen::Height),
                      base::Field("cursorX", &Screen::CursorX),
                      base::Field("cursorY", &Screen::CursorY),
                      base::Field("cursorVisible", &Screen::CursorVisible),
                      base::Field("altScreen", &Screen::AltScreen),
                      base::Field("bracketedPaste", &Screen::BracketedPaste));
}

}  // namespace halvorn::term

namespace halvorn::panes {

constexpr auto describe(base::RecordOf<Window>) {
  return base::Record(
      "Window", base::Field("index", &Window::Index), base::Field("id", &Window::ID),
      base::Field("paneId", &Window::PaneID), base::Field("name", &Window::Name),
      base::Field("cwd", &Window::Cwd), base::Field("tty", &Window::TTY),
      base::Field("pid", &Window::PID),
      base::Field<base::NanoTime>("startedAt", &Window::StartedAt),
      base::Field("alive", &Window::Alive), base::Field("exitCode", &Window::ExitCode),
      base::Field("command", &Window::Command), base::Field("title", &Window::Title),
      base::Field("active", &Window::Active), base::Field("width", &Window::Width),
      base::Field("height", &Window::Height), base::Field("options", &Window::Options),
      base::Field("hidden", &Window::Hidden, base::OmitEmpty),
      base::Field("clients", &Window::Clients));
}

constexpr auto describe(base::RecordOf<NewWindowRequest>) {
  using R = NewWindowRequest;
  return base::Record("NewWindowRequest", base::Field("name", &R::Name),
                      base::Field("argv", &R::Argv, base::OmitEmpty),
                      base::Field("cmdline", &R::Cmdline, base::OmitEmpty),
                      base::Field("cwd", &R::Cwd), base::Field("env", &R::Env, base::OmitEmpty),
                      base::Field("setEnv", &R::SetEnv, base::OmitEmpty),
                      base::Field("cols", &R::Cols, base::OmitEmpty),
                      base::Field("rows", &R::Rows, base::OmitEmpty),
                      base::Field("options", &R::Options, base::OmitEmpty),
                      base::Field("hidden", &R::Hidden, base::OmitEmpty),
                      base::Field("keepOnExit", &R::KeepOnExit, base::OmitEmpty));
}

constexpr auto describe(base::RecordOf<HelloInfo>) {
  return base::Record("HelloInfo", base::Field("version", &HelloInfo::Version),
                      base::Field("windows", &HelloInfo::Windows),
                      base::Field("pid", &HelloInfo::PID));
}

constexpr auto describe(base::RecordOf<OptionResult>) {
  return base::Record("optionResult", base::Field("value", &OptionResult::Value),
                      base::Field("set", &OptionResult::Set));
}

constexpr auto describe(base::RecordOf<AttachRequest>) {
  using R = AttachRequest;
  return base::Record("AttachRequest", base::Field("index", &R::Index),
                      base::Field("cols", &R::Cols), base::Field("rows", &R::Rows),
                      base::Field("passive", &R::Passive, base::OmitEmpty),
                      base::Field("session", &R::Session, base::OmitEmpty));
}

constexpr auto describe(base::RecordOf<ClientInfo>) {
  using R = ClientInfo;
  return base::Record("ClientInfo", base::Field("id", &R::ID), base::Field("window", &R::Window),
                      base::Field("cols", &R::Cols), base::Field("rows", &R::Rows),
                      base::Field("passive", &R::Passive),
                      base::Field<base::NanoTime>("activity", &R::Activity),
                      base::Field("flags", &R::Flags), base::Field("tty", &R::TTY, base::OmitEmpty),
                      base::Field("session", &R::Session, base::OmitEmpty));
}

constexpr auto describe(base::RecordOf<WindowTarget>) {
  return base::Record("WindowTarget", base::Field("index", &WindowTarget::Index),
                      base::Field("paneId", &WindowTarget::PaneID, base::OmitEmpty));
}

constexpr auto describe(base::RecordOf<Proc>) {
  return base::Record("Proc", base::Field("pid", &Proc::PID), base::Field("ppid", &Proc::PPID),
                      base::Field("window", &Proc::Window), base::Field("tty", &Proc::TTY),
                      base::Field("args", &Proc::Args), base::Field("exe", &Proc::Exe),
                      base::Field<base::NanoTime>("startedAt", &Proc::StartedAt),
                      base::Field("foreground", &Proc::Foreground));
}

}  // namespace halvorn::panes
