# The packages the Windows build leaves out until they have their Windows platform files, or
# until the libraries they use are built for Windows by scripts/windows-deps, in one place with
# the reason. A package that links one of them is listed too (configuring fails otherwise), and
# tandrel-halvorn.exe is built once this list is empty. Adding a package's Windows files means
# removing its line here; README.md says what the list leaves untested.
# halvorn_windows_pending(FOLDER REASON): FOLDER as under internal/.
# halvorn_windows_pending_sources(PACKAGE FILES DEPS REASON): files of a package that is built.
halvorn_windows_pending(hostexec "no Windows files for shell, runproc, fileops, untar; libarchive not built for Windows")
halvorn_windows_pending(agents "no Windows files for platform, runner; links hostexec")
halvorn_windows_pending(hooks "no Windows file for files; links hostexec")
halvorn_windows_pending(p2p/net "no Windows files for conn, fdref")
halvorn_windows_pending(p2p/sockopt "links p2p/net")
halvorn_windows_pending(p2p/turn "links p2p/net")
halvorn_windows_pending(p2p/controlplane "links p2p/net; libcurl not built for Windows")
halvorn_windows_pending(p2p/devicechannel "links p2p/net; Boost not set up for Windows")
halvorn_windows_pending(p2p/identity "no Windows file for record_file; links p2p/controlplane")
halvorn_windows_pending_sources(control "api.cpp;vms_routes.cpp;api_test.cpp" halvorn::hostexec
                                "the API's routes link hostexec")
