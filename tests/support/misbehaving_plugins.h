// Plug-ins that misbehave as downloads from strangers do, each with the line
// the library must log for it. One table for the library's loader, tavfx
// check-plugin and tavfx render --plugin.
#pragma once

#include <string>
#include <vector>

struct MisbehavingPlugin {
    const char* name;
    const char* fixture;                     // a built plug-in copied to the path; null: make() writes it
    void (*make)(const std::string& path);   // writes the file at path when fixture is null
    const char* line;                        // part of what the library logs for it
    bool loads;                              // the slot loads; the fault shows at draw or release
    bool staysMapped;                        // glibc cannot unload it
    bool installedFileOnly;                  // a fault of the installed file (owner, mode, type) that a
                                             // tool copying the plug-in into place never sees
};

// Path of a built plug-in, e.g. builtPlugin("probe").
std::string builtPlugin(const std::string& name);

// Writes the case's file at path: the built fixture copied (mode 0755), or
// what make() writes.
void makeMisbehavingPlugin(const MisbehavingPlugin& plugin, const std::string& path);

const std::vector<MisbehavingPlugin>& misbehavingPlugins();

inline std::string misbehavingName(const MisbehavingPlugin& plugin) {
    return plugin.name;
}
