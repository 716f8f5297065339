// What a shared library asks of the dynamic loader, read from its ELF file.
#pragma once

#include <string>
#include <vector>

struct ElfDynamic {
    std::vector<std::string> needed;     // DT_NEEDED, in order
    std::vector<std::string> undefined;  // dynamic symbols it uses and does not define
};

// Reads a 32- or 64-bit ELF file of the machine's byte order; false with a
// reason when it is not one or is cut short.
bool readElfDynamic(const std::string& path, ElfDynamic* dynamic, std::string* error);

// The gl functions, sorted, that a plug-in calls with no library it needs to give them:
// empty when it names libGLESv2 (or libGLESv3) or calls none. On the phone
// nothing else provides them.
std::vector<std::string> glFunctionsWithoutGles(const ElfDynamic& dynamic);
