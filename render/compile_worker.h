// The driver compiles a program for the target and textures of its first
// draw, tens of milliseconds each on a first launch. Its shader cache (Mesa's
// disk cache, Android's blob cache) is keyed by the shader texts and that
// draw state, not by GL object. So a thread of the library's own compiles
// copies of the library's programs from the same texts and draws each once
// into a small target of the app's surface's format, with textures like the
// ones the frame binds; the preview's first draw of each then loads from the
// cache.
//
// Its context shares nothing with the app's: the cache does not need it, and
// a context that cannot reach the app's objects cannot race on them, nor on
// the state of a program the GL thread uses. The GL thread never waits for
// it: a frame whose program it has not reached yet compiles it, as without it.
//
// The job list (shader texts, a plug-in's sampler units and textures) is
// filled on the GL thread at set-up: at init, when a slot is filled and when
// an overlay builds its program. The first frame after init that draws
// describes the camera texture (a few queries, no allocation); the worker
// makes its context and draws only after it, and lets the context go when
// its list is done.
#pragma once

#include <GLES2/gl2.h>
#include <stdint.h>

extern bool mCompileWorkerEnabled;  // true; off only to measure or test the frames' own warm-up

// Stops a running worker, then starts one for the current context with the
// internal programs as jobs. Where it cannot run (the cache off, no config
// for the app's surface that gives a pbuffer or surfaceless context) it logs
// why and the frames keep warming programs themselves.
void startCompileWorker();

// A uniform value the frame uploads: a driver may compile a program for the
// values its branches test.
struct UniformValue {
    const char* name;
    float value;
};

// Adds program's shader texts as the job of effect id (the GL thread, at
// set-up), with the values the frame uploads. For a plug-in's program
// (pluginSlot >= 0) its sampler units and the textures bound there are read
// in its world. Texts and values already queued are not queued again.
void queueCompileJob(int32_t id, GLuint program, int32_t pluginSlot = -1, const UniformValue* floats = nullptr,
                     int floatCount = 0);

// An overlay of addTexture's type was handed in at this size: the worker's
// stand-in for it takes the same size class.
void describeOverlay(int type, int width, int height);

// Stops the worker and waits for it; its context and surface are destroyed.
// Also run when the thread that started it ends, and at process exit.
void stopCompileWorker();

// The first frame's camera texture, for the worker's textures like it. One
// atomic load on every later frame.
void describeCameraTexture(int texture);

// True while a worker compiles for this context, so that frames need not.
bool compileWorkerCovers();

// Programs the worker drew since it started (for tests and benchmarks).
int compileWorkerDoneCount();
// True once the worker has drawn every job queued so far and let its context
// go, or was stopped.
bool compileWorkerIsIdle();
