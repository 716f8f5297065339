// How a plug-in file becomes loaded code: a file past the size limit is
// refused before a byte is copied; the ELF checks read the sealed copy that
// is loaded, so a file rewritten in place meanwhile cannot slip past them;
// libraries a plug-in keeps beside itself (run path $ORIGIN) load from there,
// each checked as the plug-in is. Each refusal beside the case it lets through.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "effects/plugin/plugin_effect.h"
#include "effects/plugin/plugin_file.h"
#include "jni/effect_library.h"
#include "render/frame.h"
#include "render/gl/log.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/plugin_fixture.h"

namespace {

int gCopiesMade = 0;
std::function<void()> gBeforeCopy;  // run once, as the next copy is made

}  // namespace

// The library's private copies are made here first (it is linked into this
// executable), so a test can change the file between its checks and its copy.
extern "C" int memfd_create(const char* name, unsigned int flags) noexcept {
    using Real = int (*)(const char*, unsigned int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "memfd_create"));
    ++gCopiesMade;
    if (gBeforeCopy) {
        std::function<void()> change = std::move(gBeforeCopy);
        gBeforeCopy = nullptr;
        change();
    }
    return real(name, flags);
}

namespace {

constexpr int SIZE = 4;
const Rgba CAMERA = {0.2f, 0.4f, 0.6f, 1};
const char PACKAGE[] = "org.example.filters";

class PluginLoadingTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        plugins::resetDeviceTree();
        plugins::clearEvents();
        gCopiesMade = 0;
        gBeforeCopy = nullptr;
        initExternalEffectResources(1);
    }
    void TearDown() override {
        gBeforeCopy = nullptr;
        GlTest::TearDown();
    }
};

bool loadsAs(const char* libraryName) {
    logcapture::clear();
    initExternalEffects(0, libraryName, PACKAGE);
    return mExternalShaderInfo[0].program != 0;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// In place: the descriptor the library holds reads the new bytes.
void rewriteInPlace(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
}

// --- Size

struct SizeCase {
    const char* name;
    long long size;  // the file's size, sparse beyond the plug-in; 0: as built
};

class PluginFileSizeTest : public PluginLoadingTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PluginFileSizeTest, AFilePastTheLimitIsRefusedBeforeItIsCopied) {
    const SizeCase& row = GetParam();
    const std::string path = plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libsized.so");
    if (row.size != 0) {
        ASSERT_EQ(truncate(path.c_str(), off_t(row.size)), 0);
    }
    const bool loads = loadsAs("libsized.so");
    if (row.size == 0) {
        EXPECT_TRUE(loads) << logcapture::dump();
        EXPECT_EQ(gCopiesMade, 1);
        EXPECT_TRUE(pixelNear(drawEffect(EXTERNAL_EFFECT_BASE, flatImage(SIZE, SIZE, CAMERA), SIZE, SIZE), 1, 1,
                              {0.8f, 0.6f, 0.4f, 1}, 2));
    } else {
        EXPECT_FALSE(loads);
        EXPECT_EQ(gCopiesMade, 0) << "copied before it was refused";
        EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "Filter " + path + " refused: " + std::to_string(row.size) +
                                                      " bytes, past the limit of 268435456 bytes for a plug-in file"),
                  1)
            << logcapture::dump();
        EXPECT_FALSE(plugins::isMapped(path));
    }
}

INSTANTIATE_TEST_SUITE_P(FileSizes, PluginFileSizeTest,
                         ::testing::Values(SizeCase{"AsBuilt", 0}, SizeCase{"OneBytePastTheLimit", PLUGIN_FILE_SIZE_LIMIT + 1},
                                           SizeCase{"SparseThreeGigabytes", 3LL << 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Rewritten between its checks and its copy

struct RewriteCase {
    const char* name;
    const char* rewrittenWith;  // a built plug-in whose bytes replace the file's; null: cut short
    long long keep;             // when cut short: bytes kept
    const char* line;           // the refusal after "Filter PATH refused: "; null: it loads
    Rgba drawn;
};

class PluginRewriteTest : public PluginLoadingTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(PluginRewriteTest, WhatIsCheckedIsWhatIsLoaded) {
    const RewriteCase& row = GetParam();
    const std::string path = plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "librewritten.so");
    const std::string bytes = readFile(path);
    gBeforeCopy = [&] {
        if (row.rewrittenWith != nullptr) {
            rewriteInPlace(path, readFile(plugins::builtPath(row.rewrittenWith)));
        } else {
            rewriteInPlace(path, bytes.substr(0, size_t(row.keep)));
        }
    };
    const bool loads = loadsAs("librewritten.so");
    EXPECT_EQ(gCopiesMade, 1);
    EXPECT_FALSE(gBeforeCopy) << "the file was not copied";
    if (row.line == nullptr) {
        ASSERT_TRUE(loads) << logcapture::dump();
        EXPECT_TRUE(pixelNear(drawEffect(EXTERNAL_EFFECT_BASE, flatImage(SIZE, SIZE, CAMERA), SIZE, SIZE), 1, 1,
                              row.drawn, 2));
    } else {
        EXPECT_FALSE(loads);
        EXPECT_EQ(logcapture::countStartingWith("Filter " + path + " refused: " + row.line), 1) << logcapture::dump();
        EXPECT_FALSE(plugins::isMapped(path));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, PluginRewriteTest,
    ::testing::Values(RewriteCase{"WithItsOwnBytes", "probe", 0, nullptr, {0.8f, 0.6f, 0.4f, 1}},
                      RewriteCase{"WithAnotherPlugin", "probe_passthrough", 0, nullptr, CAMERA},
                      // Past its headers only: half a file with debug sections may still hold every segment.
                      RewriteCase{"CutAfterItsHeaders", nullptr, 1024, "truncated: ", {}},
                      RewriteCase{"Emptied", nullptr, 0, "not an ELF file", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Libraries beside the plug-in

enum class Helper { AS_BUILT, WITHOUT_ITS_FUNCTION, MISSING, WRITABLE_BY_OTHERS, NOT_ELF, LINK };

struct BesideCase {
    const char* name;
    Helper helper;
    std::string line;  // what follows "Filter PATH " in its one line; empty: it loads
};

class PluginBesideTest : public PluginLoadingTest, public ::testing::WithParamInterface<BesideCase> {};

TEST_P(PluginBesideTest, ALibraryBesideThePluginLoadsFromThereCheckedAsThePluginIs) {
    const BesideCase& row = GetParam();
    const std::string path = plugins::install("probe_beside", DOWNLOAD_LIBRARY_DIRECTORY, "libbeside.so");
    const std::string helper = std::string(DOWNLOAD_LIBRARY_DIRECTORY) + "libtavbeside.so";
    switch (row.helper) {
        case Helper::MISSING:
            break;
        case Helper::NOT_ELF:
            std::ofstream(helper) << "not a library\n";
            break;
        case Helper::WITHOUT_ITS_FUNCTION:
            plugins::install("libtavbeside_empty", DOWNLOAD_LIBRARY_DIRECTORY, "libtavbeside.so");
            break;
        case Helper::LINK:
            ASSERT_EQ(symlink(plugins::builtPath("libtavbeside").c_str(), helper.c_str()), 0);
            break;
        default:
            plugins::install("libtavbeside", DOWNLOAD_LIBRARY_DIRECTORY, "libtavbeside.so");
            if (row.helper == Helper::WRITABLE_BY_OTHERS) chmod(helper.c_str(), 0757);
            break;
    }
    const bool loads = loadsAs("libbeside.so");
    if (row.line.empty()) {
        ASSERT_TRUE(loads) << logcapture::dump();
        EXPECT_TRUE(plugins::isMapped(helper)) << "loaded through a copy of its own";
        EXPECT_TRUE(pixelNear(drawEffect(EXTERNAL_EFFECT_BASE, flatImage(SIZE, SIZE, CAMERA), SIZE, SIZE), 1, 1,
                              {0.25f, 0.5f, 0.75f, 1}, 2))
            << "the helper's shader";
    } else {
        EXPECT_FALSE(loads);
        EXPECT_EQ(logcapture::countStartingWith("Filter " + path + " " + row.line), 1) << logcapture::dump();
        EXPECT_FALSE(plugins::isMapped(path));
    }
    deinitEffectLibrary();
    EXPECT_FALSE(plugins::isMapped(helper)) << "unloaded with the plug-in";
    EXPECT_EQ(dlopen("libtavbeside.so", RTLD_NOW | RTLD_NOLOAD), nullptr);

    // The library goes on as ever: the plain probe loads next.
    initExternalEffectResources(1);
    plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    EXPECT_TRUE(loadsAs("libprobe.so")) << logcapture::dump();
}

std::vector<BesideCase> besideCases() {
    const std::string beside = std::string("refused: ") + DOWNLOAD_LIBRARY_DIRECTORY + "libtavbeside.so beside it: ";
    return {
        {"Beside", Helper::AS_BUILT, ""},
        // Left to the loader, whose error names what is missing.
        {"Missing", Helper::MISSING, "dlopen failed with libtavbeside.so: cannot open shared object file"},
        {"WithoutWhatThePluginNeeds", Helper::WITHOUT_ITS_FUNCTION,
         "dlopen failed with " + std::string(DOWNLOAD_LIBRARY_DIRECTORY) + "libbeside.so: undefined symbol: tavBesideShader"},
        {"WritableByOthers", Helper::WRITABLE_BY_OTHERS, beside + "writable by others"},
        {"NotALibrary", Helper::NOT_ELF, beside + "not an ELF file"},
        {"SymbolicLink", Helper::LINK, beside + "it is a symbolic link"},
    };
}

INSTANTIATE_TEST_SUITE_P(Helpers, PluginBesideTest, ::testing::ValuesIn(besideCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
