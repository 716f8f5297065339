/*
 * Judges a plug-in file through one open descriptor and reads from its ELF tables which libraries
 * it needs. The work falls into two stages: openPluginFile checks what kind of file it is and who
 * may change it, then checkElfSharedObject checks the bytes. forEachNeededLibrary repeats that
 * byte check itself before it walks the dynamic section, so its offsets rest on segments known to
 * lie inside the file. Reads of the contents name their own offset and share no file position, and
 * nothing is kept between calls.
 */
#include "effects/plugin/plugin_file.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The machine this library runs on: a plug-in built for another cannot load.
#if defined(__x86_64__)
#define TAV_ELF_MACHINE EM_X86_64
#elif defined(__aarch64__)
#define TAV_ELF_MACHINE EM_AARCH64
#elif defined(__arm__)
#define TAV_ELF_MACHINE EM_ARM
#elif defined(__i386__)
#define TAV_ELF_MACHINE EM_386
#elif defined(__riscv)
#define TAV_ELF_MACHINE EM_RISCV
#else
#error "unknown machine: add its ELF e_machine value"
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TAV_ELF_DATA ELFDATA2LSB
#else
#define TAV_ELF_DATA ELFDATA2MSB
#endif

#define TAV_ELF_CLASS (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)

bool isPlainFileName(const char* name) {
    // name must not be null. An empty name, "." or ".." would join to a directory; "../libx.so"
    // fails on its slash.
    return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && strchr(name, '/') == nullptr;
}

static bool readAt(int fd, void* buffer, size_t length, long long offset) {
    // A short read counts as a failure, so callers never use a half-filled structure.
    return pread(fd, buffer, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
}

const char* checkElfSharedObject(int fd, long long size) {
    ElfW(Ehdr) header;
    if (size < static_cast<long long>(sizeof header) || !readAt(fd, &header, sizeof header, 0) ||
        memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return "not an ELF file";
    }
    // e_ident has the same layout in both classes, so this can be tested before the fields whose
    // width depends on the class.
    if (header.e_ident[EI_CLASS] != TAV_ELF_CLASS) {
        return sizeof(void*) == 8 ? "a 32-bit library, this process is 64-bit"
                                  : "a 64-bit library, this process is 32-bit";
    }
    if (header.e_ident[EI_DATA] != TAV_ELF_DATA || header.e_machine != TAV_ELF_MACHINE) {
        return "built for another machine";
    }
    if (header.e_type != ET_DYN) {
        return "not a shared library";
    }
    // The table is read in steps of sizeof(Phdr), which is right only if the file uses that entry
    // size.
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0) {
        return "no valid program headers";
    }
    // A table past the end of the file shows as a header that cannot be read.
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        if (!readAt(fd, &segment, sizeof segment, static_cast<long long>(header.e_phoff) + i * sizeof segment)) {
            return "truncated: its program headers cannot be read";
        }
        // Subtracting from size avoids an overflowing sum of offset and length. With size 1000 and
        // offset 900, a p_filesz of 200 exceeds the 100 bytes left and is refused.
        if (segment.p_type == PT_LOAD && (segment.p_offset > static_cast<unsigned long long>(size) ||
                                          segment.p_filesz > static_cast<unsigned long long>(size) - segment.p_offset)) {
            return "truncated: a loadable segment ends past the end of the file";
        }
    }
    return nullptr;
}

int openPluginFile(const char* path, const char** reason, bool* missing, long long* size) {
    *missing = false;
    // Non-blocking: opening a FIFO for reading would wait for a writer forever.
    int fd = openat(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // O_NOFOLLOW makes a link as the last path component fail with ELOOP, which is a refusal;
    // other errors, a denied permission among them, count as missing.
    if (fd < 0) {
        *missing = errno != ELOOP;
        *reason = errno == ELOOP ? "it is a symbolic link" : strerror(errno);
        return -1;
    }
    struct stat info;
    const char* refusal = nullptr;
    // Asked of the descriptor, not the path, so the answers concern the very file that was opened.
    if (fstat(fd, &info) != 0) {
        refusal = strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        refusal = "not a regular file";
    } else if (info.st_uid != 0 && info.st_uid != geteuid()) {
        refusal = "owned by another user";
    } else if ((info.st_mode & S_IWOTH) != 0) {
        refusal = "writable by others";
    } else if ((info.st_mode & S_IWGRP) != 0 && info.st_gid != getegid()) {
        // An app's private files are 0660 with the app's own group.
        refusal = "writable by another group";
    } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        refusal = strerror(errno);
    }
    if (refusal != nullptr) {
        close(fd);
        *reason = refusal;
        return -1;
    }
    *size = static_cast<long long>(info.st_size);
    return fd;
}

// --- The dynamic section, as the loader finds it

// The file offset of a virtual address inside a loadable segment, or -1.
static long long fileOffsetOf(int fd, const ElfW(Ehdr)& header, unsigned long long address) {
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        if (!readAt(fd, &segment, sizeof segment, static_cast<long long>(header.e_phoff) + i * sizeof segment)) {
            return -1;
        }
        // The lower bound comes first so the subtraction cannot wrap. With p_vaddr 0x2000,
        // p_offset 0x1000 and p_filesz 0x500, address 0x2100 gives 0x1100. The limit is p_filesz,
        // not p_memsz: memory past it has no bytes in the file.
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz) {
            return static_cast<long long>(address - segment.p_vaddr + segment.p_offset);
        }
    }
    return -1;
}

// A NUL-terminated string of the string table, whole, or false.
static bool readString(int fd, long long table, unsigned long long tableSize, unsigned long long offset,
                       char* text, size_t textSize) {
    if (offset >= tableSize) {
        return false;
    }
    // Never reads past the table: at offset 90 of a 100-byte table at most 10 bytes are taken, so
    // the terminator must be among them.
    const size_t length = static_cast<size_t>(tableSize - offset < textSize ? tableSize - offset : textSize);
    const ssize_t got = pread(fd, text, length, static_cast<off_t>(table + static_cast<long long>(offset)));
    // A string too long for the buffer fails as well, instead of being cut to another name.
    return got > 0 && memchr(text, '\0', static_cast<size_t>(got)) != nullptr;
}

bool forEachNeededLibrary(int fd, long long size, NeededLibraryVisit visit, void* context) {
    ElfW(Ehdr) header;
    if (checkElfSharedObject(fd, size) != nullptr || !readAt(fd, &header, sizeof header, 0)) {
        return false;
    }
    ElfW(Phdr) dynamic = {};
    // The zeroed p_type is PT_NULL, so the loop starts, and it ends with dynamic holding the first
    // PT_DYNAMIC header.
    for (unsigned i = 0; i < header.e_phnum && dynamic.p_type != PT_DYNAMIC; ++i) {
        if (!readAt(fd, &dynamic, sizeof dynamic, static_cast<long long>(header.e_phoff) + i * sizeof dynamic)) {
            return false;
        }
    }
    if (dynamic.p_type != PT_DYNAMIC) {
        return true;
    }
    if (dynamic.p_offset > static_cast<unsigned long long>(size) ||
        dynamic.p_filesz > static_cast<unsigned long long>(size) - dynamic.p_offset) {
        return false;
    }
    const size_t entries = static_cast<size_t>(dynamic.p_filesz / sizeof(ElfW(Dyn)));
    unsigned long long tableAddress = 0, tableSize = 0, runPath = 0, rPath = 0;
    bool haveTable = false, haveRunPath = false, haveRPath = false;
    // The first pass only collects: DT_NEEDED entries hold string table offsets, and the table's
    // own entry may come after them.
    for (size_t i = 0; i < entries; ++i) {
        ElfW(Dyn) entry;
        if (!readAt(fd, &entry, sizeof entry, static_cast<long long>(dynamic.p_offset + i * sizeof entry))) return false;
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_STRTAB) tableAddress = entry.d_un.d_ptr, haveTable = true;
        if (entry.d_tag == DT_STRSZ) tableSize = entry.d_un.d_val;
        if (entry.d_tag == DT_RUNPATH) runPath = entry.d_un.d_val, haveRunPath = true;
        if (entry.d_tag == DT_RPATH) rPath = entry.d_un.d_val, haveRPath = true;
    }
    // DT_STRTAB holds a virtual address, not a file offset. Without that entry the walk fails,
    // even if no library is needed.
    const long long table = haveTable ? fileOffsetOf(fd, header, tableAddress) : -1;
    if (table < 0 || tableSize > static_cast<unsigned long long>(size - table)) {
        return false;
    }
    // The loader ignores DT_RPATH where DT_RUNPATH is there.
    char path[4096] = "";
    if ((haveRunPath || haveRPath) &&
        !readString(fd, table, tableSize, haveRunPath ? runPath : rPath, path, sizeof path)) {
        return false;
    }
    for (size_t i = 0; i < entries; ++i) {
        ElfW(Dyn) entry;
        if (!readAt(fd, &entry, sizeof entry, static_cast<long long>(dynamic.p_offset + i * sizeof entry))) return false;
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag != DT_NEEDED) continue;
        char name[256];
        if (!readString(fd, table, tableSize, entry.d_un.d_val, name, sizeof name)) return false;
        // Stopping early still returns true, so a visitor that refuses a library must record that
        // in context.
        if (!visit(name, path, context)) break;
    }
    return true;
}
