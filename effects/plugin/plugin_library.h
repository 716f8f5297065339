// The dynamic loader's side of plug-ins: a file that passes its checks is
// copied into a sealed private memory file, the copy's bytes are checked
// and the copy is loaded, and the descriptor it was loaded through is kept
// while the loader knows the library by it. No GL here.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The descriptor slot i's library was loaded through, or -1.
using SlotDescriptor = int (*)(int32_t slot);

// Opens the library file the way trusted plug-in loaders do (plugin_file.h):
// a file past PLUGIN_FILE_SIZE_LIMIT is refused before it is copied, and
// the ELF checks read the private copy, so nothing can be swapped in between
// or changed afterwards. A file that one of the slots (0 to slots-1) has
// loaded already is loaded again through that slot's descriptor.
//
// Libraries it needs through a run path entry of $ORIGIN (the plug-in's
// folder: glibc takes it for /proc/self/fd, where the copy is) are loaded
// first from beside the file, each through its own checked sealed copy and
// with local symbol scope, and must name themselves (DT_SONAME) as the
// plug-in names them. One that fails its checks refuses the plug-in with a
// line naming both; one that is not there is left to the loader, whose error
// then names it.
//
// *libraryFd is the descriptor to keep while the library is loaded (-1 when
// a slot's is reused); *name is what the loader calls the library, for its
// error texts. Logs and returns null on failure.
void* openTrustedLibrary(const char* path, SlotDescriptor descriptorOf, int32_t slots, int* libraryFd,
                         char (&name)[32]);

// Once no slot holds the library loaded through fd: closes fd and those of
// the libraries loaded from beside it, unless the loader could not unload
// one (a STB_GNU_UNIQUE symbol, -z nodelete). It then still knows that one
// by its descriptor's name, and the next file opened under that number
// would get the old library, so the descriptor stays open for good and the
// line says so.
void releaseLibraryDescriptor(int fd, const char* path);

// Logs a dynamic loader failure. The loader names the descriptor the library
// was opened through; the line names the file asked for.
void logLoaderFailure(const char* path, const char* what, const char* name);

// The name the private copy of path is made with: the path's last 200
// characters (memfd names may have 249; the end tells plug-ins apart).
const char* privateCopyName(const char* path);

// How /proc/self/maps shows a mapping of that copy: "/memfd:NAME (deleted)".
static const size_t PRIVATE_COPY_MAPPING_SIZE = 224;
void privateCopyMapping(const char* path, char (&mapping)[PRIVATE_COPY_MAPPING_SIZE]);
