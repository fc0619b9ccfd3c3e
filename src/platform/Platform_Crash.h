// Unhandled-fault handler: on SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT the fault's text is
// appended to a log file in the working folder and written to stderr, shown in a message box
// when the program runs SDL's video (by zelvik_crashbox, found beside the program), then the
// process ends: when the box is closed, or when SIGTERM, SIGINT or SIGHUP closes it.
#pragma once

// Installs the handler process-wide, on its own stack. logName is copied (at most 255
// bytes). Returns false when the handler could not be installed.
bool Platform_Crash_Install(const char* logName);

// Exit status of a process that the handler ended.
constexpr int kPlatformCrashExitCode = 3;
