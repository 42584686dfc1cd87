# The test suites the Windows build compiles but Wine 8 cannot run, in one place, each with the
# reason. Real Windows runs them all; README.md says what this leaves untested on Linux CI.
# halvorn_wine_skip(TEST PATTERNS REASON): GoogleTest patterns, ":"-separated, "*" for all.
set(noAFUnix "Wine 8 has no AF_UNIX sockets")
set(noConPTY "Wine 8's pseudo console delivers no output")

halvorn_wine_skip(base_test "SocketTest.*" "${noAFUnix}")
halvorn_wine_skip(ctlclient_test "*" "${noAFUnix}")
halvorn_wine_skip(control_test "RouteTest.ServedTranscriptIsTheWholeTailInBase64" "${noAFUnix}")
halvorn_wine_skip(panes_wire_test "Service.*" "${noAFUnix}")
halvorn_wine_skip(panes_life_test "RunHost.*" "${noAFUnix}")
halvorn_wine_skip(pty_test "PtyWindows.*" "${noConPTY}")
halvorn_wine_skip(paths_test "EnsureWindows.ProtectsTheDataFolderWithExactlyTwoEntries"
                  "Wine 8 adds its own Everyone entry and keeps neither the protected mark nor inheritance")
halvorn_wine_skip(logx_test "LogFileTest.WriterRecreatesADeletedLog"
                  "Wine 8 keeps a deleted file's name until its last handle closes; Windows 10 removes it at once")
halvorn_wine_skip(shims_tmux_test "TmuxWindows.ScratchSessionsAreTheirOwnWindows:TmuxNew.WindowRequestsAndOutput"
                  "the Wine prefix has no bash, which new-session and new-window start their commands with")
halvorn_wine_skip(delegation_test "HubTest.*:ShimTest.*" "${noAFUnix}")
halvorn_wine_skip(machinelink_test
                  "Link.ControlVerbReachesTheControlSocket:Link.DelegationVerbReachesTheHub:Link.ADelegationOfferWhoseChannelClosedRefusesTheStream"
                  "${noAFUnix}")
halvorn_wine_skip(sshserver_test "ServerSessions.*" "${noAFUnix}")
halvorn_wine_skip(halvorn_verbs_test
                  "VerbsTest.WindowsListEachWindowWithItsAgentWhenOneRuns:VerbsTest.NewSessionStartsClaudeWhenNoToolIsGiven"
                  "their fixtures are POSIX: shell-script agents and /home/ubuntu as the virtual home")
