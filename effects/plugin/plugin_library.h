// The dynamic loader's side of plug-ins: a checked file is loaded from a
// private copy, and the descriptor it was loaded through is kept while the
// loader knows the library by it. No GL here.
#pragma once

#include <stdint.h>

// The descriptor slot i's library was loaded through, or -1.
using SlotDescriptor = int (*)(int32_t slot);

// Opens the library file the way trusted plug-in loaders do (plugin_file.h)
// and loads a private copy of what it checked, so nothing can be swapped in
// between or changed afterwards. A file that one of the slots (0 to slots-1)
// has loaded already is loaded again through that slot's descriptor.
// *libraryFd is the descriptor to keep while the library is loaded (-1 when
// a slot's is reused); *name is what the loader calls the library, for its
// error texts. Logs and returns null on failure.
void* openTrustedLibrary(const char* path, SlotDescriptor descriptorOf, int32_t slots, int* libraryFd,
                         char (&name)[32]);

// Once no slot holds the library loaded through fd: closes fd, unless the
// loader could not unload the library (a STB_GNU_UNIQUE symbol, -z
// nodelete). It then still knows the library by that descriptor's name, and
// the next file opened under that number would get the old library, so the
// descriptor stays open for good and the line says so.
void releaseLibraryDescriptor(int fd, const char* path);

// Logs a dynamic loader failure. The loader names the descriptor the library
// was opened through; the line names the file asked for.
void logLoaderFailure(const char* path, const char* what, const char* name);
