/*
 * Puts a plug-in file where the library can load it: installPlugin checks the source, builds a
 * name no other call in this process uses, makes the directories and writes the copy. It fills
 * installed along the way, and a failure comes back as false with a sentence in error. The name
 * starts with "tavfx-" and the process id, which is how host/plugin_guard.h finds the copies of a
 * given process to remove them.
 */
#include "host/plugin_install.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "effects/plugin/plugin_effect.h"
#include "effects/plugin/plugin_file.h"

static std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

static bool makeDirectories(const std::string& path) {
    // Starting at 1 skips the leading slash of an absolute path, whose prefix would be empty. Only
    // what stands before a slash is made, so "/a/b/" makes /a and /a/b, but "/a/b" makes /a alone:
    // the path must end in a slash.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool installPlugin(const PluginSpec& plugin, InstalledPlugin* installed, std::string* error) {
    static unsigned serial = 0;
    // Checked before it is opened: opening a FIFO would wait for a writer.
    struct stat info;
    if (stat(plugin.file.c_str(), &info) != 0) {
        *error = "cannot read plug-in " + plugin.file + ": " + strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "cannot read plug-in " + plugin.file + ": not a regular file";
        return false;
    }
    // The library refuses it anyway: never read or copied whole first.
    if (info.st_size > PLUGIN_FILE_SIZE_LIMIT) {
        *error = "plug-in " + plugin.file + " is " + std::to_string(info.st_size) + " bytes, past the limit of " +
                 std::to_string(PLUGIN_FILE_SIZE_LIMIT) + " bytes for a plug-in file";
        return false;
    }
    std::ifstream source(plugin.file, std::ios::binary);
    if (!source) {
        *error = "cannot read plug-in " + plugin.file + ": " + strerror(errno);
        return false;
    }
    installed->libraryName = "tavfx-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" +
                             baseName(plugin.file);
    std::string directory = pluginLibraryDirectory(installed->libraryName.c_str(), plugin.package.c_str());
    installed->path = directory + installed->libraryName;
    if (!makeDirectories(directory)) {
        *error = "cannot make " + directory + ": " + strerror(errno);
        return false;
    }
    int fd = open(installed->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    std::string bytes((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    // A short write counts as failure, so no truncated library is left to load. fchmod gives the
    // mode again because open's 0755 is cut by the umask.
    bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                   fchmod(fd, 0755) == 0;
    if (fd >= 0) close(fd);
    if (!written) {
        // Only a file this call created is removed: with O_EXCL, a failed open may mean that the
        // name belongs to another file.
        if (fd >= 0) unlink(installed->path.c_str());
        *error = "cannot install plug-in " + plugin.file + " into " + directory;
        return false;
    }
    return true;
}

