// tavfx check-plugin: a plug-in file driven through the whole contract by
// the library itself, each step reported with the library's log lines.
#pragma once

#include <string>

// Prints the steps to stdout; returns the exit status (0 when all passed).
int checkPlugin(const std::string& file, const std::string& package);
