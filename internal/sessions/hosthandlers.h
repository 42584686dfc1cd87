// The host-API handlers: hook reports, and the transcripts and screens of windows that agents
// and helpers ask for by window and session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "hooks/hooks.h"
#include "panes/client.h"
#include "sessions/bodies.h"
#include "sessions/panelink.h"
#include "sessions/records.h"
#include "sessions/store.h"

namespace halvorn::sessions {

class HostHandlers {
 public:
  HostHandlers(PaneLink& panes, Store& store) : panes_(panes), store_(store) {}

  // A hook report: the window's status, transcript and agent conversation; a report whose
  // pane is not the window's changes nothing.
  void Hook(const hooks::Report& r);
  struct WindowFor {
    std::optional<sessions::Session> Session;
    panes::Window Window;
    bool Found = false;
  };
  // The window and session a host-API body names.
  WindowFor FindWindow(const WindowRef& ref);
  struct WindowAgent {
    std::string Tool;
    base::SysTime StartedAt{};
    bool Resumes = false;  // the command line continues an earlier conversation
    bool Found = false;
  };
  // The earliest-started agent process of a window.
  WindowAgent FindAgent(int64_t index);
  // The formatted transcript piece `chunk` asks for of the window `ref` names; "" when nothing
  // was found.
  std::string TranscriptChunk(const WindowRef& ref, const ChunkBody& chunk);
  // The window's screen, or its history, as the screen route answers it.
  base::Result<base::Json> ScreenRoute(const ScreenBody& b);

 private:
  PaneLink& panes_;
  Store& store_;
};

}  // namespace halvorn::sessions
