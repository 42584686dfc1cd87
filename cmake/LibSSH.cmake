# libssh 0.10 as the target LibSSH::ssh: Debian's through pkg-config on Linux; on Windows the
# static build in the scripts/windows-deps prefix, whose .pc file lists what it links.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
pkg_check_modules(HALVORN_LIBSSH REQUIRED IMPORTED_TARGET GLOBAL libssh>=0.10)
add_library(LibSSH::ssh ALIAS PkgConfig::HALVORN_LIBSSH)
