// Which EGL context the library's GL names belong to. A camera app usually
// loses its context on pause and makes a new one on resume, often without
// deinit; names of a context that is gone may name the app's new objects, so
// they never reach GL again: they are forgotten, not deleted.
#pragma once

// The context that one family of GL names (internal, plug-in, built-in) was
// made in.
struct GlContextOwner {
    void* context;      // EGLContext of the names; null while none are held
    bool lossReported;  // a skipped draw is logged once per lost context
};

// The context current on this thread; null when there is none.
void* currentGlContext();

// True when the owner holds names made in a context that is not current.
bool holdsStaleNames(const GlContextOwner& owner);

// Names made from now on belong to the current context.
void adoptCurrentContext(GlContextOwner* owner);

// The owner's names are being forgotten because their context is gone: logs
// one line under tag naming the family, and the owner holds nothing after.
void reportDroppedNames(GlContextOwner* owner, const char* tag, const char* family);

// Per frame: false when the family's names belong to another context, so the
// frame must not be drawn; logs that once per lost context.
bool mayDrawWithNames(GlContextOwner* owner, const char* tag, const char* family);

// True when the current context is OpenGL ES 3 or later (vertex array
// objects, unpack buffers). GL is asked once per context.
bool currentContextIsEs3();
