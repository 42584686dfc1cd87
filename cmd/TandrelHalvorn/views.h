// The tray program's two windows: the flyout, a borderless panel in the work-area corner
// nearest the pointer that hides when it loses focus, and the Coding Agents window. Both are
// hosts with the bridge table; all of this runs on tasks and reaches the windows through
// `dispatch`.
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"
#include "host.h"
#include "page.h"

namespace halvorn::tray {

HostOptions FlyoutOptions();
HostOptions AgentsOptions();

void toggleFlyout();
void showFlyout();
void hideFlyout();
void openAgents();
HostPtr flyoutHost();
HostPtr agentsHost();

// Keeps the flyout from hiding on deactivation for `d` from now (0 ends a hold at once).
void holdFlyout(std::chrono::milliseconds d);
bool suppressHide();

// The page as the program shows it: RenderPage over the program's files with the theme of now.
base::Result<std::string> renderPage(std::string_view page);
// Replaces the program's files (WebFiles) from now on; call before the first host starts.
void UsePageFiles(FileSet files);
// The text renderPage appends to every page from now on (the preview mode's script).
void UsePreviewScript(std::string_view script);

}  // namespace halvorn::tray
