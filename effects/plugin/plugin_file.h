// Whether a plug-in library file may be handed to the dynamic loader. Plug-ins
// arrive by download from other people: the checks refuse what would load
// the wrong code (a link, a file others can change), hang the GL thread (a
// FIFO), kill the process (a truncated download, which dlopen maps past the
// end of the file) or fill the memory (a huge or sparse file). The file is
// checked for what it is; its bytes are checked in the private copy that is
// loaded (plugin_library.h), never in the file, which may change meanwhile.
// No GL here.
#pragma once

#include <stddef.h>

// No plug-in is this large (ours are tens of KiB): a file past it is refused
// before a byte is copied.
static const long long PLUGIN_FILE_SIZE_LIMIT = 256LL << 20;  // 256 MiB

// A name from Java is joined to a directory: anything but a plain file name
// could reach any file on the device.
bool isPlainFileName(const char* name);

// Opens path for loading and checks the file: not a symbolic link, a regular
// file, owned by root or by us, writable by no one else (group write only for
// our own group). Returns the open descriptor (blocking, close-on-exec) and
// its size in *size, or -1 with *reason saying why; then *missing tells that
// the file could not be opened at all (reason is the system's text).
int openPluginFile(const char* path, const char** reason, bool* missing, long long* size);

// Whether the bytes of an open file of size bytes are a complete ELF shared
// object of our class, byte order and machine, with every loadable segment
// inside the file: null when they are, else why not.
const char* checkElfSharedObject(int fd, long long size);

// Calls visit with each DT_NEEDED name of a checked shared object, in order,
// and its run path (DT_RUNPATH, else DT_RPATH; "" when none), read through
// its program headers as the loader reads them. A visit that returns false
// ends the walk. False when the dynamic section cannot be read (none at all
// is an object that needs nothing).
using NeededLibraryVisit = bool (*)(const char* name, const char* runPath, void* context);
bool forEachNeededLibrary(int fd, long long size, NeededLibraryVisit visit, void* context);
