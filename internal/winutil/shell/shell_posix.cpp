#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include "base/detached.h"
#include "base/env.h"
#include "base/stdio.h"
#include "base/wholefile.h"
#include "paths/paths.h"
#include "winutil/shell/desktop_entry.h"
#include "winutil/shell/shell.h"

extern char** environ;

namespace halvorn::winutil {
namespace {

// GTK, opened once on the UI thread; false without a display.
bool gtkReady() {
  static const bool ready = gtk_init_check(nullptr, nullptr);
  return ready;
}

// An XDG base folder: the variable when it holds an absolute path, else `fallback` in the home.
std::string xdgDir(std::string_view var, std::string_view fallback) {
  std::string dir = base::Getenv(var);
  if (paths::IsAbs(dir)) return dir;
  return paths::Join({paths::Home(), fallback});
}

std::string autostartFile(const std::string& name) {
  return paths::Join({xdgDir("XDG_CONFIG_HOME", ".config"), "autostart", name + ".desktop"});
}

// Replaces `path` with `text`, never leaving a half-written file.
base::Status writeFile(const std::string& path, const std::string& text) {
  if (auto s = paths::MakeDirs(paths::Dir(path)); !s) return s;
  std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return base::Fail(base::ErrnoError("open " + tmp, errno));
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int err = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return base::Fail(base::ErrnoError("write " + tmp, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return base::Fail(base::ErrnoError("rename " + tmp, err));
  }
  return {};
}

// Runs `argv` (looked up on PATH) with its output discarded and waits for it.
base::Status runQuiet(const std::vector<std::string>& argv) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  int err = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return base::Fail(base::ErrnoError(argv[0], err));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return base::Failf("{}: exit status {}", argv[0],
                       WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return {};
}

}  // namespace

void OnUIThread(const std::function<void()>& fn) {
  GMainContext* ctx = g_main_context_default();
  if (g_main_context_acquire(ctx)) {
    fn();
    g_main_context_release(ctx);
    return;
  }
  struct Call {
    const std::function<void()>* fn;
    std::promise<void> done;
  } call{&fn, {}};
  auto done = call.done.get_future();
  g_main_context_invoke(
      ctx,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        (*c->fn)();
        c->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  done.wait();
}

int MessageBox(const std::string& title, const std::string& text, uint32_t flags) {
  bool question = (flags & 0xf) == kMbOkCancel;
  int answer = question ? kIdCancel : kIdOk;
  OnUIThread([&] {
    if (!gtkReady()) {
      base::WriteStderr(title + ": " + text + "\n");
      return;
    }
    GtkMessageType type = GTK_MESSAGE_INFO;
    switch (flags & 0xf0) {
      case kMbIconError:
        type = GTK_MESSAGE_ERROR;
        break;
      case kMbIconWarning:
        type = GTK_MESSAGE_WARNING;
        break;
      case 0x20:
        type = GTK_MESSAGE_QUESTION;
        break;
    }
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                               question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                                               "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    answer = response == GTK_RESPONSE_OK ? kIdOk : (question ? kIdCancel : kIdOk);
  });
  return answer;
}

base::Status SetClipboard(const std::string& text) {
  if (text.find('\0') != std::string::npos) return base::Fail(base::Error("invalid argument"));
  base::Status result;
  OnUIThread([&] {
    if (!gtkReady()) {
      result = base::Fail(base::Error("clipboard: no display"));
      return;
    }
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
    // A clipboard manager, when one runs, keeps the text after this process ends.
    gtk_clipboard_store(cb);
  });
  return result;
}

std::string GetClipboard() {
  std::string text;
  OnUIThread([&] {
    if (!gtkReady()) return;
    gchar* got = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (got) text = got;
    g_free(got);
  });
  return text;
}

bool SingleInstance(const std::string& name) {
  std::string dir = base::Getenv("XDG_RUNTIME_DIR");
  // Without a runtime folder the data folder, which is the user's alone, holds the lock.
  if (!paths::IsAbs(dir)) dir = paths::DataDir();
  if (!paths::MakeDirs(dir)) return false;
  std::string path = paths::Join({dir, name + ".lock"});
  // Close-on-exec, so that the daemon this process starts never holds the name.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open, and the lock held, until the process ends
}

base::Status RegisterURLScheme(const std::string& scheme, const std::string& exe,
                               const std::string& displayName) {
  std::string mime = "x-scheme-handler/" + scheme;
  std::string file = scheme + ".desktop";
  std::string path = paths::Join({xdgDir("XDG_DATA_HOME", ".local/share"), "applications", file});
  if (auto s = writeFile(path, DesktopEntryFile(displayName, exe, "%u",
                                                "NoDisplay=true\nMimeType=" + mime + ";\n"));
      !s) {
    return s;
  }
  return runQuiet({"xdg-mime", "default", file, mime});
}

base::Status SetStartAtLogin(const std::string& name, const std::string& exe, bool on) {
  std::string path = autostartFile(name);
  if (on) return writeFile(path, DesktopEntryFile(name, exe, "", ""));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(base::ErrnoError("remove " + path, errno));
  }
  return {};
}

bool StartsAtLogin(const std::string& name) {
  auto text = base::ReadWholeFile(autostartFile(name));
  if (!text) return false;
  auto keys = ReadDesktopEntry(*text);
  auto hidden = keys.find("Hidden");
  return keys.contains("Exec") && (hidden == keys.end() || hidden->second != "true");
}

base::Status OpenTerminal(const std::string& title, const std::vector<std::string>& argv) {
  return base::StartDetached(TerminalArgv(base::Getenv("TERMINAL"), title, argv));
}

}  // namespace halvorn::winutil
