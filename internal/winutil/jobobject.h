// Job objects as the Windows platform files use them. Windows build only; declared without the
// system headers.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "base/win32.h"

namespace halvorn::winutil {

// The exit code of everything a kill ends.
inline constexpr unsigned kKilledExitCode = 1;

// A job object that ends what it holds when its last handle closes; a failure reads "job: "
// and the system's text.
base::Result<base::Handle> NewKillOnCloseJob();

// The ids of the processes in the job object `job`.
base::Result<std::vector<int64_t>> JobObjectPids(void* job);

}  // namespace halvorn::winutil
