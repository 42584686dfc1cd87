# Cross-build for Windows x64 with Debian's mingw-w64 (the posix-threads g++, so std::thread and
# std::mutex work), linked statically so the programs run on a bare Windows.
#
# The libraries Debian has no mingw package for are built by scripts/windows-deps into a prefix
# outside the repository (HALVORN_WINDOWS_DEPS, by default ~/.cache/tandrel-halvorn/mingw64);
# tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HALVORN_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HALVORN_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALVORN_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${HALVORN_MINGW}-windres)

if(DEFINED ENV{HALVORN_WINDOWS_DEPS})
  set(HALVORN_WINDOWS_DEPS "$ENV{HALVORN_WINDOWS_DEPS}")
else()
  set(HALVORN_WINDOWS_DEPS "$ENV{HOME}/.cache/tandrel-halvorn/mingw64")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${HALVORN_MINGW} ${HALVORN_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the Windows prefix's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${HALVORN_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# zlib comes as both libz.a and an import library; the static one keeps zlib1.dll away.
set(ZLIB_USE_STATIC_LIBS ON)
# OpenSSL is built static by scripts/windows-deps; this also links the system libraries it uses.
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Windows 10 1809 and later: the pseudo console API is declared from this version on.
set(HALVORN_WINDOWS_DEFINES
    "-D_WIN32_WINNT=0x0A00 -DNTDDI_VERSION=0x0A000006 -DWIN32_LEAN_AND_MEAN -DNOMINMAX")
set(CMAKE_C_FLAGS_INIT "${HALVORN_WINDOWS_DEFINES}")
# g++ 12 at -O2 reports overlapping copies inside libstdc++'s own string concatenation that
# cannot happen (GCC bug 105329); the warning says nothing about this code.
set(CMAKE_CXX_FLAGS_INIT "${HALVORN_WINDOWS_DEFINES} -Wno-restrict")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(HALVORN_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(HALVORN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HALVORN_WINE})
endif()
