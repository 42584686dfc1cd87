# cmake -DCONFIG=FILE -P CheckIncludes.cmake: fails when a file of one package includes a header
# of a package that its halvorn_package DEPS do not name. FILE (written by
# halvorn_check_includes) sets:
#   PACKAGE, FOLDER (under internal/), LISTFILE, STAMP
#   SOURCES, POSIX, WINDOWS       the package's sources (its headers are found here)
#   DEPS, POSIX_DEPS, WINDOWS_DEPS   the package names it links
#   FOLDERS, NAMES                every package's folder and name (from packages.cmake)
cmake_minimum_required(VERSION 3.25)
include(${CONFIG})

# The package whose folder holds `inc`, the deepest one ("panes/model/host.h" -> panes_model,
# "panes/client.h" -> panes_client); "-" when it names a folder under internal/ that is no
# package's; "" when it names none (a system or a program-local header).
function(owner_of inc out)
  set(owner "")
  set(longest 0)
  foreach(folder name IN ZIP_LISTS FOLDERS NAMES)
    string(LENGTH "${folder}/" n)
    string(SUBSTRING "${inc}" 0 ${n} head)
    if(head STREQUAL "${folder}/" AND n GREATER longest)
      set(owner ${name})
      set(longest ${n})
    endif()
  endforeach()
  string(REGEX MATCH "^[^/]+/" top "${inc}")
  if(owner STREQUAL "" AND top AND IS_DIRECTORY ${ROOT}/internal/${top})
    set(owner "-")
  endif()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

set(problems "")
# check(FILES ALLOWED_VAR DEPS_WORDS): every include of FILES is the package's own or one of ALLOWED.
function(check files allowed words)
  foreach(file IN LISTS files)
    if(file STREQUAL "")
      continue()
    endif()
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
      owner_of("${inc}" pkg)
      if(pkg STREQUAL "" OR pkg STREQUAL PACKAGE OR pkg IN_LIST ${allowed})
        continue()
      endif()
      file(RELATIVE_PATH rel ${ROOT} ${file})
      if(pkg STREQUAL "-")
        string(APPEND problems
               "  ${rel}: #include \"${inc}\" names a header of no package (halvorn_package)\n")
      else()
        string(APPEND problems "  ${rel}: #include \"${inc}\" needs halvorn::${pkg} in ${words} "
                               "of halvorn_package(${PACKAGE}) in ${LISTFILE}\n")
      endif()
    endforeach()
  endforeach()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

file(GLOB headers ${ROOT}/internal/${FOLDER}/*.h)
list(FILTER headers EXCLUDE REGEX "_test\\.h$")
set(posix_allowed ${DEPS} ${POSIX_DEPS})
set(windows_allowed ${DEPS} ${WINDOWS_DEPS})
check("${SOURCES};${headers}" DEPS "DEPS")
check("${POSIX}" posix_allowed "DEPS (or POSIX_DEPS)")
check("${WINDOWS}" windows_allowed "DEPS (or WINDOWS_DEPS)")

if(problems)
  file(REMOVE ${STAMP})
  message(FATAL_ERROR "a package includes headers of a package it does not link:\n${problems}"
                      "A package's DEPS list every package whose headers it includes.")
endif()
file(TOUCH ${STAMP})
