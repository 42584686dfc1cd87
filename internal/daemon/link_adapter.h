// What the daemon uses of the machine link, so the verbs can be tried against a stand-in.
#pragma once

#include <memory>

#include "base/error.h"
#include "machinelink/machinelink.h"

namespace halvorn::daemon {

class LinkAPI {
 public:
  virtual ~LinkAPI() = default;
  virtual void Resume() = 0;
  virtual base::Status Attach(const machinelink::Target& t) = 0;
  virtual void Detach(bool forget) = 0;
  virtual machinelink::Status Status() const = 0;
};

// The machine link's Linker behind LinkAPI.
class LinkAdapter final : public LinkAPI {
 public:
  explicit LinkAdapter(machinelink::Config cfg)
      : linker_(std::make_unique<machinelink::Linker>(cfg)) {}
  void Resume() override { linker_->Resume(); }
  base::Status Attach(const machinelink::Target& t) override { return linker_->Attach(t); }
  void Detach(bool forget) override { linker_->Detach(forget); }
  machinelink::Status Status() const override { return linker_->Status(); }

 private:
  std::unique_ptr<machinelink::Linker> linker_;
};

}  // namespace halvorn::daemon
