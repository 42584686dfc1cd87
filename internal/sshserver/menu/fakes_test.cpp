#include "sshserver/menu/fakes_test.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace halvorn::sshserver::testing {

FakeSession::~FakeSession() {
  End();
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return readerDone_ || !readerExpected_; });
}

void FakeSession::NoReader() {
  std::lock_guard lock(mu_);
  readerExpected_ = false;
}

void FakeSession::Feed(std::string chunk) {
  {
    std::lock_guard lock(mu_);
    input_.push_back(std::move(chunk));
  }
  changed_.notify_all();
}

void FakeSession::End() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  changed_.notify_all();
}

void FakeSession::WaitInputLeft(size_t n) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return input_.size() == n; });
}

bool FakeSession::WaitFor(const std::string& text) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return output_.find(text) != std::string::npos; });
}

std::string FakeSession::Output() {
  std::lock_guard lock(mu_);
  return output_;
}

void FakeSession::SizeAtStore(Dims size) {
  std::lock_guard lock(mu_);
  sizeAtStore_ = size;
}

std::vector<bool> FakeSession::Stores() {
  std::lock_guard lock(mu_);
  return stores_;
}

std::shared_ptr<panes::Attachment> FakeSession::Stored() {
  std::lock_guard lock(mu_);
  return att_;
}

base::Result<size_t> FakeSession::ReadInput(std::span<char> buf) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return !input_.empty() || ended_; });
  size_t n = 0;
  if (!input_.empty()) {
    std::string& front = input_.front();
    n = std::min(front.size(), buf.size());
    std::memcpy(buf.data(), front.data(), n);
    front.erase(0, n);
    if (front.empty()) input_.pop_front();
  }
  if (n == 0) readerDone_ = true;
  changed_.notify_all();
  return n;
}

base::Status FakeSession::WriteOutput(std::string_view data) {
  {
    std::lock_guard lock(mu_);
    output_ += data;
  }
  changed_.notify_all();
  return {};
}

Dims FakeSession::Size() {
  std::lock_guard lock(mu_);
  return size_;
}

Dims FakeSession::SetAttachment(std::shared_ptr<panes::Attachment> att) {
  std::lock_guard lock(mu_);
  stores_.push_back(att != nullptr);
  att_ = std::move(att);
  if (att_ && sizeAtStore_) size_ = *sizeAtStore_;
  return size_;
}

panes::Window window(int64_t index, std::string name, std::string cwd) {
  panes::Window w;
  w.Index = index;
  w.Name = std::move(name);
  w.Cwd = std::move(cwd);
  w.Alive = true;
  return w;
}

}  // namespace halvorn::sshserver::testing
