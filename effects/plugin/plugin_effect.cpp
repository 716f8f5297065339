// External slots served by filter plug-ins: each slot holds an open plug-in
// library, its filter object and a program linked from the shared vertex
// shader and the plug-in's fragment shader. The draw leaves unit 0 active.
#include "effects/plugin/plugin_effect.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __ANDROID__
#include <android/dlext.h>
#endif

#include "render/gl_context.h"
#include "render/gl_program.h"
#include "render/log.h"

// --- Constants

const char PRELOAD_LIBRARY_DIRECTORY[] = TAV_DEVICE_ROOT "/system/cameradata/preloadfilters/Lib/arm/";
const char DOWNLOAD_LIBRARY_DIRECTORY[] = TAV_DEVICE_ROOT "/data/DownFilters/Lib/";
const char PRELOAD_TEXTURE_DIRECTORY[] = TAV_DEVICE_ROOT "/system/cameradata/preloadfilters/Tex/";
const char DOWNLOAD_TEXTURE_DIRECTORY[] = TAV_DEVICE_ROOT "/data/DownFilters/Tex/";

static const char SYSTEM_PACKAGE_NAME[] = "com.tav.android.filter";
static const char SYSTEM_PROVIDER_PACKAGE_NAME[] = "com.kelvora.android.provider.filterprovider";

const char mThirdPartyBuiltInData[8][100] = {
    "com.nordlicht.camera.filter.libaurora.so", "com.nordlicht.camera.filter.libfjord.so",
    "com.solenne.filters.libriviera.so",        "com.solenne.filters.libprovence.so",
    "com.mirrorbox.fx.libneon.so",              "com.mirrorbox.fx.libchrome.so",
    "com.papertown.lens.libinkwash.so",         "com.papertown.lens.libwatercolor.so",
};

// --- State

int32_t mNumExternalEffect = 0;
ExternalShaderInfo* mExternalShaderInfo = nullptr;
void** mFilterLibHandle = nullptr;
FilterObject** mFilterObjHandle = nullptr;
char* mInitializeInfo = nullptr;

static GlContextOwner mExternalContext;  // where the slots' programs and the plug-ins' textures live

static const char PLUGIN_FAMILY[] = "plug-in filters";

// --- Slots

static char* makeSignature() {
    char* signature = nullptr;
    if (asprintf(&signature, "%p %p %p", static_cast<void*>(mExternalShaderInfo),
                 static_cast<void*>(mFilterLibHandle), static_cast<void*>(mFilterObjHandle)) < 0) {
        return nullptr;
    }
    return signature;
}

// Gives back everything slot i holds: program, the plug-in's textures, its
// object and its library, and the package-name copy it was handed. Without
// gl the GL names belong to a context that is gone and are only forgotten.
static void releaseSlot(int32_t i, bool gl) {
    ExternalShaderInfo& info = mExternalShaderInfo[i];
    if (info.program != 0) {
        if (gl) glDeleteProgram(info.program);
        info.program = 0;
    }
    void* library = mFilterLibHandle[i];
    FilterObject* filter = mFilterObjHandle[i];
    if (library != nullptr && filter != nullptr) {
        unsigned int* textures = nullptr;
        int32_t count = 0;
        if (gl) filter->getFilterTextures(filter, &textures, &count);
        if (count > 0 && textures != nullptr) {
            glDeleteTextures(count, textures);
        }
        auto destroy = reinterpret_cast<FilterDestroyFunction>(dlsym(library, "Destroy"));
        if (destroy != nullptr) {
            destroy(filter);
        } else {
            LOGE_EXTERNAL("releaseExternalEffect failed : no Destroy in slot %d", i);
        }
    } else {
        LOGE_EXTERNAL("releaseExternalEffect failed : already closed.");
    }
    // A library left open without an object would stay loaded unseen.
    if (library != nullptr) {
        dlclose(library);
    }
    mFilterLibHandle[i] = nullptr;
    if (info.libraryFd >= 0) {
        // The loader knows the library by this descriptor's name: it stays
        // open while another slot still holds the library.
        int32_t heir = -1;
        for (int32_t j = 0; j < mNumExternalEffect && heir < 0; ++j) {
            heir = (j != i && mFilterLibHandle[j] == library) ? j : -1;
        }
        if (heir >= 0) {
            mExternalShaderInfo[heir].libraryFd = info.libraryFd;
        } else {
            close(info.libraryFd);
        }
        info.libraryFd = -1;
    }
    mFilterObjHandle[i] = nullptr;
    free(info.packageName);  // after Destroy: the plug-in may hold on to it until then
    info.packageName = nullptr;
}

static bool slotHoldsAFilter(int32_t i) {
    return mFilterLibHandle[i] != nullptr || mExternalShaderInfo[i].packageName != nullptr;
}

int initializeExternalEffect(int32_t count) {
    if (mInitializeInfo != nullptr) {
        releaseExternalEffect();  // the Java layer started again without deinit
    }
    if (count < 0) {
        count = 0;
    }
    mNumExternalEffect = count;
    size_t slots = static_cast<size_t>(count);
    mExternalShaderInfo = static_cast<ExternalShaderInfo*>(calloc(slots ? slots : 1, sizeof(ExternalShaderInfo)));
    mFilterLibHandle = static_cast<void**>(calloc(slots ? slots : 1, sizeof(void*)));
    mFilterObjHandle = static_cast<FilterObject**>(calloc(slots ? slots : 1, sizeof(FilterObject*)));
    mInitializeInfo = makeSignature();
    for (size_t i = 0; mExternalShaderInfo != nullptr && i < slots; ++i) {
        mExternalShaderInfo[i].libraryFd = -1;
    }
    if (mExternalShaderInfo == nullptr || mFilterLibHandle == nullptr || mFilterObjHandle == nullptr ||
        mInitializeInfo == nullptr) {
        LOGE_EXTERNAL("initializeExternalEffect failed : out of memory for %d slots", count);
        free(mExternalShaderInfo);
        free(mFilterLibHandle);
        free(mFilterObjHandle);
        free(mInitializeInfo);
        mExternalShaderInfo = nullptr;
        mFilterLibHandle = nullptr;
        mFilterObjHandle = nullptr;
        mInitializeInfo = nullptr;
        mNumExternalEffect = 0;
        return 1;
    }
    LOGI_EXTERNAL("initializeExternalEffect %s", mInitializeInfo);
    return 1;
}

int32_t getExternalEffectCount() {
    return mNumExternalEffect;
}

// --- Loading

static bool isPartnerLibrary(const char* libraryName) {
    bool partner = false;
    for (const char* entry : mThirdPartyBuiltInData) {
        partner = partner || strcmp(libraryName, entry) == 0;
    }
    return partner;
}

static bool isPreloaded(const char* libraryName, const char* packageName) {
    bool system = strcmp(packageName, SYSTEM_PACKAGE_NAME) == 0 || strcmp(packageName, SYSTEM_PROVIDER_PACKAGE_NAME) == 0;
    return system || isPartnerLibrary(libraryName);
}

const char* pluginLibraryDirectory(const char* libraryName, const char* packageName) {
    return isPreloaded(libraryName, packageName) ? PRELOAD_LIBRARY_DIRECTORY : DOWNLOAD_LIBRARY_DIRECTORY;
}

// The name comes from Java and is joined to a directory: anything but a
// plain file name could reach any file on the device.
static bool isPlainFileName(const char* name) {
    return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && strchr(name, '/') == nullptr;
}

#ifndef __ANDROID__
// The descriptor of a slot that has the file of fd loaded already, or -1.
static int descriptorOfLoadedFile(int fd) {
    struct stat file;
    if (fstat(fd, &file) != 0) {
        return -1;
    }
    for (int32_t j = 0; j < mNumExternalEffect; ++j) {
        struct stat loaded;
        int other = mExternalShaderInfo[j].libraryFd;
        if (other >= 0 && fstat(other, &loaded) == 0 && loaded.st_dev == file.st_dev && loaded.st_ino == file.st_ino) {
            return other;
        }
    }
    return -1;
}
#endif

// Opens the library file the way trusted plug-in loaders do: no symbolic
// link, a regular file owned by root or by us, writable by nobody else. The
// same open file is then loaded, so nothing can be swapped in between.
//
// glibc keeps every /proc/self/fd name it loaded a library by until the
// library is unloaded, and would take the next file opened under that
// number for it. So the descriptor stays open while the library is loaded
// (*libraryFd), and a file that a slot has loaded already is loaded again
// by that slot's name instead of a new one.
static void* openTrustedLibrary(const char* path, int* libraryFd) {
    *libraryFd = -1;
    int fd = openat(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            LOGE_EXTERNAL("Filter %s refused: it is a symbolic link", path);
        } else {
            LOGE_EXTERNAL("Filter %s dlopen failed with %s", path, strerror(errno));
        }
        return nullptr;
    }
    struct stat info;
    const char* refusal = nullptr;
    if (fstat(fd, &info) != 0) {
        refusal = strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        refusal = "not a regular file";
    } else if (info.st_uid != 0 && info.st_uid != geteuid()) {
        refusal = "owned by another user";
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        refusal = "writable by group or others";
    }
    if (refusal != nullptr) {
        LOGE_EXTERNAL("Filter %s refused: %s", path, refusal);
        close(fd);
        return nullptr;
    }
#ifdef __ANDROID__
    android_dlextinfo extinfo = {};
    extinfo.flags = ANDROID_DLEXT_USE_LIBRARY_FD;
    extinfo.library_fd = fd;
    void* library = android_dlopen_ext(path, RTLD_NOW | RTLD_LOCAL, &extinfo);
    close(fd);  // the mapping stays
#else
    int loaded = descriptorOfLoadedFile(fd);
    if (loaded >= 0) {
        close(fd);
        fd = loaded;
    }
    char fdPath[32];
    snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", fd);
    void* library = dlopen(fdPath, RTLD_NOW | RTLD_LOCAL);
    if (loaded < 0) {
        if (library != nullptr) {
            *libraryFd = fd;
        } else {
            close(fd);
        }
    }
#endif
    if (library == nullptr) {
        const char* error = dlerror();
        LOGE_EXTERNAL("Filter %s dlopen failed with %s", path, error != nullptr ? error : "");
    }
    return library;
}

int loadExternalEffect(int32_t slot, const char* libraryName, const char* packageName) {
    if (!isPlainFileName(libraryName)) {
        LOGE_EXTERNAL("Filter %s refused: not a plain library file name", libraryName);
        return 0;
    }
    if (holdsStaleNames(mExternalContext)) {
        reportDroppedNames(&mExternalContext, TAG_EXTERNAL, PLUGIN_FAMILY);
        for (int32_t i = 0; i < mNumExternalEffect; ++i) {
            if (slotHoldsAFilter(i)) releaseSlot(i, false);
        }
    }
    adoptCurrentContext(&mExternalContext);
    if (slotHoldsAFilter(slot)) {
        releaseSlot(slot, true);  // filled again: nothing of the earlier filter may stay behind
    }
    ExternalShaderInfo& info = mExternalShaderInfo[slot];
    info.packageName = strdup(packageName);

    bool preload = isPreloaded(libraryName, packageName);
    char* path = nullptr;
    if (info.packageName == nullptr ||
        asprintf(&path, "%s%s", preload ? PRELOAD_LIBRARY_DIRECTORY : DOWNLOAD_LIBRARY_DIRECTORY, libraryName) < 0) {
        LOGE_EXTERNAL("asprintf failed in allocating the memory for %s", libraryName);
        return 0;
    }

    void* library = openTrustedLibrary(path, &info.libraryFd);
    mFilterLibHandle[slot] = library;
    if (library == nullptr) {
        free(path);
        return 0;
    }
    auto create = reinterpret_cast<FilterCreateFunction>(dlsym(library, "Create"));
    if (create == nullptr) {
        const char* error = dlerror();
        LOGE_EXTERNAL("Filter %s dlsym is fail with %s", path, error != nullptr ? error : "");
        free(path);
        return 0;
    }
    FilterObject* filter = create();
    mFilterObjHandle[slot] = filter;
    if (filter == nullptr) {
        LOGE_EXTERNAL("Filter %s Create returned no filter object", path);
        free(path);
        return 0;
    }
    const char* filterName = filter->getFilterName(filter);
    LOGI_EXTERNAL("mFilterObjHandle is loaded (%s)", filterName != nullptr ? filterName : "");
    free(path);

    GLuint program = glCreateProgram();
    if (program == 0) {
        LOGE_EXTERNAL("Could not create a new program");
        return 0;
    }
    GLuint fragmentShader = filter->getFragmentShader(filter, 1);
    GLuint vertexShader = loadShader(GL_VERTEX_SHADER, SHARED_VERTEX_SHADER);
    info.program = linkProgramLoggingInfo(program, vertexShader, fragmentShader, TAG_EXTERNAL);
    if (info.program != 0) {
        info.positionLocation = glGetAttribLocation(program, "a_position");
        info.texcoordLocation = glGetAttribLocation(program, "a_texcoord");
        info.mvpMatrixLocation = glGetUniformLocation(program, "u_MVPMatrix");
        FilterInitInfo initInfo = {preload ? PRELOAD_TEXTURE_DIRECTORY : DOWNLOAD_TEXTURE_DIRECTORY,
                                   info.packageName, program, GL_TRUE};
        filter->initFilter(filter, &initInfo);
    }
    // Ours to delete, the plug-in's too, whether linking worked or not.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    return info.program != 0 ? 1 : 0;
}

// --- Drawing

int drawExternalEffect(int32_t slot, GLuint texture, const float* matrix, const float* vertices,
                       const float* texCoords, float /*extra*/, int width, int height) {
    if (mExternalShaderInfo == nullptr) {
        LOGE_EXTERNAL("drawExternalEffects failed : already deinitialized");
        return 0;
    }
    if (!mayDrawWithNames(&mExternalContext, TAG_EXTERNAL, PLUGIN_FAMILY)) {
        return 0;
    }
    const ExternalShaderInfo& info = mExternalShaderInfo[slot];
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUseProgram(info.program);
    FilterObject* filter = mFilterObjHandle[slot];
    if (filter == nullptr) {
        LOGE_EXTERNAL("drawExternalEffects failed : thumbnailWrapper[%d] = %p", slot, static_cast<void*>(filter));
        return 0;
    }
    filter->prepareFilterDraw(filter, width, height, 0);
    glUniformMatrix4fv(info.mvpMatrixLocation, 1, GL_FALSE, matrix);
    drawQuad(info.positionLocation, info.texcoordLocation, vertices, texCoords);
    return 0;
}

// --- Release

int releaseExternalEffect() {
    if (mInitializeInfo == nullptr) {
        LOGE_EXTERNAL("cancel deInit(), ExternalEffect is not initialized");
        return 0;
    }
    const bool gl = !holdsStaleNames(mExternalContext);
    if (!gl) {
        reportDroppedNames(&mExternalContext, TAG_EXTERNAL, PLUGIN_FAMILY);
    }
    if (mExternalShaderInfo != nullptr) {
        for (int32_t i = 0; i < mNumExternalEffect; ++i) {
            releaseSlot(i, gl);
        }
    }
    mExternalContext = GlContextOwner{};
    LOGE_EXTERNAL("free mFilterObjHandle and mFilterLibHandle");
    char* signature = makeSignature();
    if (signature != nullptr && strcmp(signature, mInitializeInfo) == 0) {
        LOGE_EXTERNAL("releaseExternalEffect %s %s", signature, mInitializeInfo);
        free(mFilterObjHandle);
        free(mFilterLibHandle);
        free(mExternalShaderInfo);
        free(mInitializeInfo);
        mInitializeInfo = nullptr;
    } else {
        LOGE_EXTERNAL("releaseExternalEffect failed %s %s", signature != nullptr ? signature : "", mInitializeInfo);
    }
    free(signature);
    mFilterLibHandle = nullptr;
    mFilterObjHandle = nullptr;
    mExternalShaderInfo = nullptr;
    return 0;
}
