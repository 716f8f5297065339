// External slots served by filter plug-ins: the per-slot arrays, loading,
// drawing and release.
#pragma once

#include <GLES2/gl2.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "effects/plugin/tav_filter_plugin.h"

struct ExternalShaderInfo {
    char* packageName;        // heap copy handed to the plug-in; null while empty
    GLuint program;           // 0: none
    GLint positionLocation;   // a_position
    GLint texcoordLocation;   // a_texcoord
    GLint mvpMatrixLocation;  // u_MVPMatrix
    int libraryFd;            // the checked library file, open while it is loaded; -1 none
    char* libraryPath;        // the file asked for, named in the log lines; null while empty
    bool warm;                // program drawn once (render/warm_up.h)
    struct PluginWorld* world;  // its own GL state and the texture names it made (see plugin_effect.cpp)
};

extern std::atomic<int32_t> mNumExternalEffect;  // N external slots; read by setCurrEffect on any thread
extern ExternalShaderInfo* mExternalShaderInfo;  // N records
extern void** mFilterLibHandle;                  // N dynamic-loader handles
extern FilterObject** mFilterObjHandle;          // N filter objects
extern char* mInitializeInfo;                    // "%p %p %p" of the three arrays
// Off; tavfx check-plugin turns it on: the state initFilter leaves set is
// named in a line, entry by entry.
extern bool mReportPluginStateChanges;

// Library file names of partner filters preinstalled with the camera.
extern const char mThirdPartyBuiltInData[8][100];

// Device directories, each ending in "/". Host builds lay the device tree
// under a root, TAV_DEVICE_ROOT unless setDeviceRoot gives another before
// the library starts; on a device the root is empty.
constexpr size_t DEVICE_DIRECTORY_SIZE = 4096;
extern char PRELOAD_LIBRARY_DIRECTORY[DEVICE_DIRECTORY_SIZE];
extern char DOWNLOAD_LIBRARY_DIRECTORY[DEVICE_DIRECTORY_SIZE];
extern char PRELOAD_TEXTURE_DIRECTORY[DEVICE_DIRECTORY_SIZE];
extern char DOWNLOAD_TEXTURE_DIRECTORY[DEVICE_DIRECTORY_SIZE];
// 0 when the root is too long for the directories, which then stay as they were.
int setDeviceRoot(const char* root);

// The directory a plug-in library of this name and package is loaded from:
// the preload directory for the system packages and the partner libraries,
// the download directory for everything else.
const char* pluginLibraryDirectory(const char* libraryName, const char* packageName);

int initializeExternalEffect(int32_t count);
int32_t getExternalEffectCount();
int loadExternalEffect(int32_t slot, const char* libraryName, const char* packageName);
int drawExternalEffect(int32_t slot, GLuint texture, const float* matrix, const float* vertices,
                       const float* texCoords, float extra, int width, int height);
int releaseExternalEffect();

// True when the slots hold names of a share group that is not current.
bool externalNamesAreLost();
// True when slot holds a loaded plug-in whose program was made in the
// current context.
bool externalEffectIsComplete(int32_t slot);
// Draws slot's program as a frame does but without calling the plug-in:
// uniform values do not change what the driver compiles.
// Calls visit(context) with slot's world in place (what initFilter left set,
// as its frames begin), then puts the app's state back. The plug-in is not
// called.
void inExternalEffectWorld(int32_t slot, void (*visit)(void*), void* context);
void warmExternalEffect(int32_t slot, GLuint texture, const float* matrix, const float* vertices,
                        const float* texCoords);
