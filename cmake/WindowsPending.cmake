# The packages the Windows build leaves out until they have their Windows platform files, or
# until the libraries they use are built for Windows by scripts/windows-deps, in one place with
# the reason. A package that links one of them is listed too (configuring fails otherwise), and
# tandrel-halvorn.exe is built once this list is empty. Adding a package's Windows files means
# removing its line here; README.md says what the list leaves untested.
# halvorn_windows_pending(FOLDER REASON): FOLDER as under internal/.
# halvorn_windows_pending_sources(PACKAGE FILES DEPS REASON): files of a package that is built.

# Test files whose fixtures are still POSIX-only (they set up folders and the environment with
# POSIX calls, start bash, git or Python helpers, or check POSIX modes and signals). The code they
# test is built for Windows; these run on Linux only for now.
set(posixFixtures "test fixtures use POSIX calls, bash, git or Python helper servers")
halvorn_windows_pending_sources(hostexec "env_test.cpp;runproc_test.cpp;untar_test.cpp"
  "hostexec_testdirs" "${posixFixtures}")
halvorn_windows_pending_sources(hostexec_vms "bridge_test.cpp;exec_test.cpp;files_test.cpp"
  "hostexec_testdirs" "${posixFixtures}")
halvorn_windows_pending_sources(agents
  "registry_test.cpp;runner_test.cpp;standins_test.cpp;login_test.cpp" "updater_testserver"
  "${posixFixtures}")
halvorn_windows_pending_sources(hooks "files_test.cpp" "" "${posixFixtures}")
halvorn_windows_pending_sources(sessions
  "records_test.cpp;engine_test.cpp;windows_test.cpp;agenttool_test.cpp;titles_test.cpp;launcher_test.cpp;menu_test.cpp;typist_test.cpp;hosthandlers_test.cpp;verbs_test.cpp;branches_test.cpp"
  "panes_client_fake;sessions_testdirs" "${posixFixtures}")
halvorn_windows_pending_sources(control "api_test.cpp;state_test.cpp;interactive_route_test.cpp"
  "panes_client_fake;sessions_testdirs" "${posixFixtures}")
halvorn_windows_pending_sources(daemon "remote_test.cpp" "" "${posixFixtures}")
halvorn_windows_pending_sources(worktrees "gitrepo_test.cpp;lifecycle_test.cpp;merge_test.cpp" ""
  "${posixFixtures}")
halvorn_windows_pending_sources(sysinfo "sysinfo_test.cpp" "" "${posixFixtures}")
halvorn_windows_pending_sources(p2p_net "conn_test.cpp" "" "${posixFixtures}")
halvorn_windows_pending_sources(p2p_identity "record_test.cpp;link_test.cpp;enroll_test.cpp"
  "p2p_controlplane_standin" "${posixFixtures}")
halvorn_windows_pending_sources(p2p_controlplane "client_test.cpp" "p2p_controlplane_standin" "${posixFixtures}")
halvorn_windows_pending_sources(p2p_devicechannel "channel_test.cpp" "p2p_controlplane_standin"
  "${posixFixtures}")
halvorn_windows_pending_sources(p2p_turn "client_test.cpp;urls_test.cpp" "" "${posixFixtures}")
halvorn_windows_pending_sources(p2p_sockopt "sockopt_test.cpp" "" "${posixFixtures}")
halvorn_windows_pending_sources(p2p_broker "race_test.cpp;dial_test.cpp" "p2p_controlplane_standin"
  "${posixFixtures}")
halvorn_windows_pending_sources(account "flows_test.cpp" "p2p_controlplane_standin" "${posixFixtures}")
