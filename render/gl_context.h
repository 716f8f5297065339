// Which GL context the library's names belong to. A camera app usually loses
// its context on pause and makes a new one on resume, often without deinit,
// and records by drawing in a second context that shares the first's
// objects. Names belong to a share group, and a new context may get a dead
// one's EGLContext handle, so neither the handle nor the thread tells
// whether our names are alive here. Each family of names (internal, plug-in,
// built-in) keeps a sentinel: a shader object of its own holding a text no
// other object holds. Where that name still gives back that text, the
// family's names are alive; elsewhere they are forgotten, never passed to GL.
#pragma once

#include <GLES2/gl2.h>

struct GlContextOwner {
    GLuint sentinel;     // the family's sentinel shader; 0 while it holds no names
    unsigned serial;     // the number in the sentinel's text, unique in this process
    bool lossReported;   // a skipped draw is logged once until a frame draws again
};

// True when the owner holds names made in a share group that is not the
// current context's (or when no context is current).
bool holdsStaleNames(const GlContextOwner& owner);

// Names made from now on belong to the current context's share group: a
// sentinel is made there unless the owner's is alive there already.
void adoptCurrentContext(GlContextOwner* owner);

// The family is released in the current context: its sentinel is deleted
// when it is alive here, and the owner holds nothing after.
void releaseOwner(GlContextOwner* owner);

// The owner's names are being forgotten because their context is gone: logs
// one line under tag naming the family, and the owner holds nothing after.
void reportDroppedNames(GlContextOwner* owner, const char* tag, const char* family);

// Per frame: false when the family's names belong to another share group, so
// the frame must not be drawn; logs that once until a frame may draw again.
bool mayDrawWithNames(GlContextOwner* owner, const char* tag, const char* family);

// True when a GL context is current on this thread.
bool contextIsCurrent();

// True when the current context is OpenGL ES 3 or later (vertex array
// objects, unpack buffers).
bool currentContextIsEs3();
