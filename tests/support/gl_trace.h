// Records the GL calls that the library (and any plug-in) makes, keeps the
// live GL names per object kind, and injects failures, while every call still
// reaches Mesa. The test executable defines the GL entry points itself; the
// library's calls bind to those definitions first and are forwarded with
// dlsym(RTLD_NEXT).
#pragma once

#include <GLES2/gl2.h>

#include <set>
#include <string>
#include <vector>

namespace gltrace {

struct Call {
    const char* name;  // "glUseProgram"
    double args[4];    // integer, enum, float and pointer arguments in order
    GLuint names[16];  // names handed to glDelete*/created by glGen*
    int nameCount;
};

// Recording runs between start() and stop(); start() clears the record.
void start();
void stop();
// Also records every getter and setter the app state table uses (glGetFloatv,
// glBlendFuncSeparate, ...), for tests that count or check all of them.
void recordEveryCall(bool every);
const std::vector<Call>& calls();
std::vector<std::string> callNames();
int count(const std::string& name);
const Call* find(const std::string& name, int occurrence = 0);

enum class Fault { CreateShader, CreateProgram, CompileStatus, LinkStatus, COUNT };
// The n-th (from 0) occurrence of the operation from now on fails: create
// calls return 0, status queries report 0. One pending fault per kind.
void failAt(Fault fault, int occurrence);
void clearFaults();

// glGetError reports these first, in order (Mesa itself keeps one error only).
void queueErrors(const std::vector<GLenum>& errors);

// The source text of every shader handed to glShaderSource while recording,
// with its shader's type.
struct ShaderSource {
    GLenum type;
    std::string text;
};
const std::vector<ShaderSource>& shaderSources();

// Every name alive now, whoever created it.
std::set<GLuint> liveTextures();
std::set<GLuint> livePrograms();
std::set<GLuint> liveShaders();
std::set<GLuint> liveFramebuffers();
// The library's context sentinels among the live shaders (a shader whose
// text begins "// libtavcameraeffect names").
std::set<GLuint> liveSentinels();
// The empty programs the live sentinels are attached to.
std::set<GLuint> liveSentinelHolders();
// callNames() without the making, naming, checking and deleting of sentinels
// and of the programs that hold them (kept out of livePrograms() too).
std::vector<std::string> callNamesWithoutSentinels();
int countWithoutSentinels(const std::string& name);
// Names deleted that were never created here, or deleted twice, since the
// last clearForeignDeletes.
int foreignDeletes();
void clearForeignDeletes();

// Textures and programs deleted while recording that were not also created
// while recording: what the recorded stretch took away of what was there.
int deletesOfOlderNames();

// True while a call is inside a GL function (allocations there are Mesa's).
bool insideGl();

// Marks driver work outside the GL entry points (EGL context creation and
// destruction) as inside GL, for the allocation counts.
struct DriverWork {
    DriverWork();
    ~DriverWork();
};

}  // namespace gltrace
