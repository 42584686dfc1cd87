# Running the Windows build's tests under Wine (the toolchain file makes Wine the emulator CTest
# starts every test executable with). Each test gets its own Wine prefix in the build folder,
# made once by the `wine_prefix` fixture; `wine_stop` ends the Wine server afterwards. Every
# test writes its GoogleTest report to wine-results/, which scripts/test counts.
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
set(HALVORN_WINE_RESULTS ${CMAKE_BINARY_DIR}/wine-results)

# halvorn_wine_skip(TEST PATTERNS REASON): GoogleTest patterns (":"-separated; "*" for the whole
# executable) of TEST that Wine cannot run, with the reason. Called from cmake/WineSkips.cmake
# only, so the list stays in one place.
function(halvorn_wine_skip test patterns reason)
  set_property(GLOBAL APPEND PROPERTY HALVORN_WINE_SKIP_${test} ${patterns})
endfunction()

if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot.exe --init)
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
  set(args --gtest_output=xml:${HALVORN_WINE_RESULTS}/${target}.xml)
  if(skips)
    list(JOIN skips ":" filter)
    list(APPEND args --gtest_filter=-${filter})
  endif()
  add_test(NAME ${target} COMMAND ${target} ${args})
  set_tests_properties(${target} PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED wine
                                            ENVIRONMENT "${HALVORN_WINE_ENV}")
  if("*" IN_LIST skips)
    set_tests_properties(${target} PROPERTIES DISABLED TRUE)
  endif()
endfunction()
