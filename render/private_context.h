// A GL context of the library's own that shares nothing: code that still
// holds names of a context that is gone (a plug-in's Destroy after a loss)
// runs there, where those names reach no object of the app's.
#pragma once

// Calls function(argument) with a private context current, then makes the
// caller's context and surfaces current again. Without a current display
// (no context at all) the names reach nothing anyway: it is called as it
// is. False, without calling it, when no private context can be made.
bool callInPrivateContext(void (*function)(void*), void* argument);
