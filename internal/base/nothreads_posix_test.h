// Makes every thread start fail while it lives, as a process at its thread limit sees it, for
// tests of what a caller does then. Threads that already run are not touched.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace halvorn::base {

class NoNewThreads {
 public:
  // A default stack larger than any address space: pthread_create fails with EAGAIN.
  NoNewThreads() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, kNoStack);
    ok_ = pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

  // Whether the limit took hold.
  bool Ok() const { return ok_; }

 private:
  static constexpr size_t kNoStack = size_t{1} << 50;
  pthread_attr_t saved_{};
  bool ok_ = false;
};

}  // namespace halvorn::base
