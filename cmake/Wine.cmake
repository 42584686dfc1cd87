# Running the Windows build's tests under Wine (the toolchain file makes Wine the emulator CTest
# starts every test executable with). The tests share a Wine prefix in the build folder, made by
# the `wine_prefix` fixture, which also starts the Wine server and its services for the whole
# run with their output in wine-boot.log: started by a test instead, they would inherit that
# test's output pipes and CTest would wait for them to close. `wine_stop` ends the server. Every
# test writes its GoogleTest report to wine-results/, which scripts/test counts.
# halvorn_wine_skip(TEST PATTERNS REASON): GoogleTest patterns (":"-separated; "*" for the whole
# executable) of TEST that Wine cannot run, with the reason. Called from cmake/WineSkips.cmake
# only, so the list stays in one place.
function(halvorn_wine_skip test patterns reason)
  set_property(GLOBAL APPEND PROPERTY HALVORN_WINE_SKIP_${test} ${patterns})
endfunction()

if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(WARNING "Wine not found: the Windows tests are built but not registered")
endif()
find_program(HALVORN_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine)

set(HALVORN_WINE_ENV
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix" "WINEDEBUG=-all"
    # No Mono or Gecko installers: console tests need neither.
    "WINEDLLOVERRIDES=mscoree=d\;mshtml=d")

if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(boot "exec </dev/null >'${CMAKE_BINARY_DIR}/wine-boot.log' 2>&1")
  # The server needs the prefix folder to exist; wineboot fills it.
  string(APPEND boot " && mkdir -p '${CMAKE_BINARY_DIR}/wine-prefix'")
  # A server left by an earlier run that was cut short is ended first; a persistent start beside
  # it fails.
  string(APPEND boot " && ('${HALVORN_WINESERVER}' -k || true) && ('${HALVORN_WINESERVER}' -w || true)")
  string(APPEND boot " && '${HALVORN_WINESERVER}' -p")
  string(APPEND boot " && '${CMAKE_CROSSCOMPILING_EMULATOR}' wineboot.exe --init")
  add_test(NAME wine_prefix COMMAND sh -c "${boot}")
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${HALVORN_WINE_ENV}"
                                              TIMEOUT 300)
  add_test(NAME wine_stop COMMAND ${HALVORN_WINESERVER} -k)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${HALVORN_WINE_ENV}")
endif()

function(halvorn_wine_test target)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  get_property(skips GLOBAL PROPERTY HALVORN_WINE_SKIP_${target})
  # Wine reads a path that starts with "/" as one on the current drive, so the report's path is
  # relative to the build folder, where the test runs.
  set(args --gtest_output=xml:wine-results/${target}.xml)
  if(skips)
    list(JOIN skips ":" filter)
    list(APPEND args --gtest_filter=-${filter})
  endif()
  add_test(NAME ${target} COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/wine-test.sh
                                  ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}> ${args})
  set_tests_properties(${target} PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED wine
                                            WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                                            ENVIRONMENT "${HALVORN_WINE_ENV}")
  if("*" IN_LIST skips)
    set_tests_properties(${target} PROPERTIES DISABLED TRUE)
  endif()
endfunction()
