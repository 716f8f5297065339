// A device tree under the build folder with plug-in files installed where
// the library looks for them, and the calls the probe plug-ins report.
#pragma once

#include <string>
#include <vector>

#include "effects/plugin/plugin_effect.h"

namespace plugins {

// Path of a built plug-in ("probe", "duotone", "probe_no_create", ...).
std::string builtPath(const std::string& plugin);

// Empties the four device directories and makes them again.
void resetDeviceTree();

// Copies a built plug-in into directory (a device directory) as fileName,
// mode 0755. Returns the installed path.
std::string install(const std::string& plugin, const char* directory, const std::string& fileName);

// True while the file at path is mapped into this process.
bool isMapped(const std::string& path);

// Calls reported by the probe plug-ins since the last clearEvents().
const std::vector<std::string>& events();
void clearEvents();
// Events that start with prefix.
int countEvents(const std::string& prefix);

}  // namespace plugins
