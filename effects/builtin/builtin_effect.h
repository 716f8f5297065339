// External slots served by built-in filters: eight known filter library
// names drawn by the library itself through one shared program.
#pragma once

#include <GLES2/gl2.h>
#include <stdint.h>

#include <string>
#include <unordered_map>

#include "effects/builtin/builtin_tables.h"

struct BuiltInShaderInfo {
    GLuint texture;    // the slot's 256 x 1 colour table; 0: none
    int32_t tableRow;  // row of RGBTABLE_EFFECT and OPTIONTABLE_EFFECT
    // Uniform values derived once from the row's options.
    float bw;          // u_bw: 1 draws the table colour's grey
    float saturate;    // u_saturate: negative raises saturation
    float fade;        // u_fade: toward white
    float level;       // u_level: share of the table colour
};

// The library file names of the eight filters, by table row, and the
// package the camera app names with them (the library does not read it).
extern const char* const BUILTIN_FILTER_NAMES[BUILTIN_TABLE_ROWS];
constexpr char BUILTIN_FILTER_PACKAGE[] = "com.kelvora.android.provider.filterprovider";

extern std::unordered_map<std::string, int32_t> mInternalFilterDataMap;  // library name -> table row
extern int32_t mNumBuiltInExternalEffect;
extern BuiltInShaderInfo* mBuiltInExternalShaderInfo;  // N records
extern GLuint mProgram;                                // the shared built-in program
extern bool mProgramWarm;                              // mProgram drawn once (render/warm_up.h)

// True for the eight names the library draws itself, whether or not the
// registry is filled now: a plug-in file of such a name is never loaded.
bool isBuiltInFilterName(const char* libraryName);

int initializeBuiltInExternalEffect(int32_t count);
int isBuiltInExternalEffect(const char* libraryName);
int32_t getBuiltInEffectIndex(const char* libraryName, const char* packageName);
int loadBuiltInExternalEffect(int32_t slot, const char* libraryName, const char* packageName);
int loadBuiltInShader();
int drawBuiltInExternalEffect(int32_t slot, int texture, const float* matrix, const float* vertices,
                              const float* texCoords, float extra, int width, int height);
int releaseBuiltInExternalEffect();

// True when the program and tables are names of a share group that is not current.
bool builtInNamesAreLost();
// True when slot can be drawn now: its table made, the program built, both
// in the current context.
bool builtInEffectIsComplete(int32_t slot);
