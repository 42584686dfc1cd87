# cmake -DIN=file -DOUT=file.cpp -DNAME=identifier -P embed.cmake: writes a C++ file defining
# halvorn::delegation::NAME, a std::string_view over the bytes of IN, for data the program
# carries in itself.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
get_filename_component(source "${IN}" NAME)
file(WRITE "${OUT}.tmp"
  "// Generated from ${source} by embed.cmake.\n"
  "#include <string_view>\n\n"
  "namespace halvorn::delegation {\n"
  "namespace {\n"
  "constexpr char data[] = {${bytes}};\n"
  "}  // namespace\n"
  "extern const std::string_view ${NAME};\n"
  "const std::string_view ${NAME}(data, sizeof data);\n"
  "}  // namespace halvorn::delegation\n")
file(RENAME "${OUT}.tmp" "${OUT}")
