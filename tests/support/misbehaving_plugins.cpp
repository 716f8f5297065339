/*
 * Builds faulty plug-in files on disk from a table of cases, each with the log text it must
 * provoke. A case is either a plug-in built with the fault in it, copied as it is, or a file made
 * by a small function, often duotone.so with a few bytes of its ELF header overwritten.
 * makeMisbehavingPlugin() clears the path, then takes one of the two ways. The built plug-ins must
 * already be in TAV_PLUGIN_DIR.
 */
#include "tests/support/misbehaving_plugins.h"

#include <elf.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0755) {
    // Removing the old file first gives the path a new inode: a link or fifo left there is not
    // written through, and a process that still maps the old file keeps its old contents.
    unlink(path.c_str());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    // The stream creates the file without execute permission and subject to the umask, so the
    // exact mode is set once the file is closed. 0757 in particular needs this, as a usual umask
    // would strip the write bit for others.
    chmod(path.c_str(), mode);
}

// duotone.so with bytes changed, as a download gone wrong or built for another target.
std::string duotoneWith(size_t offset, const std::string& bytes) {
    std::string file = readFile(builtPlugin("duotone"));
    // Overwrites as many bytes as it is given, so the file keeps its length and later offsets stay
    // true. An offset past the end throws std::out_of_range, which is what happens when duotone.so
    // was not built and reads as empty.
    file.replace(offset, bytes.size(), bytes);
    return file;
}

// In each row exactly one of the fixture and the function is null. The three flags at the end are
// loads, staysMapped and installedFileOnly, in that order.
const std::vector<MisbehavingPlugin> PLUGINS = {
    // Entries the library would call through a null word.
    {"EmptyGetFilterName", "probe_empty_entry_2", nullptr, "refused: its FilterObject has no getFilterName (word 2)", false, false, false},
    {"EmptyInitFilter", "probe_empty_entry_5", nullptr, "refused: its FilterObject has no initFilter (word 5)", false, false, false},
    {"EmptyGetFragmentShader", "probe_empty_entry_6", nullptr,
     "refused: its FilterObject has no getFragmentShader (word 6)", false, false, false},
    {"EmptyPrepareFilterDraw", "probe_empty_entry_7", nullptr,
     "refused: its FilterObject has no prepareFilterDraw (word 7)", false, false, false},
    {"EmptyGetFilterTextures", "probe_empty_entry_13", nullptr,
     "refused: its FilterObject has no getFilterTextures (word 13)", false, false, false},
    // Broken downloads and files that are no plug-in for this machine.
    {"Truncated", nullptr,
     [](const std::string& path) { writeFile(path, readFile(builtPlugin("duotone")).substr(0, 3000)); },
     "refused: truncated: a loadable segment ends past the end of the file", false, false, false},
    {"ProgramHeadersPastTheEnd", nullptr,
     [](const std::string& path) {
         // The plug-ins are built for the same target as the test, so the size of a pointer here
         // tells which ELF header layout the file has, and with it where the field lies and how
         // wide it is.
         const size_t at = sizeof(void*) == 8 ? offsetof(Elf64_Ehdr, e_phoff) : offsetof(Elf32_Ehdr, e_phoff);
         // Filling the field with 0x7f bytes gives an offset far past the end of the file, while
         // the magic, class and machine before it stay valid, so the earlier checks pass.
         writeFile(path, duotoneWith(at, std::string(sizeof(void*), '\x7f')));
     },
     "refused: truncated: its program headers cannot be read", false, false, false},
    {"HeaderOnly", nullptr,
     [](const std::string& path) { writeFile(path, readFile(builtPlugin("duotone")).substr(0, 40)); },
     "refused: not an ELF file", false, false, false},
    {"Empty", nullptr, [](const std::string& path) { writeFile(path, ""); }, "refused: not an ELF file", false, false, false},
    {"ShellScript", nullptr, [](const std::string& path) { writeFile(path, "#!/bin/sh\necho hello\n"); },
     "refused: not an ELF file", false, false, false},
    {"OtherMachine", nullptr,
     [](const std::string& path) {
#if defined(__x86_64__)
         const char machine[2] = {char(EM_AARCH64), 0};
#else
         const char machine[2] = {char(EM_X86_64), 0};
#endif
         // The machine field starts at byte 18 in both ELF classes: 16 bytes of identification,
         // then 2 of file type. The length is passed because the second byte is zero, which would
         // end a C string early.
         writeFile(path, duotoneWith(18, std::string(machine, 2)));
     },
     "refused: built for another machine", false, false, false},
    {"OtherClass", nullptr,
     [](const std::string& path) {
         // Writes the class this process does not have: a 64-bit process gets a file marked
         // 32-bit, and the other way round.
         writeFile(path, duotoneWith(EI_CLASS, std::string(1, char(sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64))));
     },
     sizeof(void*) == 8 ? "refused: a 32-bit library, this process is 64-bit"
                        : "refused: a 64-bit library, this process is 32-bit", false, false, false},
    {"Executable", nullptr,
     [](const std::string& path) { writeFile(path, duotoneWith(16, std::string("\x02\x00", 2))); },
     "refused: not a shared library", false, false, false},
    // Files that must not be opened or trusted.
    {"Fifo", nullptr,
     [](const std::string& path) {
         // mkfifo() fails when the name is already taken.
         unlink(path.c_str());
         mkfifo(path.c_str(), 0755);
     },
     "refused: not a regular file", false, false, true},
    {"Directory", nullptr, [](const std::string& path) { mkdir(path.c_str(), 0755); }, "refused: not a regular file",
     false, false, true},
    {"SymbolicLink", nullptr,
     [](const std::string& path) {
         // The target is a sound plug-in, so the link itself is the one reason to refuse. It stays
         // beside the path as ".real"; a later run replaces it through writeFile().
         std::string target = path + ".real";
         writeFile(target, readFile(builtPlugin("probe")));
         if (symlink(target.c_str(), path.c_str()) != 0) abort();
     },
     "refused: it is a symbolic link", false, false, true},
    {"WorldWritable", nullptr,
     [](const std::string& path) { writeFile(path, readFile(builtPlugin("probe")), 0757); },
     "refused: writable by others", false, false, true},
    // What a plug-in hands back.
    {"BogusShaderName", "probe_bogus_shader", nullptr,
     "refused: getFragmentShader gave 123456, not a compiled fragment shader", false, false, false},
    {"VertexShaderInstead", "probe_vertex_shader", nullptr, "not a compiled fragment shader", false, false, false},
    {"ShaderDoesNotLink", "probe_bad_shader", nullptr, "GL Error: Program failed to link: ", false, false, false},
    {"NoCreate", "probe_no_create", nullptr, "dlsym is fail with ", false, false, false},
    {"CreateReturnsNull", "probe_null_create", nullptr, "Create returned no filter object", false, false, false},
    {"ManyTextures", "probe_many_textures", nullptr,
     "releaseExternalEffect failed : slot 0 reports 100000 textures, more than 4096; none deleted", true, false, false},
    {"IntMaxTextures", "probe_int_max_textures", nullptr,
     "releaseExternalEffect failed : slot 0 reports 2147483647 textures, more than 4096; none deleted", true, false, false},
    {"NoDestroy", "probe_no_destroy", nullptr, "releaseExternalEffect failed : no Destroy in slot 0", true, false, false},
    // Libraries glibc cannot unload.
    {"NoDelete", "probe_nodelete", nullptr, "cannot be unloaded (STB_GNU_UNIQUE symbol or -z nodelete)", true,
     true, false},
    {"UniqueSymbol", "unique_symbol", nullptr, "cannot be unloaded (STB_GNU_UNIQUE symbol or -z nodelete)", true,
     true, false},
};

}  // namespace

std::string builtPlugin(const std::string& name) {
    return std::string(TAV_PLUGIN_DIR) + "/" + name + ".so";
}

void makeMisbehavingPlugin(const MisbehavingPlugin& plugin, const std::string& path) {
    // unlink() cannot remove a directory, such as the one the Directory case leaves, so rmdir()
    // follows when it fails. With nothing at the path both fail without harm.
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());  // whatever an earlier run left there
    if (plugin.fixture != nullptr) {
        writeFile(path, readFile(builtPlugin(plugin.fixture)));
    } else {
        plugin.make(path);
    }
}

// The table is filled while this file's statics are initialised, so it must not be read from
// another file's static initialiser. The reference stays valid for the rest of the run.
const std::vector<MisbehavingPlugin>& misbehavingPlugins() {
    return PLUGINS;
}
