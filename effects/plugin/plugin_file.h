// Whether a plug-in library file may be handed to the dynamic loader. Plug-ins
// arrive by download from other people: the checks refuse what would load
// the wrong code (a link, a file others can change), hang the GL thread (a
// FIFO) or kill the process (a truncated download, which dlopen maps past
// the end of the file). No GL here.
#pragma once

// A name from Java is joined to a directory: anything but a plain file name
// could reach any file on the device.
bool isPlainFileName(const char* name);

// Opens path for loading and checks it: not a symbolic link, a regular file,
// owned by root or by us, writable by no one else (group write only for our
// own group), a complete ELF shared object of our class, byte order and
// machine with every loadable segment inside the file. Returns the open
// descriptor (blocking, close-on-exec), or -1 with *reason saying why; then
// *missing tells that the file could not be opened at all (reason is the
// system's text).
int openPluginFile(const char* path, const char** reason, bool* missing);

// The ELF checks of openPluginFile on an open file of size bytes; null when
// the file passes, else why not.
const char* checkElfSharedObject(int fd, long long size);
