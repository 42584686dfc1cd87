#include <sys/stat.h>
#include <unistd.h>

#include "install_binaries.h"

namespace halvorn {

bool linkAsCopy(const std::string& copy, const std::string& tmp) {
  struct stat st {};
  if (::stat(copy.c_str(), &st) != 0 || (st.st_mode & 07777) != 0755) return false;
  return ::link(copy.c_str(), tmp.c_str()) == 0;
}

}  // namespace halvorn
