// The hostexec tests' private data folder and home, made before the first test and removed
// after the last one.
#pragma once

#include <string>

namespace halvorn::hostexec::testing {

const std::string& DataDir();
const std::string& HomeDir();
// A fresh empty folder under the test root.
std::string TempDir();

}  // namespace halvorn::hostexec::testing
