# halvorn_unity(TARGET): with HALVORN_UNITY (scripts/test's trees), the library's sources compile
# a batch at a time and the headers they share are read once a batch. The batch files name their
# sources relative to themselves, so ccache hashes a batch alike in every clone (CMake's own unity
# files carry absolute paths). Generated sources and those marked SKIP_UNITY_BUILD_INCLUSION
# compile alone. Tests keep one file a unit: their file-private helpers are their own.
set(HALVORN_UNITY_BATCH 8)
# Writes the batch gathered in `text` (rewritten only when it changes) and starts the next.
macro(halvorn_unity_flush)
  if(count GREATER 0)
    list(LENGTH batches n)
    file(CONFIGURE OUTPUT ${out_dir}/batch_${n}.cpp CONTENT "${text}" @ONLY)
    list(APPEND batches ${out_dir}/batch_${n}.cpp)
    set(text "")
    set(count 0)
  endif()
endmacro()
function(halvorn_unity target)
  if(NOT HALVORN_UNITY)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(src_dir ${target} SOURCE_DIR)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.batches)
  set(alone "")
  set(batches "")
  set(text "")
  set(count 0)
  foreach(src IN LISTS srcs)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${src_dir} OUTPUT_VARIABLE abs)
    get_source_file_property(generated ${abs} GENERATED)
    get_source_file_property(skip ${abs} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT src MATCHES "\\.cpp$" OR generated OR skip)
      list(APPEND alone ${src})
      continue()
    endif()
    file(RELATIVE_PATH rel ${out_dir} ${abs})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL HALVORN_UNITY_BATCH)
      halvorn_unity_flush()
    endif()
  endforeach()
  halvorn_unity_flush()
  set_target_properties(${target} PROPERTIES SOURCES "${batches};${alone}")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A batch includes each source, so g++ takes a source's file-private types for a header's
    # and reports every class that holds one.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# halvorn_package(NAME [GUI] SOURCES ... [POSIX ...] [WINDOWS ...] [DEPS ...] [POSIX_DEPS ...]
#                 [WINDOWS_DEPS ...])
# One static library per package, namespace halvorn::NAME, platform files and the libraries only
# one platform links chosen here. A GUI package serves the tray program alone: the console
# program, which links every other package, leaves it out (and the desktop libraries with it).
function(halvorn_package name)
  cmake_parse_arguments(P "GUI" "" "SOURCES;POSIX;WINDOWS;DEPS;POSIX_DEPS;WINDOWS_DEPS" ${ARGN})
  set(srcs ${P_SOURCES})
  set(deps ${P_DEPS})
  if(WIN32)
    list(APPEND srcs ${P_WINDOWS})
    list(APPEND deps ${P_WINDOWS_DEPS})
    halvorn_windows_pending_parts(${name} srcs deps)
  else()
    list(APPEND srcs ${P_POSIX})
    list(APPEND deps ${P_POSIX_DEPS})
  endif()
  add_library(halvorn_${name} STATIC ${srcs})
  add_library(halvorn::${name} ALIAS halvorn_${name})
  target_include_directories(halvorn_${name} PUBLIC ${CMAKE_SOURCE_DIR}/internal)
  target_compile_definitions(halvorn_${name} PUBLIC HALVORN_VERSION="${HALVORN_VERSION}")
  target_link_libraries(halvorn_${name} PUBLIC ${deps})
  halvorn_unity(halvorn_${name})
  if(NOT P_GUI)
    set_property(GLOBAL APPEND PROPERTY HALVORN_PACKAGES halvorn::${name})
  endif()
  if(NOT WIN32)
    halvorn_check_includes(${name} ${ARGN})
  endif()
endfunction()

# halvorn_check_includes(NAME ARGS...), ARGS those of halvorn_package(NAME ...): before the
# library builds, and again whenever one of its files changes, cmake/CheckIncludes.cmake checks
# that its files include headers only of the packages its DEPS name. The check reads text, so
# the Linux build checks the Windows files too.
function(halvorn_check_includes name)
  cmake_parse_arguments(P "GUI" "" "SOURCES;POSIX;WINDOWS;DEPS;POSIX_DEPS;WINDOWS_DEPS" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/internal ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH listfile ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_LIST_FILE})
  set_property(GLOBAL APPEND PROPERTY HALVORN_PACKAGE_FOLDERS ${folder})
  set_property(GLOBAL APPEND PROPERTY HALVORN_PACKAGE_NAMES ${name})
  set(dir ${CMAKE_BINARY_DIR}/boundaries)
  set(text "set(ROOT \"${CMAKE_SOURCE_DIR}\")\nset(PACKAGE ${name})\nset(FOLDER \"${folder}\")\n")
  string(APPEND text "set(LISTFILE \"${listfile}\")\nset(STAMP \"${dir}/${name}.ok\")\n")
  string(APPEND text "include(\"${dir}/packages.cmake\")\n")
  set(inputs "")
  foreach(part SOURCES POSIX WINDOWS DEPS POSIX_DEPS WINDOWS_DEPS)
    set(list "")
    foreach(item IN LISTS P_${part})
      if(part MATCHES "DEPS$")
        if(item MATCHES "^halvorn::(.+)$")
          list(APPEND list ${CMAKE_MATCH_1})
        endif()
      else()
        get_filename_component(item ${item} ABSOLUTE)
        # Generated files are the build's own; checking them would make the check wait on the
        # very library it guards.
        cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${item}" NORMALIZE generated)
        if(NOT generated)
          list(APPEND list ${item})
          list(APPEND inputs ${item})
        endif()
      endif()
    endforeach()
    string(APPEND text "set(${part} \"${list}\")\n")
  endforeach()
  file(GLOB headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(CONFIGURE OUTPUT ${dir}/${name}.cmake CONTENT "${text}" @ONLY)
  add_custom_command(
    OUTPUT ${dir}/${name}.ok
    COMMAND ${CMAKE_COMMAND} -DCONFIG=${dir}/${name}.cmake
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckIncludes.cmake
    DEPENDS ${inputs} ${headers} ${dir}/${name}.cmake ${dir}/packages.cmake
            ${CMAKE_SOURCE_DIR}/cmake/CheckIncludes.cmake
    COMMENT "Checking the includes of ${name} against its DEPS"
    VERBATIM)
  add_custom_target(halvorn_${name}_boundaries DEPENDS ${dir}/${name}.ok)
  add_dependencies(halvorn_${name} halvorn_${name}_boundaries)
endfunction()

# After every package: the table of package folders and names that the include checks read.
function(halvorn_package_table)
  if(WIN32)
    return()
  endif()
  get_property(folders GLOBAL PROPERTY HALVORN_PACKAGE_FOLDERS)
  get_property(names GLOBAL PROPERTY HALVORN_PACKAGE_NAMES)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/boundaries/packages.cmake
       CONTENT "set(FOLDERS \"${folders}\")\nset(NAMES \"${names}\")\n" @ONLY)
endfunction()

# halvorn_windows_pending(FOLDER REASON): a package folder (as under internal/) the Windows build
# leaves out, with the reason. Called from cmake/WindowsPending.cmake only, so the list stays in
# one place.
function(halvorn_windows_pending folder reason)
  set_property(GLOBAL APPEND PROPERTY HALVORN_WINDOWS_PENDING ${folder})
  set_property(GLOBAL PROPERTY HALVORN_WINDOWS_PENDING_REASON_${folder} "${reason}")
endfunction()

# halvorn_windows_pending_sources(NAME FILES DEPS REASON): the source and test files of package
# NAME, and the packages they link, that the Windows build leaves out, with the reason.
function(halvorn_windows_pending_sources name files deps reason)
  set_property(GLOBAL PROPERTY HALVORN_WINDOWS_PENDING_SOURCES_${name} ${files})
  set_property(GLOBAL PROPERTY HALVORN_WINDOWS_PENDING_DEPS_${name} ${deps})
  if(WIN32)
    message(STATUS "Windows build leaves out ${files} of ${name}: ${reason}")
  endif()
endfunction()

# Drops from the lists named SRCS_VAR and DEPS_VAR what the Windows build leaves out of NAME.
function(halvorn_windows_pending_parts name srcs_var deps_var)
  # Local names that no caller's list variable can share.
  get_property(_halvorn_files GLOBAL PROPERTY HALVORN_WINDOWS_PENDING_SOURCES_${name})
  get_property(_halvorn_deps GLOBAL PROPERTY HALVORN_WINDOWS_PENDING_DEPS_${name})
  set(_halvorn_s ${${srcs_var}})
  set(_halvorn_d ${${deps_var}})
  if(_halvorn_files)
    list(REMOVE_ITEM _halvorn_s ${_halvorn_files})
  endif()
  if(_halvorn_deps)
    list(REMOVE_ITEM _halvorn_d ${_halvorn_deps})
  endif()
  set(${srcs_var} ${_halvorn_s} PARENT_SCOPE)
  set(${deps_var} ${_halvorn_d} PARENT_SCOPE)
endfunction()

# halvorn_package_dir(DIR): adds the package folder DIR, unless the Windows build leaves it out.
function(halvorn_package_dir dir)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/internal ${dir})
  get_property(pending GLOBAL PROPERTY HALVORN_WINDOWS_PENDING)
  if(WIN32 AND folder IN_LIST pending)
    get_property(reason GLOBAL PROPERTY HALVORN_WINDOWS_PENDING_REASON_${folder})
    message(STATUS "Windows build leaves out ${folder}: ${reason}")
    return()
  endif()
  add_subdirectory(${dir})
endfunction()

# halvorn_test(NAME SOURCES ... [POSIX ...] [WINDOWS ...] DEPS ... [DEFINES ...]): one GoogleTest
# executable per package; POSIX and WINDOWS list the test files of one platform's own behaviour,
# DEFINES its compile definitions (where its fixtures are). The Windows build runs it under Wine,
# less what cmake/WineSkips.cmake lists for it. Nothing with BUILD_TESTING off (a packager's
# build).
function(halvorn_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;POSIX;WINDOWS;DEPS;DEFINES" ${ARGN})
  set(srcs ${T_SOURCES})
  set(deps ${T_DEPS})
  if(WIN32)
    list(APPEND srcs ${T_WINDOWS})
    halvorn_windows_pending_parts(${name} srcs deps)
  else()
    list(APPEND srcs ${T_POSIX})
  endif()
  if(NOT srcs)
    return()  # nothing of it runs on this platform
  endif()
  add_executable(${name}_test ${srcs})
  target_link_libraries(${name}_test PRIVATE ${deps} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_test PRIVATE ${T_DEFINES})
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    halvorn_wine_test(${name}_test)
  else()
    add_test(NAME ${name}_test COMMAND ${name}_test)
    set_tests_properties(${name}_test PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# halvorn_fuzz(NAME SOURCES ... DEPS ...): a libFuzzer target, built only by the fuzz preset
# (clang); every target joins `fuzz_all`, and scripts/fuzz runs each one.
function(halvorn_fuzz name)
  if(NOT HALVORN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  if(NOT TARGET fuzz_all)
    add_custom_target(fuzz_all)
  endif()
  add_dependencies(fuzz_all fuzz_${name})
endfunction()
