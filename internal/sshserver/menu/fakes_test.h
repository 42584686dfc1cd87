// A scripted SSH session for the menu's tests; the pane host is panes/fake_test.h.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "panes/client.h"
#include "sshserver/menu/menu.h"

namespace halvorn::sshserver::testing {

using Dims = std::pair<int64_t, int64_t>;

// The peer's side: chunks it types, everything the menu wrote, and the attachment store.
class FakeSession : public MenuSession {
 public:
  explicit FakeSession(Dims size = {80, 24}) : size_(size) {}
  // Ends the input and checks that no reader is left: the menu's reader holds the session until
  // it has seen the end.
  ~FakeSession() override;
  // For a test that starts no reader.
  void NoReader();

  void Feed(std::string chunk);
  void End();
  // Waits until the menu has read all but `n` of the fed chunks.
  void WaitInputLeft(size_t n);
  // Waits up to 10 s until the output holds `text`.
  bool WaitFor(const std::string& text);
  std::string Output();

  // What SetAttachment answers when storing an attachment (a window change came meanwhile).
  void SizeAtStore(Dims size);
  // One entry per SetAttachment: true for storing, false for clearing.
  std::vector<bool> Stores();
  std::shared_ptr<panes::Attachment> Stored();

  base::Result<size_t> ReadInput(std::span<char> buf) override;
  base::Status WriteOutput(std::string_view data) override;
  Dims Size() override;
  Dims SetAttachment(std::shared_ptr<panes::Attachment> att) override;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> input_;
  bool ended_ = false;
  bool readerExpected_ = true;
  bool readerDone_ = false;  // a ReadInput returned 0
  std::string output_;
  Dims size_;
  std::optional<Dims> sizeAtStore_;
  std::vector<bool> stores_;
  std::shared_ptr<panes::Attachment> att_;
};

// A live window with a program behind it.
panes::Window window(int64_t index, std::string name, std::string cwd = "/home/ubuntu");

}  // namespace halvorn::sshserver::testing
