#include <sys/stat.h>
#include <unistd.h>

#include "install_binaries.h"

namespace halvorn {

bool linkAsCopy(const std::string& source, const std::string& tmp) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || (st.st_mode & 07777) != 0755) return false;
  return ::link(source.c_str(), tmp.c_str()) == 0;
}

}  // namespace halvorn
