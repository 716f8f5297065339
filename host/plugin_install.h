// Plug-in files copied into the device tree, where the library loads them.
#pragma once

#include <string>

#include "host/effect_catalog.h"

struct InstalledPlugin {
    std::string libraryName;  // what to hand to initExternalEffects
    std::string path;         // where it lies in the device tree
};

// Copies a plug-in file into the device directory the library loads it
// from, as a file the loader trusts, under a name of its own: a file already
// in the tree is never replaced.
bool installPlugin(const PluginSpec& plugin, InstalledPlugin* installed, std::string* error);
