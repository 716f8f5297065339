// External slots served by filter plug-ins: each slot holds an open plug-in
// library, its filter object and a program linked from the shared vertex
// shader and the plug-in's fragment shader. The draw leaves unit 0 active.
#include "effects/plugin/plugin_effect.h"

#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "effects/plugin/plugin_file.h"
#include "effects/plugin/plugin_library.h"
#include "render/gl/app_state.h"
#include "render/gl/gl_context.h"
#include "render/gl/gl_program.h"
#include "render/gl/log.h"
#include "render/gl/private_context.h"

// The plug-in ABI, checked on every instruction set the library is built for.
static_assert(sizeof(FilterObject) == 14 * sizeof(void*), "FilterObject is fourteen pointer-sized words");
static_assert(offsetof(FilterObject, getFilterName) == 2 * sizeof(void*), "getFilterName is word 2");
static_assert(offsetof(FilterObject, initFilter) == 5 * sizeof(void*), "initFilter is word 5");
static_assert(offsetof(FilterObject, getFragmentShader) == 6 * sizeof(void*), "getFragmentShader is word 6");
static_assert(offsetof(FilterObject, prepareFilterDraw) == 7 * sizeof(void*), "prepareFilterDraw is word 7");
static_assert(offsetof(FilterObject, getFilterTextures) == 13 * sizeof(void*), "getFilterTextures is word 13");
static_assert(offsetof(FilterInitInfo, packageName) == sizeof(void*) &&
                  offsetof(FilterInitInfo, program) == 2 * sizeof(void*) &&
                  offsetof(FilterInitInfo, linkStatus) == 2 * sizeof(void*) + 4 &&
                  sizeof(FilterInitInfo) == 2 * sizeof(void*) + 8,
              "FilterInitInfo is two pointers and two 32-bit words");

// --- Constants

#define PRELOAD_LIBRARIES "/system/cameradata/preloadfilters/Lib/arm/"
#define DOWNLOAD_LIBRARIES "/data/DownFilters/Lib/"
#define PRELOAD_TEXTURES "/system/cameradata/preloadfilters/Tex/"
#define DOWNLOAD_TEXTURES "/data/DownFilters/Tex/"
char PRELOAD_LIBRARY_DIRECTORY[DEVICE_DIRECTORY_SIZE] = TAV_DEVICE_ROOT PRELOAD_LIBRARIES;
char DOWNLOAD_LIBRARY_DIRECTORY[DEVICE_DIRECTORY_SIZE] = TAV_DEVICE_ROOT DOWNLOAD_LIBRARIES;
char PRELOAD_TEXTURE_DIRECTORY[DEVICE_DIRECTORY_SIZE] = TAV_DEVICE_ROOT PRELOAD_TEXTURES;
char DOWNLOAD_TEXTURE_DIRECTORY[DEVICE_DIRECTORY_SIZE] = TAV_DEVICE_ROOT DOWNLOAD_TEXTURES;

int setDeviceRoot(const char* root) {
    const struct {
        char* directory;
        const char* below;  // the directory under the root
    } DIRECTORIES[] = {{PRELOAD_LIBRARY_DIRECTORY, PRELOAD_LIBRARIES},
                       {DOWNLOAD_LIBRARY_DIRECTORY, DOWNLOAD_LIBRARIES},
                       {PRELOAD_TEXTURE_DIRECTORY, PRELOAD_TEXTURES},
                       {DOWNLOAD_TEXTURE_DIRECTORY, DOWNLOAD_TEXTURES}};
    for (const auto& entry : DIRECTORIES) {
        if (strlen(root) + strlen(entry.below) >= DEVICE_DIRECTORY_SIZE) return 0;
    }
    for (const auto& entry : DIRECTORIES) snprintf(entry.directory, DEVICE_DIRECTORY_SIZE, "%s%s", root, entry.below);
    return 1;
}

static const char SYSTEM_PACKAGE_NAME[] = "com.tav.android.filter";
static const char SYSTEM_PROVIDER_PACKAGE_NAME[] = "com.kelvora.android.provider.filterprovider";

const char mThirdPartyBuiltInData[8][100] = {
    "com.nordlicht.camera.filter.libaurora.so", "com.nordlicht.camera.filter.libfjord.so",
    "com.solenne.filters.libriviera.so",        "com.solenne.filters.libprovence.so",
    "com.mirrorbox.fx.libneon.so",              "com.mirrorbox.fx.libchrome.so",
    "com.papertown.lens.libinkwash.so",         "com.papertown.lens.libwatercolor.so",
};

// --- State

std::atomic<int32_t> mNumExternalEffect{0};
ExternalShaderInfo* mExternalShaderInfo = nullptr;
void** mFilterLibHandle = nullptr;
FilterObject** mFilterObjHandle = nullptr;
char* mInitializeInfo = nullptr;
bool mReportPluginStateChanges = false;

static GlContextOwner mExternalContext;  // where the slots' programs and the plug-ins' textures live

static const char PLUGIN_FAMILY[] = "plug-in filters";
static const int32_t TEXTURE_DELETE_STEP = 64;

// --- The fence around every call into a plug-in

// Two worlds. Every call into a plug-in is entered from the app's state and
// left with the app's state, all of it. In between the plug-in sees its
// own: what it set in initFilter is laid over the app's state again before
// each prepareFilterDraw, and what prepareFilterDraw sets holds for its
// draw. GL errors are never read here: the queue is the app's.
struct PluginWorld {
    AppState entered;                         // the state initFilter was called with
    AppState left;                            // the state it left: its own world
    AppStateChanges changes;                  // where the two differ, laid over for each of its frames
    GLuint made[TAV_FILTER_MAX_TEXTURES];     // texture names it made, whenever it made them
    int32_t madeCount;
    bool madeOverflowReported;
};


// The texture names a plug-in makes in its calls, so that release deletes
// every name it made and reports, and no other. Drivers hand out names in
// one of two ways: always above every name given so far (Mesa), or the
// lowest free ones first. Either way the names handed out next can be told
// before a call, and those handed out during it were the plug-in's: nothing
// else makes names while it runs.
static const int WATCH_NAMES = 8;  // lowest-free drivers: names foreseen per call
static bool mNamesAreReused = false;

// Learnt where a slot is loaded: a name taken and given back, twice.
static void learnNameAllocation() {
    GLuint first = 0;
    GLuint second = 0;
    glGenTextures(1, &first);
    glDeleteTextures(1, &first);
    glGenTextures(1, &second);
    glDeleteTextures(1, &second);
    mNamesAreReused = first == second;
}

struct TextureWatch {
    GLuint next[WATCH_NAMES];  // the names the driver hands out next, in order
    int count;
};

static void beginTextureWatch(TextureWatch* watch) {
    watch->count = mNamesAreReused ? WATCH_NAMES : 1;
    glGenTextures(watch->count, watch->next);
    glDeleteTextures(watch->count, watch->next);
    if (!mNamesAreReused) ++watch->next[0];  // given out once, never again
}

static void keepMadeName(PluginWorld* world, GLuint name, const char* path) {
    for (int32_t i = 0; i < world->madeCount; ++i) {
        if (world->made[i] == name) return;
    }
    if (world->madeCount < TAV_FILTER_MAX_TEXTURES) {
        world->made[world->madeCount++] = name;
    } else if (!world->madeOverflowReported) {
        world->madeOverflowReported = true;
        LOGE_EXTERNAL("Filter %s made more than %d textures; those past them are not deleted at release", path,
                      TAV_FILTER_MAX_TEXTURES);
    }
}

// Ends a watch: the names handed out since it began are the plug-in's. Its
// own names that are free again are forgotten, so that the app's next use
// of them is never taken for the plug-in's.
static void endTextureWatch(const TextureWatch& watch, PluginWorld* world, const char* path) {
    GLuint now = 0;
    glGenTextures(1, &now);
    glDeleteTextures(1, &now);
    if (world == nullptr) {
        return;
    }
    if (!mNamesAreReused) {
        // Those it gave back in the same call are no longer its own.
        for (GLuint name = watch.next[0]; name < now; ++name) {
            if (glIsTexture(name)) keepMadeName(world, name, path);
        }
        return;
    }
    int taken = 0;
    while (taken < watch.count && watch.next[taken] != now) keepMadeName(world, watch.next[taken++], path);
    for (int32_t i = 0; i < world->madeCount; ++i) {
        bool free = false;
        for (int k = taken; k < watch.count; ++k) free = free || world->made[i] == watch.next[k];
        if (free || world->made[i] == now) world->made[i--] = world->made[--world->madeCount];
    }
}

static bool madeTexture(const PluginWorld* world, GLuint name) {
    for (int32_t i = 0; world != nullptr && i < world->madeCount; ++i) {
        if (world->made[i] == name) return true;
    }
    return false;
}

struct PluginCall {
    CurrentEgl egl;
    AppState app;
    TextureWatch watch;
};

static void enterPlugin(PluginCall* call) {
    call->egl = currentEgl();
    saveAppState(&call->app, APP_STATE_ALL, APP_STATE_MAX_TEXTURE_UNITS, APP_STATE_MAX_ATTRIBUTES);
    beginTextureWatch(&call->watch);
}

// Leaves entry: false, with a line, when it deleted the library's context
// sentinels (entry null: the caller made the app's EGL current again right
// after the call and checks them itself). Each such deletion shows once
// only, so every call is checked and blamed, not the next one.
static bool leavePlugin(const PluginCall& call, int32_t slot, const char* entry) {
    if (entry != nullptr) restoreCurrentEgl(call.egl);
    const bool intact = entry == nullptr || sentinelsAreIntact();
    const char* path = mExternalShaderInfo[slot].libraryPath;
    if (!intact) LOGE_EXTERNAL("Filter %s : %s deleted shader names of the library", path != nullptr ? path : "", entry);
    endTextureWatch(call.watch, mExternalShaderInfo[slot].world, path);
    restoreAppState(call.app);
    return intact;
}

// The names of what initFilter left changed, for check-plugin.
static void reportInitChange(const char* name, void* path) {
    LOGE_EXTERNAL("Filter %s changed %s in initFilter; it is set again for each of its frames",
                  static_cast<const char*>(path), name);
}

// --- Slots

static char* makeSignature() {
    char* signature = nullptr;
    if (asprintf(&signature, "%p %p %p", static_cast<void*>(mExternalShaderInfo),
                 static_cast<void*>(mFilterLibHandle), static_cast<void*>(mFilterObjHandle)) < 0) {
        return nullptr;
    }
    return signature;
}

// Closes slot i's library. While another slot still holds it, the
// descriptor it was opened through goes to that slot.
static void closeLibrary(int32_t i) {
    ExternalShaderInfo& info = mExternalShaderInfo[i];
    void* library = mFilterLibHandle[i];
    mFilterLibHandle[i] = nullptr;
    if (library == nullptr) {
        return;
    }
    dlclose(library);
    int32_t heir = -1;
    for (int32_t j = 0; j < mNumExternalEffect && heir < 0; ++j) {
        heir = (j != i && mFilterLibHandle[j] == library) ? j : -1;
    }
    if (heir >= 0) {
        if (info.libraryFd >= 0) mExternalShaderInfo[heir].libraryFd = info.libraryFd;
    } else if (info.libraryFd >= 0) {
        releaseLibraryDescriptor(info.libraryFd, info.libraryPath != nullptr ? info.libraryPath : "");
    }
    info.libraryFd = -1;
}

struct StaleDestroy {
    FilterDestroyFunction destroy;
    FilterObject* filter;
};

static void callDestroy(void* call) {
    const StaleDestroy* stale = static_cast<const StaleDestroy*>(call);
    stale->destroy(stale->filter);
}

// Gives the filter object back to its library: the textures it reports
// (with gl only: without, they died with their context), then Destroy, in a
// context of the library's own when the names are stale: whatever GL it
// calls there reaches none of the app's objects.
static void destroyFilter(int32_t i, bool gl) {
    FilterObject* filter = mFilterObjHandle[i];
    mFilterObjHandle[i] = nullptr;
    const PluginWorld* world = mExternalShaderInfo[i].world;
    unsigned int* textures = nullptr;
    int32_t count = 0;
    PluginCall call;
    if (gl) {
        enterPlugin(&call);
        filter->getFilterTextures(filter, &textures, &count);
        leavePlugin(call, i, "getFilterTextures");
    }
    if (count > TAV_FILTER_MAX_TEXTURES) {
        LOGE_EXTERNAL("releaseExternalEffect failed : slot %d reports %d textures, more than %d; none deleted", i,
                      count, TAV_FILTER_MAX_TEXTURES);
    } else if (count < 0 || (count > 0 && textures == nullptr)) {
        LOGE_EXTERNAL("releaseExternalEffect failed : slot %d reports %d textures in %p; none deleted", i, count,
                      static_cast<void*>(textures));
    } else if (textures != nullptr) {
        // In steps, so that no single call takes an unbounded count, and
        // only names it made.
        int32_t refused = 0;
        for (int32_t first = 0; first < count; first += TEXTURE_DELETE_STEP) {
            GLuint step[TEXTURE_DELETE_STEP];
            GLsizei n = 0;
            for (int32_t k = first; k < count && k < first + TEXTURE_DELETE_STEP; ++k) {
                if (madeTexture(world, textures[k])) {
                    step[n++] = textures[k];
                } else {
                    ++refused;
                }
            }
            if (n > 0) glDeleteTextures(n, step);
        }
        if (refused > 0) {
            LOGE_EXTERNAL("releaseExternalEffect : slot %d reports %d texture names it did not make; they are not "
                          "deleted",
                          i, refused);
        }
    }
    auto destroy = reinterpret_cast<FilterDestroyFunction>(dlsym(mFilterLibHandle[i], "Destroy"));
    StaleDestroy stale = {destroy, filter};
    if (destroy == nullptr) {
        LOGE_EXTERNAL("releaseExternalEffect failed : no Destroy in slot %d", i);
    } else if (gl) {
        enterPlugin(&call);
        destroy(filter);
        leavePlugin(call, i, "Destroy");
    } else if (!callInPrivateContext(callDestroy, &stale)) {
        // Called in the app's context it would reach the app's objects by the old names.
        LOGE_EXTERNAL("releaseExternalEffect : slot %d's Destroy not called: no GL context of its own for it", i);
    }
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
    if (mFilterLibHandle[i] != nullptr && mFilterObjHandle[i] != nullptr) {
        destroyFilter(i, gl);
    } else {
        LOGE_EXTERNAL("releaseExternalEffect failed : already closed.");
    }
    // A library left open without an object would stay loaded unseen.
    closeLibrary(i);
    free(info.packageName);  // after Destroy: the plug-in may hold on to it until then
    info.packageName = nullptr;
    free(info.libraryPath);
    info.libraryPath = nullptr;
    free(info.world);
    info.world = nullptr;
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

// The first of the entries the library calls that the object leaves empty.
static const char* missingEntry(const FilterObject* filter) {
    if (filter->getFilterName == nullptr) return "getFilterName (word 2)";
    if (filter->initFilter == nullptr) return "initFilter (word 5)";
    if (filter->getFragmentShader == nullptr) return "getFragmentShader (word 6)";
    if (filter->prepareFilterDraw == nullptr) return "prepareFilterDraw (word 7)";
    if (filter->getFilterTextures == nullptr) return "getFilterTextures (word 13)";
    return nullptr;
}

static bool isCompiledFragmentShader(GLuint shader) {
    if (shader == 0 || glIsShader(shader) == GL_FALSE) {
        return false;
    }
    GLint type = 0;
    GLint compiled = 0;
    glGetShaderiv(shader, GL_SHADER_TYPE, &type);
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    return type == GL_FRAGMENT_SHADER && compiled == GL_TRUE;
}

static int slotDescriptor(int32_t slot) {
    return mExternalShaderInfo[slot].libraryFd;
}

// The slot is emptied and takes the names of what it will hold: its package
// and the library's path. False when they cannot be kept.
static bool nameSlot(int32_t slot, const char* libraryName, const char* packageName, bool preload) {
    if (holdsStaleNames(mExternalContext)) {
        reportDroppedNames(&mExternalContext, TAG_EXTERNAL, PLUGIN_FAMILY);
        for (int32_t i = 0; i < mNumExternalEffect; ++i) {
            if (slotHoldsAFilter(i)) releaseSlot(i, false);
        }
    }
    if (!adoptCurrentContext(&mExternalContext, TAG_EXTERNAL, PLUGIN_FAMILY)) {
        return false;
    }
    if (slotHoldsAFilter(slot)) {
        releaseSlot(slot, true);  // filled again: nothing of the earlier filter may stay behind
    }
    ExternalShaderInfo& info = mExternalShaderInfo[slot];
    info.packageName = strdup(packageName);
    info.world = static_cast<PluginWorld*>(calloc(1, sizeof(PluginWorld)));
    if (info.packageName == nullptr || info.world == nullptr ||
        asprintf(&info.libraryPath, "%s%s", preload ? PRELOAD_LIBRARY_DIRECTORY : DOWNLOAD_LIBRARY_DIRECTORY,
                 libraryName) < 0) {
        info.libraryPath = nullptr;
        LOGE_EXTERNAL("asprintf failed in allocating the memory for %s", libraryName);
        return false;
    }
    return true;
}

// Create, and the entries it must fill.
static FilterObject* createFilter(int32_t slot, void* library, const char* name) {
    ExternalShaderInfo& info = mExternalShaderInfo[slot];
    const char* path = info.libraryPath;
    auto create = reinterpret_cast<FilterCreateFunction>(dlsym(library, "Create"));
    if (create == nullptr) {
        logLoaderFailure(path, "dlsym is fail", name);
        return nullptr;
    }
    PluginCall call;
    enterPlugin(&call);
    FilterObject* filter = create();
    const bool intact = leavePlugin(call, slot, "Create");
    mFilterObjHandle[slot] = filter;
    if (filter == nullptr) {
        LOGE_EXTERNAL("Filter %s Create returned no filter object", path);
        return nullptr;
    }
    // Called through its words only: an empty one would crash now or later.
    const char* missing = missingEntry(filter);
    if (missing != nullptr) {
        LOGE_EXTERNAL("Filter %s refused: its FilterObject has no %s", path, missing);
        auto destroy = reinterpret_cast<FilterDestroyFunction>(dlsym(library, "Destroy"));
        if (destroy != nullptr) {
            enterPlugin(&call);
            destroy(filter);
            leavePlugin(call, slot, "Destroy");
        }
        mFilterObjHandle[slot] = nullptr;
        closeLibrary(slot);
        return nullptr;
    }
    enterPlugin(&call);
    const char* filterName = filter->getFilterName(filter);
    const bool named = leavePlugin(call, slot, "getFilterName");
    LOGI_EXTERNAL("mFilterObjHandle is loaded (%s)", filterName != nullptr ? filterName : "");
    // Loaded no further: the slot keeps its object for release, as for a failed link.
    return intact && named ? filter : nullptr;
}

// The plug-in's fragment shader, checked, or 0 with the driver's reason on
// the one line (its log's line breaks become spaces).
static GLuint takeFragmentShader(int32_t slot, FilterObject* filter, const char* path) {
    PluginCall call;
    enterPlugin(&call);
    GLuint fragmentShader = filter->getFragmentShader(filter, 1);
    const bool intact = leavePlugin(call, slot, "getFragmentShader");
    if (isCompiledFragmentShader(fragmentShader)) {
        if (intact) return fragmentShader;
        glDeleteShader(fragmentShader);
        return 0;
    }
    char reason[1024] = "";
    if (fragmentShader != 0 && glIsShader(fragmentShader)) {
        glGetShaderInfoLog(fragmentShader, sizeof reason, nullptr, reason);
    }
    size_t length = strlen(reason);
    while (length > 0 && (reason[length - 1] == '\n' || reason[length - 1] == ' ')) reason[--length] = '\0';
    for (size_t i = 0; i < length; ++i) reason[i] = reason[i] == '\n' ? ' ' : reason[i];
    LOGE_EXTERNAL("Filter %s refused: getFragmentShader gave %u, not a compiled fragment shader%s%s", path,
                  fragmentShader, length > 0 ? ": " : "", reason);
    if (fragmentShader != 0 && glIsShader(fragmentShader)) glDeleteShader(fragmentShader);
    return 0;
}

// Links the slot's program and hands it to initFilter, which may not delete
// it. What initFilter leaves set is its world, kept for its frames. Loading
// reads the error queue already (the attach checks), so an error it leaves
// is named, and the filter loads all the same. The shaders are ours to
// delete, the plug-in's too.
static bool linkAndInitFilter(int32_t slot, FilterObject* filter, GLuint program, GLuint fragmentShader,
                              bool preload) {
    ExternalShaderInfo& info = mExternalShaderInfo[slot];
    const char* path = info.libraryPath;
    GLuint vertexShader = loadShader(GL_VERTEX_SHADER, SHARED_VERTEX_SHADER);
    info.program = linkProgramLoggingInfo(program, vertexShader, fragmentShader, TAG_EXTERNAL);
    if (info.program != 0) {
        info.positionLocation = glGetAttribLocation(program, "a_position");
        info.texcoordLocation = glGetAttribLocation(program, "a_texcoord");
        info.mvpMatrixLocation = glGetUniformLocation(program, "u_MVPMatrix");
        FilterInitInfo initInfo = {preload ? PRELOAD_TEXTURE_DIRECTORY : DOWNLOAD_TEXTURE_DIRECTORY,
                                   info.packageName, program, GL_TRUE};
        PluginWorld* world = info.world;
        PluginCall call;
        enterPlugin(&call);
        world->entered = call.app;
        filter->initFilter(filter, &initInfo);
        restoreCurrentEgl(call.egl);  // its world is what it left in the app's context
        const GLenum error = glGetError();
        saveAppState(&world->left, APP_STATE_ALL, call.app.textureUnits, call.app.attributeCount);
        findAppStateChanges(world->left, world->entered, &world->changes);
        const bool sentinelsIntact = sentinelsAreIntact();
        leavePlugin(call, slot, nullptr);
        if (glIsProgram(program) == GL_FALSE) {
            LOGE_EXTERNAL("Filter %s refused: initFilter deleted its program %u", path, program);
            info.program = 0;
        } else if (!sentinelsIntact) {
            LOGE_EXTERNAL("Filter %s refused: initFilter deleted shader names of the library", path);
            info.program = 0;
        } else if (error != GL_NO_ERROR) {
            LOGE_EXTERNAL("Filter %s : initFilter left GL error 0x%x", path, error);
        }
        if (mReportPluginStateChanges) {
            forEachAppStateDifference(world->entered, world->left, reportInitChange, const_cast<char*>(path));
        }
    }
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    // A refused program after its shaders: deleted by the plug-in, they are
    // only flagged while attached, and would go with the program.
    if (info.program == 0 && glIsProgram(program)) glDeleteProgram(program);
    return info.program != 0;
}

int loadExternalEffect(int32_t slot, const char* libraryName, const char* packageName) {
    if (!isPlainFileName(libraryName)) {
        LOGE_EXTERNAL("Filter %s refused: not a plain library file name", libraryName);
        return 0;
    }
    const bool preload = isPreloaded(libraryName, packageName);
    if (!nameSlot(slot, libraryName, packageName, preload)) {
        return 0;
    }
    ExternalShaderInfo& info = mExternalShaderInfo[slot];
    const char* path = info.libraryPath;
    learnNameAllocation();
    // Its constructors run inside dlopen, with the app's state.
    PluginCall call;
    enterPlugin(&call);
    char name[32];
    void* library = openTrustedLibrary(path, slotDescriptor, mNumExternalEffect, &info.libraryFd, name);
    const bool intact = leavePlugin(call, slot, "its constructors");
    mFilterLibHandle[slot] = library;
    if (library == nullptr || !intact) {
        return 0;
    }
    FilterObject* filter = createFilter(slot, library, name);
    if (filter == nullptr) {
        return 0;
    }
    GLuint program = glCreateProgram();
    if (program == 0) {
        LOGE_EXTERNAL("Could not create a new program");
        return 0;
    }
    GLuint fragmentShader = takeFragmentShader(slot, filter, path);
    if (fragmentShader == 0) {
        glDeleteProgram(program);
        return 0;
    }
    if (!linkAndInitFilter(slot, filter, program, fragmentShader, preload)) {
        return 0;
    }
    info.warm = false;
    return 1;
}

// --- Drawing

// A slot whose program is gone draws nothing from now on.
static void takeOutOfService(int32_t slot, const char* why) {
    ExternalShaderInfo& info = mExternalShaderInfo[slot];
    LOGE_EXTERNAL("Filter %s taken out of service: %s", info.libraryPath != nullptr ? info.libraryPath : "", why);
    if (glIsProgram(info.program)) glDeleteProgram(info.program);
    info.program = 0;
}

// What would break the library's own draw, whatever prepareFilterDraw left:
// a vertex array object or buffers bound, attribute arrays enabled that the
// draw does not feed, another program. The rest is the plug-in's to set.
static void clearForTheDraw(const ExternalShaderInfo& info, int attributes) {
    setAsideArrayBindings();
    for (int i = 0; i < attributes; ++i) {
        if (i != info.positionLocation && i != info.texcoordLocation) glDisableVertexAttribArray(GLuint(i));
    }
    glUseProgram(info.program);
}

int drawExternalEffect(int32_t slot, GLuint texture, const float* matrix, const float* vertices,
                       const float* texCoords, float /*extra*/, int width, int height) {
    if (mExternalShaderInfo == nullptr) {
        LOGE_EXTERNAL("drawExternalEffects failed : already deinitialized");
        return 0;
    }
    if (!mayDrawWithNames(&mExternalContext, TAG_EXTERNAL, PLUGIN_FAMILY)) {
        return 0;
    }
    ExternalShaderInfo& info = mExternalShaderInfo[slot];
    FilterObject* filter = mFilterObjHandle[slot];
    if (filter == nullptr) {
        LOGE_EXTERNAL("drawExternalEffects failed : thumbnailWrapper[%d] = %p", slot, static_cast<void*>(filter));
        return 0;
    }
    // A load that did not finish (no program, initFilter never called) has
    // nothing to draw: calling the filter or drawing with program 0 would
    // leave an error in the app's queue every frame.
    if (info.program == 0) {
        return 0;
    }
    if (glIsProgram(info.program) == GL_FALSE) {
        takeOutOfService(slot, "its program is gone");
        return 0;
    }
    PluginCall call;
    enterPlugin(&call);
    applyAppStateChanges(info.world->left, info.world->entered, info.world->changes);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUseProgram(info.program);
    filter->prepareFilterDraw(filter, width, height, 0);
    restoreCurrentEgl(call.egl);  // the draw is the app's frame, in the app's context
    if (!sentinelsAreIntact()) {
        leavePlugin(call, slot, nullptr);
        takeOutOfService(slot, "its prepareFilterDraw deleted shader names of the library");
        return 0;
    }
    if (texture != 0 && glIsTexture(texture) == GL_FALSE) {
        leavePlugin(call, slot, nullptr);
        takeOutOfService(slot, "its prepareFilterDraw deleted the camera texture");
        return 0;
    }
    clearForTheDraw(info, call.app.attributeCount);
    glUniformMatrix4fv(info.mvpMatrixLocation, 1, GL_FALSE, matrix);
    drawQuad(info.positionLocation, info.texcoordLocation, vertices, texCoords);
    leavePlugin(call, slot, nullptr);
    glActiveTexture(GL_TEXTURE0);  // as every draw leaves it: the camera image on unit 0
    glBindTexture(GL_TEXTURE_2D, texture);
    info.warm = true;
    return 0;
}

bool externalNamesAreLost() {
    return holdsStaleNames(mExternalContext);
}

bool externalEffectIsComplete(int32_t slot) {
    return mExternalShaderInfo != nullptr && mExternalShaderInfo[slot].program != 0 &&
           mFilterObjHandle[slot] != nullptr && !holdsStaleNames(mExternalContext);
}

void warmExternalEffect(int32_t slot, GLuint texture, const float* matrix, const float* vertices,
                        const float* texCoords) {
    ExternalShaderInfo& info = mExternalShaderInfo[slot];
    info.warm = true;  // once, drawn or not
    // In the plug-in's own world, as its frames begin: the textures it bound
    // and the sampler units it set in initFilter are what the driver then
    // compiles for. The plug-in is not called; the app's state comes back whole.
    AppState app;
    saveAppState(&app, APP_STATE_ALL, APP_STATE_MAX_TEXTURE_UNITS, APP_STATE_MAX_ATTRIBUTES);
    applyAppStateChanges(info.world->left, info.world->entered, info.world->changes);
    glEnable(GL_SCISSOR_TEST);  // the warm-up's empty box, whatever its world sets
    glScissor(0, 0, 0, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUseProgram(info.program);
    // Its samplers are the plug-in's to set in its own frames: as they stand
    // now (a 2D and a cube sampler both on unit 0, say) the draw may fail,
    // and its error would land in the app's queue. Such a program is
    // compiled at its first frame instead.
    // Nor where its world binds a framebuffer of its own that cannot be drawn into.
    GLint valid = GL_FALSE;
    glValidateProgram(info.program);
    glGetProgramiv(info.program, GL_VALIDATE_STATUS, &valid);
    if (valid == GL_TRUE && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glUniformMatrix4fv(info.mvpMatrixLocation, 1, GL_FALSE, matrix);
        drawQuad(info.positionLocation, info.texcoordLocation, vertices, texCoords);
    }
    restoreAppState(app);
}

void inExternalEffectWorld(int32_t slot, void (*visit)(void*), void* context) {
    AppState app;
    saveAppState(&app, APP_STATE_ALL, APP_STATE_MAX_TEXTURE_UNITS, APP_STATE_MAX_ATTRIBUTES);
    const PluginWorld& world = *mExternalShaderInfo[slot].world;
    applyAppStateChanges(world.left, world.entered, world.changes);
    visit(context);
    restoreAppState(app);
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
    releaseOwner(&mExternalContext);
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
