/*
 * Sets up the plug-in and texture directories for a test, copies built plug-ins into them and
 * records what running plug-ins report. resetDeviceTree() goes before install(), which does not
 * create directories. Events gather in one list shared by the whole process until clearEvents().
 */
#include "tests/support/plugin_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "effects/plugin/plugin_library.h"

namespace plugins {
namespace {
std::vector<std::string> gEvents;
}

std::string builtPath(const std::string& plugin) {
    return std::string(TAV_PLUGIN_DIR) + "/" + plugin + ".so";
}

void resetDeviceTree() {
    for (const char* directory : {PRELOAD_LIBRARY_DIRECTORY, DOWNLOAD_LIBRARY_DIRECTORY, PRELOAD_TEXTURE_DIRECTORY,
                                  DOWNLOAD_TEXTURE_DIRECTORY}) {
        // Quoted for the shell because the build folder's path may contain spaces.
        std::string command = std::string("rm -rf '") + directory + "' && mkdir -p '" + directory + "'";
        if (system(command.c_str()) != 0) abort();
    }
}

std::string install(const std::string& plugin, const char* directory, const std::string& fileName) {
    std::string path = std::string(directory) + fileName;
    std::ifstream source(builtPath(plugin), std::ios::binary);
    std::ofstream target(path, std::ios::binary | std::ios::trunc);
    target << source.rdbuf();
    target.close();
    chmod(path.c_str(), 0755);
    return path;
}

bool isMapped(const std::string& path) {
    char mapping[PRIVATE_COPY_MAPPING_SIZE];
    privateCopyMapping(path.c_str(), mapping);
    const std::string copy = mapping;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // Compares the end of the line, where /proc/self/maps puts the file's name. What is looked
        // for is the text privateCopyMapping() makes from the path, not the path itself.
        if (line.size() >= copy.size() && line.compare(line.size() - copy.size(), copy.size(), copy) == 0) {
            return true;
        }
    }
    return false;
}

const std::vector<std::string>& events() { return gEvents; }
void clearEvents() { gEvents.clear(); }

int countEvents(const std::string& prefix) {
    int n = 0;
    for (const std::string& event : gEvents) n += event.compare(0, prefix.size(), prefix) == 0;
    return n;
}

}  // namespace plugins

// Found by the probe plug-ins with dlsym(RTLD_DEFAULT).
extern "C" __attribute__((visibility("default"))) void tavPluginEvent(const char* event) {
    // C linkage keeps the name unmangled, so a lookup by plain name finds it. The text is copied
    // into the list, so the caller may free it.
    plugins::gEvents.push_back(event);
}
