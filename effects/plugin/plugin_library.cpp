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
#include "render/log.h"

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

// A sealed copy of the checked bytes in memory: what is loaded cannot change
// after the check, whatever the path holds later (a file overwritten in
// place would otherwise change the pages already mapped). Named after the
// file, so that /proc/self/maps tells which plug-in it is.
static int privateCopy(int fd, const char* path) {
    const size_t length = strlen(path);
    const char* name = length > 200 ? path + length - 200 : path;
    int copy = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0) {
        return -1;
    }
    char buffer[16384];
    off_t offset = 0;
    for (;;) {
        ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0 && fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) {
                return copy;
            }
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
    close(copy);
    return -1;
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

// glibc keeps every /proc/self/fd name it loaded a library by until the
// library is unloaded: hence the descriptor kept, and a file loaded again by
// the name it has already.
void* openTrustedLibrary(const char* path, SlotDescriptor descriptorOf, int32_t slots, int* libraryFd,
                         char (&name)[32]) {
    *libraryFd = -1;
    name[0] = '\0';
    const char* reason = nullptr;
    bool missing = false;
    int fd = openPluginFile(path, &reason, &missing);
    if (fd < 0) {
        if (missing) {
            LOGE_EXTERNAL("Filter %s dlopen failed with %s", path, reason);
        } else {
            LOGE_EXTERNAL("Filter %s refused: %s", path, reason);
        }
        return nullptr;
    }
#ifdef __ANDROID__
    int copy = privateCopy(fd, path);
    close(fd);
    if (copy < 0) {
        LOGE_EXTERNAL("Filter %s refused: no private copy (%s)", path, strerror(errno));
        return nullptr;
    }
    android_dlextinfo extinfo = {};
    extinfo.flags = ANDROID_DLEXT_USE_LIBRARY_FD;
    extinfo.library_fd = copy;
    void* library = android_dlopen_ext(path, RTLD_NOW | RTLD_LOCAL, &extinfo);
    close(copy);  // the mapping stays
#else
    int loaded = descriptorOfLoadedFile(fd, descriptorOf, slots);
    if (loaded >= 0) {
        close(fd);
        fd = loaded;
    } else {
        int copy = privateCopy(fd, path);
        close(fd);
        if (copy < 0) {
            LOGE_EXTERNAL("Filter %s refused: no private copy (%s)", path, strerror(errno));
            return nullptr;
        }
        fd = copy;
    }
    loaderName(fd, name);
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (loaded < 0) {
        if (library != nullptr) {
            *libraryFd = fd;
        } else {
            close(fd);
        }
    }
#endif
    if (library == nullptr) {
        logLoaderFailure(path, "dlopen failed", name);
    }
    return library;
}

void releaseLibraryDescriptor(int fd, const char* path) {
#ifndef __ANDROID__
    if (nameIsLoaded(fd)) {
        LOGE_EXTERNAL("releaseExternalEffect : Filter %s cannot be unloaded (STB_GNU_UNIQUE symbol or -z "
                      "nodelete); it stays mapped",
                      path);
        if (mRetainedFdCount < static_cast<int>(sizeof mRetainedFds / sizeof mRetainedFds[0])) {
            mRetainedFds[mRetainedFdCount++] = fd;
        }
        return;
    }
#else
    (void)path;
#endif
    close(fd);
}
