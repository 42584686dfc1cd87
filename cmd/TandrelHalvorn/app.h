// The tray program's modes and its tray: forwarding a sign-in link, screenshots, and the icon
// with its menu and status poll.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/json.h"

namespace halvorn::tray {

inline constexpr char kTitle[] = "Tandrel Halvorn";
inline constexpr char kStartAtLoginName[] = "TandrelHalvorn";

// The data folder where it is by default, whatever TANDREL_HALVORN_DATA says: the first-run
// test and the browser's own data use it.
std::string defaultDataDir();

// The console program beside this one (never searched on PATH).
std::string consoleExe();

// Starts `fn` as a task of its own.
void startTask(std::function<void()> fn);

// One control request with a 60 s limit; any failure reads as status 0 and {"error": text}.
struct CtlReply {
  int Status = 0;
  base::Json Map = base::Json::object();
};
CtlReply ctl(const std::string& method, const std::string& path, const base::Json* body = nullptr);

// True once the daemon answers /health, starting it when it does not.
bool ensureDaemon();
int forwardURL(const std::string& link);
int runShot(const std::string& kind, const std::string& file);
// Writes the page (its name without ".html") with the preview script to `file`, mode 0644.
int runPreview(const std::string& page, const std::string& file);

// Tells the tray to quit, at most once whoever asks (the menu or the page's quit).
void quitTray();

// The whole program for `args` (the program's name left out); returns the exit code.
int trayMain(const std::vector<std::string>& args);

}  // namespace halvorn::tray
