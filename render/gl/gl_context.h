// Which GL context the library's names belong to. A camera app usually loses
// its context on pause and makes a new one on resume, often without deinit,
// and records by drawing in a second context that shares the first's
// objects. Names belong to a share group, and a new context may get a dead
// one's EGLContext handle, so neither the handle nor the thread tells
// whether our names are alive here. Each family of names (internal, plug-in,
// built-in) keeps a sentinel: a shader object of its own holding a text no
// other object holds. Where that name still gives back that text, the
// family's names are alive; elsewhere they are forgotten, never passed to GL.
//
// The text names this process, this copy of the library (an app may load
// the JNI library and libtavcameraeffect_native, each with its own state)
// and a serial, so no copy ever takes another's sentinel for its own. A
// family builds nothing without its sentinel: names it could not tell apart
// from the app's after a loss would be deleted as its own.
//
// The sentinel stays attached to an empty program of the family (its
// holder), so glDeleteShader on it only flags it for deletion: a plug-in
// that deletes shader names it did not make cannot make the library take
// its live names for lost. sentinelsAreIntact() tells the fence that a
// plug-in did so, and the next build in that context makes a new sentinel.
// A plug-in that deletes program names (the holder, our programs) is beyond
// this: our programs are gone then too.
#pragma once

#include <GLES2/gl2.h>

struct GlContextOwner {
    GLuint sentinel;     // the family's sentinel shader; 0 while it holds no names
    GLuint holder;       // the program the sentinel is attached to
    unsigned serial;     // the number in the sentinel's text, unique in this copy
    bool deletionSeen;   // the sentinel was flagged for deletion by someone else
    bool lossReported;   // a skipped draw is logged once until a frame draws again
};

// True when the owner holds names made in a share group that is not the
// current context's (or when no context is current).
bool holdsStaleNames(const GlContextOwner& owner);

// Names made from now on belong to the current context's share group: a
// sentinel is made there unless the owner's is alive there already (one
// flagged for deletion is replaced). False, with one line under tag naming
// the family, when no sentinel can be made: the family must build nothing.
bool adoptCurrentContext(GlContextOwner* owner, const char* tag, const char* family);

// The family is released in the current context: its sentinel is deleted
// when it is alive here, and the owner holds nothing after.
void releaseOwner(GlContextOwner* owner);

// The owner's names are being forgotten because their context is gone: logs
// one line under tag naming the family, and the owner holds nothing after.
void reportDroppedNames(GlContextOwner* owner, const char* tag, const char* family);

// Per frame: false when the family's names belong to another share group, so
// the frame must not be drawn; logs that once until a frame may draw again.
bool mayDrawWithNames(GlContextOwner* owner, const char* tag, const char* family);

// After each call into a plug-in: false when some family's sentinel, alive
// in the current context, was flagged for deletion since the last check
// (the plug-in deleted shader names it did not make). Each deletion is
// reported once; the families keep drawing. One or two queries per family.
// The app is trusted not to delete our names between calls.
bool sentinelsAreIntact();

// True when a GL context is current on this thread.
bool contextIsCurrent();

// A number for the current context, the same for as long as it stays the
// context current on this thread, 0 without one: what per-context
// constants are kept under, read once per context instead of per frame.
unsigned currentContextSerial();

// Within one frame only the library changes the context current on this
// thread: around plug-in code, which then calls currentContextMayHaveChanged.
// So while a frame holds it, the serial is asked of EGL once, not at every
// save and restore of the app's state: through the EGL dispatch library
// each query costs up to a microsecond.
struct ContextSerialHold {
    ContextSerialHold();
    ~ContextSerialHold();
    ContextSerialHold(const ContextSerialHold&) = delete;
    ContextSerialHold& operator=(const ContextSerialHold&) = delete;
};
void currentContextMayHaveChanged();

// True when the current context is OpenGL ES 3 or later (vertex array
// objects, unpack buffers).
bool currentContextIsEs3();
