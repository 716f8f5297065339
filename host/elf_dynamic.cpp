/*
 * Lists the libraries an ELF file needs and the dynamic symbols it leaves undefined, and picks out
 * the GL calls that no GLES library among them backs. readElfDynamic reads the whole file into
 * memory, checks its identification bytes and starts the 32- or 64-bit form of parse, which walks
 * the section table. The result is filled as parse goes, so after a failure it may hold part of
 * the lists. glFunctionsWithoutGles works on that result alone.
 */
#include "host/elf_dynamic.h"

#include "effects/plugin/plugin_file.h"

#include <ctype.h>
#include <elf.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// One body serves both ELF classes, as their structs share field names and differ in widths and
// order.
template <typename Header, typename Section, typename Symbol, typename Dynamic>
bool parse(const std::string& bytes, ElfDynamic* dynamic, std::string* error) {
    // Subtracts instead of adding, so that a huge offset or size cannot wrap round: in a 100-byte
    // file, offset 96 with size 8 fails because 8 > 100 - 96.
    auto fits = [&](uint64_t offset, uint64_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };
    if (!fits(0, sizeof(Header))) return *error = "cut short", false;
    Header header;
    // Copied out, because the buffer promises no alignment for the struct.
    memcpy(&header, bytes.data(), sizeof header);
    if (header.e_shentsize != sizeof(Section) || !fits(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Section))) {
        return *error = "no section table", false;
    }
    std::vector<Section> sections(header.e_shnum);
    if (header.e_shnum > 0) memcpy(sections.data(), bytes.data() + header.e_shoff, header.e_shnum * sizeof(Section));
    // A string of a string table section, or "" when out of bounds.
    auto text = [&](uint32_t table, uint64_t offset) -> std::string {
        // The table index comes from sh_link and may name a section the loop below has not checked
        // yet, so its bounds are tested here too.
        if (table >= sections.size() || !fits(sections[table].sh_offset, sections[table].sh_size) ||
            offset >= sections[table].sh_size) {
            return "";
        }
        const char* start = bytes.data() + sections[table].sh_offset + offset;
        // strnlen ends at the section's end when the last string has no NUL.
        return std::string(start, strnlen(start, size_t(sections[table].sh_size - offset)));
    };
    for (const Section& section : sections) {
        if (!fits(section.sh_offset, section.sh_size)) return *error = "a section lies outside the file", false;
        const char* data = bytes.data() + section.sh_offset;
        if (section.sh_type == SHT_DYNAMIC) {
            // A partial entry at the end is ignored: with 16-byte entries, a 40-byte section gives
            // those at 0 and 16.
            for (size_t at = 0; at + sizeof(Dynamic) <= section.sh_size; at += sizeof(Dynamic)) {
                Dynamic entry;
                memcpy(&entry, data + at, sizeof entry);
                if (entry.d_tag == DT_NULL) break;
                if (entry.d_tag == DT_NEEDED) dynamic->needed.push_back(text(section.sh_link, entry.d_un.d_val));
            }
        } else if (section.sh_type == SHT_DYNSYM) {
            // Starts at the second entry, since symbol 0 of an ELF table is reserved and empty.
            for (size_t at = sizeof(Symbol); at + sizeof(Symbol) <= section.sh_size; at += sizeof(Symbol)) {
                Symbol symbol;
                memcpy(&symbol, data + at, sizeof symbol);
                std::string name = text(section.sh_link, symbol.st_name);
                if (symbol.st_shndx == SHN_UNDEF && !name.empty()) dynamic->undefined.push_back(name);
            }
        }
    }
    return true;
}

}  // namespace

bool readElfDynamic(const std::string& path, ElfDynamic* dynamic, std::string* error) {
    // Any path a user names: a FIFO must not block, a huge file not be read.
    std::string bytes;
    struct stat info;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // fstat looks at the opened descriptor, so the type and size checked are those of the file
    // that is read.
    bool read = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= PLUGIN_FILE_SIZE_LIMIT;
    if (read) {
        bytes.resize(size_t(info.st_size));
        read = pread(fd, &bytes[0], bytes.size(), 0) == ssize_t(bytes.size());
    }
    if (fd >= 0) close(fd);
    if (!read) {
        *error = "cannot read " + path;
        return false;
    }
    const unsigned char* ident = reinterpret_cast<const unsigned char*>(bytes.data());
    // An empty file passes the read above and is turned away here by its size.
    if (bytes.size() < EI_NIDENT || memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) {
        *error = "not a little-endian ELF file";
        return false;
    }
    *dynamic = ElfDynamic{};
    return ident[EI_CLASS] == ELFCLASS64 ? parse<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>(bytes, dynamic, error)
                                         : parse<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>(bytes, dynamic, error);
}

std::vector<std::string> glFunctionsWithoutGles(const ElfDynamic& dynamic) {
    for (const std::string& library : dynamic.needed) {
        // The name is 12 characters long, so this compares a prefix and "libGLESv2.so.2" matches
        // too.
        if (library.compare(0, 12, "libGLESv2.so") == 0 || library.compare(0, 12, "libGLESv3.so") == 0) return {};
    }
    std::vector<std::string> functions;
    for (const std::string& name : dynamic.undefined) {
        // The capital after "gl" tells glClear from a name such as globalInit.
        if (name.size() > 2 && name.compare(0, 2, "gl") == 0 && isupper(static_cast<unsigned char>(name[2]))) {
            functions.push_back(name);
        }
    }
    std::sort(functions.begin(), functions.end());
    return functions;
}
