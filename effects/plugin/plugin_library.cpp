#include "effects/plugin/plugin_library.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __ANDROID__
#include <android/dlext.h>
#endif

#include "effects/plugin/plugin_file.h"
#include "render/gl/log.h"

#ifndef __ANDROID__
// Descriptors of libraries glibc could not unload, open for good: a file
// loaded again is loaded by the same name, so no further name is needed.
static int mRetainedFds[64];
static int mRetainedFdCount = 0;

// glibc knows a library by the /proc/self/fd name it was opened through.
static void loaderName(int fd, char (&name)[32]) {
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
}

// Still loaded under that name, or from that file under another.
static bool nameIsLoaded(int fd) {
    char name[32];
    loaderName(fd, name);
    void* loaded = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (loaded != nullptr) {
        dlclose(loaded);
    }
    return loaded != nullptr;
}
#endif

const char* privateCopyName(const char* path) {
    const size_t length = strlen(path);
    return length > 200 ? path + length - 200 : path;
}

void privateCopyMapping(const char* path, char (&mapping)[PRIVATE_COPY_MAPPING_SIZE]) {
    snprintf(mapping, sizeof mapping, "/memfd:%s (deleted)", privateCopyName(path));
}

// A sealed copy of the file's bytes in memory: what is checked and loaded
// cannot change afterwards, whatever the path holds later (a file rewritten
// in place would otherwise change what the checks read, or the pages already
// mapped). Named after the file, so that /proc/self/maps tells which plug-in
// it is. *size is what was copied.
static int privateCopy(int fd, const char* path, long long* size, const char** why) {
    int copy = memfd_create(privateCopyName(path), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0) {
        *why = strerror(errno);
        return -1;
    }
    char buffer[16384];
    long long offset = 0;
    *why = nullptr;
    for (;;) {
        ssize_t got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0 && fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) {
                *size = offset;
                return copy;
            }
            break;
        }
        if (offset + got > PLUGIN_FILE_SIZE_LIMIT) {
            *why = "it grew past the size limit while it was copied";
            break;
        }
        ssize_t written = 0;
        while (written < got) {
            ssize_t n = write(copy, buffer + written, static_cast<size_t>(got - written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += n;
        }
        if (written < got) break;
        offset += got;
    }
    if (*why == nullptr) *why = strerror(errno);
    close(copy);
    return -1;
}

// The file at path checked (plugin_file.h), copied, and the copy's bytes
// checked: the sealed copy and its size, or -1 with why, and *missing when
// the file could not be opened at all.
static int checkedCopy(const char* path, long long* size, char (&why)[160], bool* missing) {
    const char* reason = nullptr;
    long long fileSize = 0;
    int fd = openPluginFile(path, &reason, missing, &fileSize);
    if (fd < 0) {
        snprintf(why, sizeof why, "%s", reason);
        return -1;
    }
    if (fileSize > PLUGIN_FILE_SIZE_LIMIT) {
        close(fd);
        snprintf(why, sizeof why, "%lld bytes, past the limit of %lld bytes for a plug-in file", fileSize,
                 PLUGIN_FILE_SIZE_LIMIT);
        return -1;
    }
    int copy = privateCopy(fd, path, size, &reason);
    close(fd);
    if (copy < 0) {
        snprintf(why, sizeof why, "no private copy (%s)", reason);
        return -1;
    }
    reason = checkElfSharedObject(copy, *size);
    if (reason != nullptr) {
        close(copy);
        snprintf(why, sizeof why, "%s", reason);
        return -1;
    }
    return copy;
}

#ifndef __ANDROID__
// True when the two descriptors hold the same bytes.
static bool sameBytes(int a, int b) {
    struct stat first, second;
    if (a < 0 || b < 0 || fstat(a, &first) != 0 || fstat(b, &second) != 0 || first.st_size != second.st_size) {
        return false;
    }
    char left[4096], right[4096];
    for (off_t offset = 0; offset < first.st_size;) {
        ssize_t n = pread(a, left, sizeof left, offset);
        if (n <= 0 || pread(b, right, static_cast<size_t>(n), offset) != n || memcmp(left, right, static_cast<size_t>(n)) != 0) {
            return false;
        }
        offset += n;
    }
    return true;
}

// The copy that a file with the bytes of fd is loaded through already (by a
// slot, or for good), or -1: loaded again by that name, it is the same
// library, and a changed file is a new one.
static int descriptorOfLoadedFile(int fd, SlotDescriptor descriptorOf, int32_t slots) {
    for (int32_t j = 0; j < slots; ++j) {
        if (sameBytes(descriptorOf(j), fd)) return descriptorOf(j);
    }
    for (int i = 0; i < mRetainedFdCount; ++i) {
        if (sameBytes(mRetainedFds[i], fd)) return mRetainedFds[i];
    }
    return -1;
}

#endif

void logLoaderFailure(const char* path, const char* what, const char* name) {
    const char* error = dlerror();
    if (error == nullptr) {
        error = "";
    }
    const char* at = name[0] != '\0' ? strstr(error, name) : nullptr;
    if (at == nullptr) {
        LOGE_EXTERNAL("Filter %s %s with %s", path, what, error);
    } else {
        LOGE_EXTERNAL("Filter %s %s with %.*s%s%s", path, what, static_cast<int>(at - error), error, path,
                      at + strlen(name));
    }
}

#ifndef __ANDROID__
// --- Libraries loaded from beside a plug-in

// Each is loaded through its own copy before the plug-in, which then holds
// it; the copy's descriptor stays with the plug-in's (owner) while the
// loader may know the library by its name.
struct BesideLibrary {
    int fd;        // its sealed copy
    void* handle;  // ours until the plug-in is loaded, then null
    int owner;     // the descriptor of the plug-in that needs it; -1 while loading
};
static const int MAX_BESIDE_LIBRARIES = 64;
static BesideLibrary mBesideLibraries[MAX_BESIDE_LIBRARIES];
static int mBesideLibraryCount = 0;
static const int MAX_BESIDE_DEPTH = 3;  // four levels of libraries beside it below the plug-in

static void retainDescriptor(int fd) {
    if (mRetainedFdCount < static_cast<int>(sizeof mRetainedFds / sizeof mRetainedFds[0])) {
        mRetainedFds[mRetainedFdCount++] = fd;
    }
}

static void keepOrClose(int fd) {
    if (nameIsLoaded(fd)) {
        retainDescriptor(fd);
    } else {
        close(fd);
    }
}

// The libraries loaded from index first on, when the plug-in did not load.
static void dropBesideLibraries(int first) {
    while (mBesideLibraryCount > first) {
        BesideLibrary& library = mBesideLibraries[--mBesideLibraryCount];
        if (library.handle != nullptr) dlclose(library.handle);
        keepOrClose(library.fd);
    }
}

struct BesideSearch {
    const char* plugin;  // the plug-in asked for, named in every line
    char origin[4096];   // the folder of the file whose needs are walked
    int depth;
    bool refused;
};

static bool loadNeedsBeside(int fd, long long size, const char* file, const char* plugin, int depth);

// True when the loader has a library of that name (or DT_SONAME) already:
// it takes that one, as it would without us. Asked only of names found
// beside a plug-in: asked of a library loaded as another's dependency, glibc
// builds its search list there and then.
static bool nameIsLoadedAlready(const char* name) {
    void* loaded = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (loaded != nullptr) dlclose(loaded);
    return loaded != nullptr;
}

// One library the file needs: loaded from the first $ORIGIN entry of its run
// path that holds it.
static bool loadIfBeside(const char* name, const char* runPath, void* context) {
    BesideSearch* search = static_cast<BesideSearch*>(context);
    if (strchr(name, '/') != nullptr) {
        return true;
    }
    for (const char* entry = runPath; *entry != '\0';) {
        const char* end = strchr(entry, ':');
        const size_t length = end != nullptr ? static_cast<size_t>(end - entry) : strlen(entry);
        const char* rest = nullptr;
        if (length >= 7 && strncmp(entry, "$ORIGIN", 7) == 0) rest = entry + 7;
        if (length >= 9 && strncmp(entry, "${ORIGIN}", 9) == 0) rest = entry + 9;
        char candidate[4096];
        const int restLength = rest != nullptr ? static_cast<int>(length - static_cast<size_t>(rest - entry)) : 0;
        const bool formed = rest != nullptr && snprintf(candidate, sizeof candidate, "%s%.*s/%s", search->origin, restLength,
                                                        rest, name) < static_cast<int>(sizeof candidate);
        entry += end != nullptr ? length + 1 : length;
        struct stat there;
        if (!formed || lstat(candidate, &there) != 0) continue;
        if (nameIsLoadedAlready(name)) return true;
        long long size = 0;
        char why[160];
        bool missing = false;
        int copy = checkedCopy(candidate, &size, why, &missing);
        if (copy < 0 && missing) continue;
        if (copy < 0) {
            LOGE_EXTERNAL("Filter %s refused: %s beside it: %s", search->plugin, candidate, why);
            search->refused = true;
            return false;
        }
        if (mBesideLibraryCount == MAX_BESIDE_LIBRARIES ||
            !loadNeedsBeside(copy, size, candidate, search->plugin, search->depth + 1)) {
            if (mBesideLibraryCount == MAX_BESIDE_LIBRARIES) {
                LOGE_EXTERNAL("Filter %s refused: %s beside it: more than %d libraries beside plug-ins", search->plugin,
                              candidate, MAX_BESIDE_LIBRARIES);
            }
            close(copy);
            search->refused = true;
            return false;
        }
        char loaderPath[32];
        loaderName(copy, loaderPath);
        void* library = dlopen(loaderPath, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* error = dlerror();
            LOGE_EXTERNAL("Filter %s refused: %s beside it does not load: %s", search->plugin, candidate,
                          error != nullptr ? error : "");
            close(copy);
            search->refused = true;
            return false;
        }
        mBesideLibraries[mBesideLibraryCount++] = BesideLibrary{copy, library, -1};
        // The loader finds it for the plug-in only by the name it was asked by.
        if (!nameIsLoadedAlready(name)) {
            LOGE_EXTERNAL("Filter %s refused: %s beside it does not name itself %s (DT_SONAME)", search->plugin,
                          candidate, name);
            search->refused = true;
            return false;
        }
        return true;
    }
    return true;  // not beside it: the loader looks for it as ever
}

// Loads what the checked copy fd of file needs from beside file. False, with
// the line logged, when the plug-in must be refused.
static bool loadNeedsBeside(int fd, long long size, const char* file, const char* plugin, int depth) {
    if (depth > MAX_BESIDE_DEPTH) {
        return true;
    }
    BesideSearch search;
    search.plugin = plugin;
    const char* slash = strrchr(file, '/');
    const int folder = slash != nullptr ? static_cast<int>(slash - file) : 1;
    snprintf(search.origin, sizeof search.origin, "%.*s", folder, slash != nullptr ? file : ".");
    search.depth = depth;
    search.refused = false;
    if (!forEachNeededLibrary(fd, size, loadIfBeside, &search)) {
        LOGE_EXTERNAL("Filter %s refused: the dynamic section of %s cannot be read", plugin, file);
        return false;
    }
    return !search.refused;
}
#endif

// glibc keeps every /proc/self/fd name it loaded a library by until the
// library is unloaded: hence the descriptor kept, and a file loaded again by
// the name it has already.
void* openTrustedLibrary(const char* path, SlotDescriptor descriptorOf, int32_t slots, int* libraryFd,
                         char (&name)[32]) {
    *libraryFd = -1;
    name[0] = '\0';
    long long size = 0;
    char why[160];
    bool missing = false;
    int copy = checkedCopy(path, &size, why, &missing);
    if (copy < 0) {
        if (missing) {
            LOGE_EXTERNAL("Filter %s dlopen failed with %s", path, why);
        } else {
            LOGE_EXTERNAL("Filter %s refused: %s", path, why);
        }
        return nullptr;
    }
#ifdef __ANDROID__
    (void)descriptorOf;
    (void)slots;
    android_dlextinfo extinfo = {};
    extinfo.flags = ANDROID_DLEXT_USE_LIBRARY_FD;
    extinfo.library_fd = copy;
    void* library = android_dlopen_ext(path, RTLD_NOW | RTLD_LOCAL, &extinfo);
    close(copy);  // the mapping stays
    if (library == nullptr) {
        logLoaderFailure(path, "dlopen failed", name);
    }
#else
    int fd = descriptorOfLoadedFile(copy, descriptorOf, slots);
    const int firstBeside = mBesideLibraryCount;
    if (fd >= 0) {
        close(copy);  // the same bytes are loaded, and what they need with them
    } else if (loadNeedsBeside(copy, size, path, path, 0)) {
        fd = copy;
    } else {
        dropBesideLibraries(firstBeside);
        close(copy);
        return nullptr;
    }
    loaderName(fd, name);
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        logLoaderFailure(path, "dlopen failed", name);  // before another loader call takes its error text
    }
    if (fd == copy) {
        if (library != nullptr) {
            *libraryFd = fd;
            // The plug-in holds them now; they go when it goes.
            for (int i = firstBeside; i < mBesideLibraryCount; ++i) {
                dlclose(mBesideLibraries[i].handle);
                mBesideLibraries[i].handle = nullptr;
                mBesideLibraries[i].owner = fd;
            }
        } else {
            dropBesideLibraries(firstBeside);
            close(fd);
        }
    }
#endif
    return library;
}

void releaseLibraryDescriptor(int fd, const char* path) {
#ifndef __ANDROID__
    if (nameIsLoaded(fd)) {
        LOGE_EXTERNAL("releaseExternalEffect : Filter %s cannot be unloaded (STB_GNU_UNIQUE symbol or -z "
                      "nodelete); it stays mapped",
                      path);
        retainDescriptor(fd);
        return;
    }
    close(fd);
    int kept = 0;
    for (int i = 0; i < mBesideLibraryCount; ++i) {
        if (mBesideLibraries[i].owner == fd) {
            keepOrClose(mBesideLibraries[i].fd);
        } else {
            mBesideLibraries[kept++] = mBesideLibraries[i];
        }
    }
    mBesideLibraryCount = kept;
#else
    (void)path;
    close(fd);
#endif
}
