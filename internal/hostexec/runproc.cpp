#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hostexec/runproc_platform.h"
#include "winutil/winutil.h"

namespace halvorn::hostexec {
namespace {

class JobStarted final : public Started {
 public:
  explicit JobStarted(std::unique_ptr<winutil::Job> job) : job_(std::move(job)) {}
  base::Result<int> wait() override {
    auto code = job_->Wait();
    if (!code) return code;
    return runExitCode(*code);
  }
  void kill() override { (void)job_->Kill(); }
  void close() override { (void)job_->Close(); }

 private:
  std::unique_ptr<winutil::Job> job_;
};

}  // namespace

std::vector<std::string> procArgv(const ProcSpec& spec) {
  std::vector<std::string> argv{spec.path};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  return argv;
}

base::Result<std::unique_ptr<Started>> startInJob(const ProcSpec& spec,
                                                  const std::vector<std::string>& argv, int in,
                                                  int out, int err) {
  winutil::Command cmd{spec.path, argv, spec.env, spec.folder, in, out, err, false};
  auto job = winutil::Job::Start(cmd);
  if (job) return std::unique_ptr<Started>(new JobStarted(std::move(*job)));
  if (!job.error().Is(winutil::ErrNoJob)) return base::Fail(job.error());
  return nullptr;
}

ProcResult startFailure(const std::string& path, const base::Error& e) {
  return ProcResult{127, "", path + ": " + e.Message(), false};
}

ProcResult superviseProc(const ProcSpec& spec, Started& proc, const std::function<void()>& collect,
                         const std::function<void(bool ended)>& release, std::string& out,
                         std::string& err) {
  Duration timeout = spec.timeout <= Duration::zero() ? kDefaultTimeout : spec.timeout;
  timeout = std::max(timeout, kMinimumWait);

  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Result<int>> status;
  std::thread worker([&] {
    collect();
    auto st = proc.wait();
    std::lock_guard lock(mu);
    status = std::move(st);
    cv.notify_all();
  });

  bool timedOut = false, ended = true;
  {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, timeout, [&] { return status.has_value(); })) {
      timedOut = true;
      lock.unlock();
      proc.kill();
      lock.lock();
      ended = cv.wait_for(lock, kKillGrace, [&] { return status.has_value(); });
    }
  }
  release(ended);
  proc.close();
  worker.join();

  ProcResult r{0, std::move(out), std::move(err), timedOut};
  if (ended) r.ExitCode = *status ? **status : (timedOut ? 0 : 127);
  return r;
}

ProcResult RunProc(const std::string& path, const std::vector<std::string>& args,
                   const EnvList& env, const std::string& folder,
                   const std::optional<std::string>& stdinBytes, Duration timeout) {
  return runProc(ProcSpec{path, args, env, folder, stdinBytes, timeout}, Holder::Job);
}

}  // namespace halvorn::hostexec
