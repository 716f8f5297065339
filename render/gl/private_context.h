// EGL around plug-in code. A plug-in can make another context or surface
// current, or none: the app's are made current again after each call. And
// code that still holds names of a context that is gone (a plug-in's
// Destroy after a loss) runs in a context of the library's own that shares
// nothing, where those names reach no object of the app's.
#pragma once

#include <EGL/egl.h>

struct CurrentEgl {
    EGLDisplay display;
    EGLSurface draw, read;
    EGLContext context;
};
CurrentEgl currentEgl();
// Makes them current again where a call changed them.
void restoreCurrentEgl(const CurrentEgl& saved);

// Calls function(argument) with a private context current, then makes the
// caller's context and surfaces current again. Without a current display
// (no context at all) the names reach nothing anyway: it is called as it
// is. False, without calling it, when no private context can be made.
bool callInPrivateContext(void (*function)(void*), void* argument);
