// tavfx check-plugin: a plug-in file driven through the whole contract by
// the library itself, each step reported with the library's log lines.
#pragma once

#include <string>

// Prints the steps to stdout; returns the exit status (0 when all passed).
// The plug-in runs in a child process, so that a crash in it is reported as
// the step it crashed in; a step that takes longer than timeoutSeconds fails
// and the child is killed, as it is on SIGINT or SIGTERM, and the installed
// copy is removed on every path. The drawn frame must differ from black and,
// unless passthrough, from the camera image.
constexpr int DEFAULT_STEP_TIMEOUT = 5;
int checkPlugin(const std::string& file, const std::string& package, bool passthrough,
                int timeoutSeconds = DEFAULT_STEP_TIMEOUT);

// Why a plug-in would not load on a phone for want of libGLESv2 (the gl
// functions it calls with no library it needs giving them); empty when it
// names libGLESv2, calls none or is not an ELF file this reads.
std::string glesProblem(const std::string& path);
