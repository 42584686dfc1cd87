# The shared libraries only some roles use (OpenSSL, libssh, libcurl, libarchive), loaded when
# one of their functions is first called rather than at every start of the program: the shims,
# the hook reporter and ctl start as fast as a small C program, the daemon pays when it uses
# them.
#
# halvorn_lazy_library(NAME LIBRARY TARGET) makes lazy::NAME, the target packages link instead
# of TARGET. With HALVORN_LAZY_LIBS on, it carries TARGET's headers and flags but not the
# library: every function the library exports is a small entry point of ours in an archive
# (generated here from the library's dynamic symbols), which jumps through its own slot; the
# first call of one fills the slot from the library, opened then by its soname. The entries and
# slots are one section each and the program is linked with --gc-sections, so it keeps only the
# ones it calls. Otherwise lazy::NAME simply links TARGET (Windows links these statically,
# and the entry points exist for x86-64 only).
include_guard(GLOBAL)

set(HALVORN_LAZY_DEFAULT OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(HALVORN_LAZY_DEFAULT ON)
endif()
option(HALVORN_LAZY_LIBS "Load OpenSSL, libssh, libcurl and libarchive on first use" ${HALVORN_LAZY_DEFAULT})
if(HALVORN_LAZY_LIBS AND NOT HALVORN_LAZY_DEFAULT)
  message(FATAL_ERROR "HALVORN_LAZY_LIBS needs Linux on x86-64")
endif()

if(HALVORN_LAZY_LIBS)
  enable_language(ASM)
  # The binder every generated archive calls on a slot's first use.
  add_library(halvorn_lazy_core STATIC ${CMAKE_CURRENT_LIST_DIR}/lazy/bind.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/lazy/enter_x86_64.S)
  target_link_libraries(halvorn_lazy_core PUBLIC ${CMAKE_DL_LIBS})
endif()

# The generated entry points of the shared library SO, whose soname is SONAME, as assembly in
# OUT: one per function it exports under its default (or no) symbol version.
function(halvorn_lazy_entries name so soname out)
  execute_process(COMMAND ${CMAKE_NM} -D --defined-only ${so} OUTPUT_VARIABLE listing
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "lazy::${name}: cannot list the symbols of ${so}")
  endif()
  # Lines "<address> T <name>[@@<version>]"; a name with one "@" is an older version, and a
  # library exports each name under one default version at most. One regular expression over
  # the whole listing: thousands of appends would take minutes.
  set(fn "[0-9a-f]+ [TWi] ([A-Za-z][A-Za-z0-9_]*)(@@[A-Za-z0-9_.]+)?\n")
  string(REGEX MATCHALL "${fn}" lines "${listing}")
  string(JOIN "" functions ${lines})
  set(entry
    "\t.section .text.hlz.\\1,\"ax\",@progbits\n"
    "\t.globl \\1\n\t.hidden \\1\n\t.type \\1,@function\n\t.p2align 4\n"
    "\\1:\n\tendbr64\n\tmovq hlz_slot.\\1(%rip), %r11\n\ttestq %r11, %r11\n"
    "\tjz 1f\n\tjmpq *%r11\n"
    "1:\tleaq hlz_slot.\\1(%rip), %r11\n\tleaq hlz_lib_${name}(%rip), %r10\n"
    "\tjmp halvorn_lazy_enter\n\t.size \\1, .-\\1\n"
    "\t.section .data.hlz.\\1,\"aw\",@progbits\n\t.p2align 3\n"
    "hlz_slot.\\1:\n\t.quad 0\n\t.asciz \"\\1\"\n")
  string(JOIN "" entry ${entry})
  string(REGEX REPLACE "${fn}" "${entry}" entries "${functions}")
  set(text "# Generated from ${so} by cmake/LazyLibs.cmake.\n")
  string(APPEND text "\t.section .data.hlz_lib_${name},\"aw\",@progbits\n\t.p2align 3\n")
  string(APPEND text "hlz_lib_${name}:\n\t.quad 0\n\t.asciz \"${soname}\"\n")
  string(APPEND text "${entries}\t.section .note.GNU-stack,\"\",@progbits\n")
  # Rewritten only when it changed, so a new configure rebuilds nothing.
  file(WRITE ${out}.new "${text}")
  file(COPY_FILE ${out}.new ${out} ONLY_IF_DIFFERENT)
  file(REMOVE ${out}.new)
endfunction()

function(halvorn_lazy_library name library target)
  add_library(halvorn_lazy_${name} INTERFACE)
  add_library(lazy::${name} ALIAS halvorn_lazy_${name})
  if(NOT HALVORN_LAZY_LIBS)
    target_link_libraries(halvorn_lazy_${name} INTERFACE ${target})
    return()
  endif()
  find_library(HALVORN_LAZY_${name}_SO NAMES lib${library}.so NO_CACHE REQUIRED)
  get_filename_component(so ${HALVORN_LAZY_${name}_SO} REALPATH)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${so} OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "lazy::${name}: ${so} names no soname")
  endif()
  set(soname ${CMAKE_MATCH_1})
  set(out ${CMAKE_BINARY_DIR}/lazy/${name}.S)
  halvorn_lazy_entries(${name} ${so} ${soname} ${out})
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${so})
  add_library(halvorn_lazy_${name}_entries STATIC ${out})
  target_link_libraries(halvorn_lazy_${name}_entries PUBLIC halvorn_lazy_core)
  # Each entry and slot is a section of its own: the link keeps only those called.
  target_link_options(halvorn_lazy_${name}_entries INTERFACE -Wl,--gc-sections)
  target_include_directories(halvorn_lazy_${name} INTERFACE
                             $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(halvorn_lazy_${name} INTERFACE
                             $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>)
  target_compile_options(halvorn_lazy_${name} INTERFACE
                         $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_OPTIONS>)
  target_link_libraries(halvorn_lazy_${name} INTERFACE halvorn_lazy_${name}_entries)
endfunction()

# halvorn_static_library(NAME PKG-CONFIG-MODULE ARCHIVE) makes lib::NAME: on Linux the library's
# static ARCHIVE (Debian ships one with each -dev package), so the program does not load it at
# every start; elsewhere the module's own libraries (the Windows prefix's are static already).
function(halvorn_static_library name module archive)
  pkg_check_modules(HALVORN_LIB_${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  add_library(halvorn_lib_${name} INTERFACE)
  add_library(lib::${name} ALIAS halvorn_lib_${name})
  if(WIN32)
    target_link_libraries(halvorn_lib_${name} INTERFACE PkgConfig::HALVORN_LIB_${name})
    return()
  endif()
  find_library(HALVORN_LIB_${name}_ARCHIVE NAMES ${archive} HINTS ${HALVORN_LIB_${name}_LIBRARY_DIRS}
               REQUIRED)
  target_include_directories(halvorn_lib_${name} INTERFACE ${HALVORN_LIB_${name}_INCLUDE_DIRS})
  target_compile_options(halvorn_lib_${name} INTERFACE ${HALVORN_LIB_${name}_CFLAGS_OTHER})
  target_link_libraries(halvorn_lib_${name} INTERFACE ${HALVORN_LIB_${name}_ARCHIVE})
endfunction()
