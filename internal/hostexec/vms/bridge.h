// The bridge's pieces, open to its tests.
#pragma once

#include <cstdint>
#include <memory>

#include "hostexec/vms/interactive.h"

namespace halvorn::hostexec {

// A terminal size from the request body: `key` when it is a number (fractions cut), else
// `fallback`, within 1..65535.
int64_t terminalSize(const base::Json& body, std::string_view key, int64_t fallback);

// A pane-host window as a terminal: reads, writes and resizes go to the attachment; closing
// detaches (the window goes on) and closes the client; Wait never blocks.
class AttachTerm : public Terminal {
 public:
  AttachTerm(std::unique_ptr<panes::Attachment> a, std::unique_ptr<panes::Client> c)
      : a_(std::move(a)), c_(std::move(c)) {}
  base::Status Close() override;
  base::Result<size_t> Read(std::span<char> buf) override { return a_->Read(buf); }
  base::Status Resize(int64_t cols, int64_t rows) override { return a_->Resize(cols, rows); }
  // The exit code once the window's program has exited, else 0.
  int64_t Wait() override;
  base::Result<size_t> Write(std::string_view data) override { return a_->Write(data); }

 private:
  std::unique_ptr<panes::Attachment> a_;
  std::unique_ptr<panes::Client> c_;
};

// The window the body names (`window`), else the last active visible one, else the first.
base::Result<std::unique_ptr<Terminal>> attachWindow(const base::Json& body, int64_t cols,
                                                     int64_t rows, const PaneConnector& panes);

}  // namespace halvorn::hostexec
