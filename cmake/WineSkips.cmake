# The test suites the Windows build compiles but Wine 8 cannot run, in one place, each with the
# reason. Real Windows runs them all; README.md says what this leaves untested on Linux CI.
set(noAFUnix "Wine 8 has no AF_UNIX sockets")
set(noConPTY "Wine 8's pseudo console delivers no output")
