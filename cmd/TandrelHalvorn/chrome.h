// Theme and window chrome: dark mode, the taskbar's theme and the system backdrop.
#pragma once

#include <cstdint>

namespace halvorn::tray {

// Apps use the dark theme (Windows: AppsUseLightTheme is 0; Linux: the desktop's color-scheme is
// 'prefer-dark'). Unknown: light.
bool darkMode();
// The taskbar is dark (Windows: SystemUsesLightTheme is 0; Linux: as darkMode). Unknown: dark.
bool taskbarDark();
// The window manager draws a system backdrop: never on Linux; on Windows builds above 22620
// unless TANDREL_HALVORN_NO_BACKDROP is "1".
bool backdropSupported();
// Rounded corners, dark title bar and backdrop for `window` (HWND on Windows; Linux: the
// GTK theme's dark preference, process-wide). Returns whether the backdrop was applied.
bool applyChrome(void* window, uint32_t backdrop);

}  // namespace halvorn::tray
