# cmake -DROOT=DIR -DOUT=FILE -P embed.cmake: writes FILE, a C++ source that defines WebFiles()
# with every file under DIR (its path under DIR as the name, its bytes as the value).
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(n 0)
foreach(name IN LISTS files)
  file(READ ${ROOT}/${name} hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR size "${len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing zero keeps an empty file's array legal; the size leaves it out.
  string(APPEND arrays "const unsigned char f${n}[] = {${bytes}0};\n")
  string(APPEND entries "      {\"${name}\", std::string(reinterpret_cast<const char*>(f${n}), ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUT}.new "// Generated from web/ by embed.cmake; do not edit.
#include \"page.h\"

namespace halvorn::tray {
namespace {
${arrays}}  // namespace

const FileSet& WebFiles() {
  static const FileSet files{
${entries}  };
  return files;
}

}  // namespace halvorn::tray
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
