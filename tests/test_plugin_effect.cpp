// Plug-in filters loaded with the real dynamic loader from a device tree
// under the build folder, drawn and released on real GL.
#include <android/log.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "effects/plugin/plugin_effect.h"
#include "render/frame.h"
#include "render/gl/log.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"
#include "tests/support/log_capture.h"
#include "tests/support/misbehaving_plugins.h"
#include "tests/support/plugin_fixture.h"

namespace {

const char SYSTEM_PACKAGE[] = "com.tav.android.filter";
const char PROVIDER_PACKAGE[] = "com.kelvora.android.provider.filterprovider";
const char USER_PACKAGE[] = "org.example.filters";

class PluginTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        plugins::resetDeviceTree();
        plugins::clearEvents();
    }

    std::string eventsText() {
        std::string text;
        for (const auto& event : plugins::events()) text += event + "\n";
        return text;
    }
};

// --- Where a library is looked for

// The device's directories typed out, so a slip in the library's own
// constants cannot pass by being compared with itself.
#define TYPED_PRELOAD_LIBRARIES TAV_DEVICE_ROOT "/system/cameradata/preloadfilters/Lib/arm/"
#define TYPED_DOWNLOAD_LIBRARIES TAV_DEVICE_ROOT "/data/DownFilters/Lib/"
#define TYPED_PRELOAD_TEXTURES TAV_DEVICE_ROOT "/system/cameradata/preloadfilters/Tex/"
#define TYPED_DOWNLOAD_TEXTURES TAV_DEVICE_ROOT "/data/DownFilters/Tex/"

TEST_F(PluginTest, DeviceDirectoriesAreTheDevicesOwnPathsUnderTheRoot) {
    EXPECT_STREQ(PRELOAD_LIBRARY_DIRECTORY, TYPED_PRELOAD_LIBRARIES);
    EXPECT_STREQ(DOWNLOAD_LIBRARY_DIRECTORY, TYPED_DOWNLOAD_LIBRARIES);
    EXPECT_STREQ(PRELOAD_TEXTURE_DIRECTORY, TYPED_PRELOAD_TEXTURES);
    EXPECT_STREQ(DOWNLOAD_TEXTURE_DIRECTORY, TYPED_DOWNLOAD_TEXTURES);
}

struct DirectoryCase {
    const char* name;
    const char* package;
    const char* library;
    const char* libraryDirectory;  // where it must be found
    const char* textureDirectory;  // handed to initFilter
};

class PluginDirectoryTest : public PluginTest, public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(PluginDirectoryTest, OpensTheLibraryFromItsDirectoryAndHandsOnTheTextureDirectory) {
    const DirectoryCase& c = GetParam();
    plugins::install("probe", c.libraryDirectory, c.library);
    initializeExternalEffect(1);
    ASSERT_EQ(loadExternalEffect(0, c.library, c.package), 1) << logcapture::dump();
    std::string init = std::string("initFilter ") + c.textureDirectory + " " + c.package + " " +
                       std::to_string(mExternalShaderInfo[0].program) + " 1";
    EXPECT_EQ(plugins::countEvents(init), 1) << eventsText();
}

INSTANTIATE_TEST_SUITE_P(
    Directories, PluginDirectoryTest,
    ::testing::Values(
        DirectoryCase{"SystemPackage", SYSTEM_PACKAGE, "libanything.so", TYPED_PRELOAD_LIBRARIES, TYPED_PRELOAD_TEXTURES},
        // Even when the library's name is a partner's.
        DirectoryCase{"SystemPackagePartnerName", SYSTEM_PACKAGE, "com.mirrorbox.fx.libneon.so", TYPED_PRELOAD_LIBRARIES, TYPED_PRELOAD_TEXTURES},
        DirectoryCase{"ProviderPackage", PROVIDER_PACKAGE, "libother.so", TYPED_PRELOAD_LIBRARIES, TYPED_PRELOAD_TEXTURES},
        DirectoryCase{"PartnerName", USER_PACKAGE, "com.papertown.lens.libwatercolor.so", TYPED_PRELOAD_LIBRARIES, TYPED_PRELOAD_TEXTURES},
        DirectoryCase{"FirstPartnerName", USER_PACKAGE, "com.nordlicht.camera.filter.libaurora.so", TYPED_PRELOAD_LIBRARIES, TYPED_PRELOAD_TEXTURES},
        DirectoryCase{"Downloaded", USER_PACKAGE, "libmine.so", TYPED_DOWNLOAD_LIBRARIES, TYPED_DOWNLOAD_TEXTURES},
        // Only the exact texts count.
        DirectoryCase{"SystemPackageWithOneMoreCharacter", "com.tav.android.filterX", "libmine.so", TYPED_DOWNLOAD_LIBRARIES, TYPED_DOWNLOAD_TEXTURES},
        DirectoryCase{"SystemPackageInAnotherCase", "com.tav.android.Filter", "libmine.so", TYPED_DOWNLOAD_LIBRARIES, TYPED_DOWNLOAD_TEXTURES},
        DirectoryCase{"PartnerNameWithOneMoreCharacter", USER_PACKAGE, "com.mirrorbox.fx.libneon.so2", TYPED_DOWNLOAD_LIBRARIES, TYPED_DOWNLOAD_TEXTURES}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginTest, PartnerTableHoldsEightLibraryFileNames) {
    for (const char* entry : mThirdPartyBuiltInData) {
        std::string name = entry;
        EXPECT_NE(name.find(".lib"), std::string::npos) << name;
        EXPECT_EQ(name.substr(name.size() - 3), ".so") << name;
    }
}

// --- Loading, step by step

TEST_F(PluginTest, WorkingPluginIsCalledInContractOrderAndDrawsItsFilter) {
    std::string path = plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    initializeExternalEffect(2);
    ASSERT_EQ(loadExternalEffect(1, "libprobe.so", USER_PACKAGE), 1) << logcapture::dump();
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "mFilterObjHandle is loaded (probe)", ANDROID_LOG_INFO), 1);
    EXPECT_TRUE(plugins::isMapped(path));
    setCurrEffect(8001);
    ASSERT_EQ(mCurrEffect.load(), 8001);
    Frame frame;
    frame.width = 6;
    frame.height = 4;
    Image out = drawFrame(8001, flatImage(2, 2, {0.2f, 0.4f, 0.6f, 0.8f}), frame);
    EXPECT_TRUE(pixelNear(out, 3, 2, {0.8f, 0.6f, 0.4f, 0.8f}, 2));

    std::string program = std::to_string(mExternalShaderInfo[1].program);
    releaseExternalEffect();
    const std::vector<std::string> expected = {
        "Create probe",
        "getFilterName",
        "getFragmentShader 1",
        "initFilter " + std::string(DOWNLOAD_TEXTURE_DIRECTORY) + " " + USER_PACKAGE + " " + program + " 1",
        "prepareFilterDraw 6 4 0",
        "getFilterTextures",
        "Destroy",
    };
    EXPECT_EQ(plugins::events(), expected);
    EXPECT_FALSE(plugins::isMapped(path));
}

TEST_F(PluginTest, ProgramLinksTheSharedVertexShaderAndFreesBothShaders) {
    plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    initializeExternalEffect(1);
    auto shaders = gltrace::liveShaders();
    gltrace::start();
    ASSERT_EQ(loadExternalEffect(0, "libprobe.so", USER_PACKAGE), 1);
    gltrace::stop();
    // Only the family's context sentinel stays.
    for (GLuint sentinel : gltrace::liveSentinels()) shaders.insert(sentinel);
    EXPECT_EQ(gltrace::liveShaders(), shaders);
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "checkGlError: after glAttachShader vshaderId() glError (0x500)\n"), 0);
    const ExternalShaderInfo& info = mExternalShaderInfo[0];
    EXPECT_NE(info.program, 0u);
    EXPECT_EQ(info.positionLocation, glGetAttribLocation(info.program, "a_position"));
    EXPECT_EQ(info.texcoordLocation, glGetAttribLocation(info.program, "a_texcoord"));
    EXPECT_EQ(info.mvpMatrixLocation, glGetUniformLocation(info.program, "u_MVPMatrix"));
    EXPECT_STREQ(info.packageName, USER_PACKAGE);
}

TEST_F(PluginTest, DuotoneMapsShadowsAndHighlightsThroughItsOwnGradient) {
    plugins::install("duotone", DOWNLOAD_LIBRARY_DIRECTORY, "libduotone.so");
    initializeExternalEffect(1);
    ASSERT_EQ(loadExternalEffect(0, "libduotone.so", USER_PACKAGE), 1) << logcapture::dump();
    EXPECT_TRUE(pixelNear(drawAt(8000, flatImage(1, 1, {0, 0, 0, 1}), 0.5f, 0.5f), 0, 0,
                          {20 / 255.0f, 40 / 255.0f, 90 / 255.0f, 1}, 1));
    EXPECT_TRUE(pixelNear(drawAt(8000, flatImage(1, 1, {1, 1, 1, 1}), 0.5f, 0.5f), 0, 0,
                          {1, 200 / 255.0f, 120 / 255.0f, 1}, 1));
    auto textures = gltrace::liveTextures();
    releaseExternalEffect();
    EXPECT_EQ(gltrace::liveTextures().size(), textures.size() - 1);  // its gradient went back
}

// --- Each way loading can fail, and what draw and release then do

struct LoadFailure {
    const char* name;
    const char* plugin;  // null: nothing installed
    gltrace::Fault fault;
    bool injectFault;
    std::string (*expectedLine)(const std::string& path);
    bool library;  // the slot keeps an open library
    bool object;   // and a filter object
};

class PluginLoadFailureTest : public PluginTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(PluginLoadFailureTest, LogsItsLineAndLeavesTheSlotAsExpected) {
    const LoadFailure& c = GetParam();
    std::string path = std::string(DOWNLOAD_LIBRARY_DIRECTORY) + "libfilter.so";
    if (c.plugin != nullptr) plugins::install(c.plugin, DOWNLOAD_LIBRARY_DIRECTORY, "libfilter.so");
    initializeExternalEffect(1);
    if (c.injectFault) gltrace::failAt(c.fault, 0);
    logcapture::clear();
    EXPECT_EQ(loadExternalEffect(0, "libfilter.so", USER_PACKAGE), 0);
    std::string line = c.expectedLine(path);
    EXPECT_EQ(logcapture::countStartingWith(line), 1) << logcapture::dump();
    EXPECT_EQ(mFilterLibHandle[0] != nullptr, c.library);
    EXPECT_EQ(mFilterObjHandle[0] != nullptr, c.object);
    EXPECT_EQ(mExternalShaderInfo[0].program, 0u);
    EXPECT_EQ(plugins::countEvents("initFilter"), 0);

    logcapture::clear();
    Image out = drawAt(8000, flatImage(1, 1, {1, 1, 1, 1}), 0.5f, 0.5f);
    if (!c.object) {
        EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "drawExternalEffects failed : thumbnailWrapper[0] = 0x0",
                                    ANDROID_LOG_ERROR) +
                      logcapture::count(TAG_EXTERNAL, "drawExternalEffects failed : thumbnailWrapper[0] = (nil)",
                                        ANDROID_LOG_ERROR),
                  1)
            << logcapture::dump();
        EXPECT_TRUE(pixelNear(out, 0, 0, {0, 0, 0, 0}, 0));
    }
    logcapture::clear();
    releaseExternalEffect();
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "releaseExternalEffect failed : already closed."), c.object ? 0 : 1)
        << logcapture::dump();
    EXPECT_FALSE(plugins::isMapped(path));  // no library stays loaded
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PluginLoadFailureTest,
    ::testing::Values(
        LoadFailure{"MissingLibrary", nullptr, gltrace::Fault::CreateProgram, false,
                    [](const std::string& path) { return "Filter " + path + " dlopen failed with "; }, false, false},
        LoadFailure{"NoCreate", "probe_no_create", gltrace::Fault::CreateProgram, false,
                    [](const std::string& path) { return "Filter " + path + " dlsym is fail with "; }, true, false},
        LoadFailure{"CreateReturnsNull", "probe_null_create", gltrace::Fault::CreateProgram, false,
                    [](const std::string& path) { return "Filter " + path + " Create returned no filter object"; }, true, false},
        LoadFailure{"NoProgram", "probe", gltrace::Fault::CreateProgram, true,
                    [](const std::string&) { return std::string("Could not create a new program"); }, true, true},
        LoadFailure{"ShaderDoesNotLink", "probe_bad_shader", gltrace::Fault::CreateProgram, false,
                    [](const std::string&) { return std::string("GL Error: Program failed to link: "); }, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginTest, LinkFailureLeavesNoShaderOrProgram) {
    plugins::install("probe_bad_shader", DOWNLOAD_LIBRARY_DIRECTORY, "libbad.so");
    initializeExternalEffect(1);
    auto shaders = gltrace::liveShaders();
    auto programs = gltrace::livePrograms();
    EXPECT_EQ(loadExternalEffect(0, "libbad.so", USER_PACKAGE), 0);
    for (GLuint sentinel : gltrace::liveSentinels()) shaders.insert(sentinel);
    EXPECT_EQ(gltrace::liveShaders(), shaders);
    EXPECT_EQ(gltrace::livePrograms(), programs);
}

// --- Names and files that are refused

class RefusedNameTest : public PluginTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedNameTest, RefusesAnythingButAPlainFileName) {
    plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    initializeExternalEffect(1);
    EXPECT_EQ(loadExternalEffect(0, GetParam(), USER_PACKAGE), 0);
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, std::string("Filter ") + GetParam() + " refused: not a plain library file name",
                                ANDROID_LOG_ERROR),
              1)
        << logcapture::dump();
    EXPECT_TRUE(plugins::events().empty());
    EXPECT_EQ(mFilterLibHandle[0], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedNameTest,
                         ::testing::Values("", ".", "..", "../Lib/libprobe.so", "sub/libprobe.so",
                                           "/proc/self/exe", "libprobe.so/"));

struct UnsafeFile {
    const char* name;
    void (*make)(const std::string& path);
    const char* reason;
};

class UnsafeFileTest : public PluginTest, public ::testing::WithParamInterface<UnsafeFile> {};

TEST_P(UnsafeFileTest, RefusesTheFileAndLoadsNothing) {
    const UnsafeFile& c = GetParam();
    std::string path = std::string(DOWNLOAD_LIBRARY_DIRECTORY) + "libunsafe.so";
    c.make(path);
    initializeExternalEffect(1);
    EXPECT_EQ(loadExternalEffect(0, "libunsafe.so", USER_PACKAGE), 0);
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "Filter " + path + " refused: " + c.reason, ANDROID_LOG_ERROR), 1)
        << logcapture::dump();
    EXPECT_TRUE(plugins::events().empty());
    EXPECT_FALSE(plugins::isMapped(path));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnsafeFileTest,
    ::testing::Values(
        UnsafeFile{"SymbolicLink",
                   [](const std::string& path) {
                       std::string target = plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libreal.so");
                       ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
                   },
                   "it is a symbolic link"},
        UnsafeFile{"WorldWritable",
                   [](const std::string& path) {
                       plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libunsafe.so");
                       chmod(path.c_str(), 0757);
                   },
                   "writable by others"},
        UnsafeFile{"Directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
                   "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Plug-ins that misbehave: refused at load, or contained at draw and release

class MisbehavingPluginTest : public PluginTest, public ::testing::WithParamInterface<MisbehavingPlugin> {};

TEST_P(MisbehavingPluginTest, IsRefusedOrContainedWithItsLine) {
    const MisbehavingPlugin& c = GetParam();
    std::string path = std::string(DOWNLOAD_LIBRARY_DIRECTORY) + "libmisbehaving.so";
    makeMisbehavingPlugin(c, path);
    initializeExternalEffect(1);
    EXPECT_EQ(loadExternalEffect(0, "libmisbehaving.so", USER_PACKAGE), c.loads ? 1 : 0) << logcapture::dump();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    std::vector<std::string> calls = frameCalls(EXTERNAL_EFFECT_BASE);
    if (!c.loads) {
        EXPECT_TRUE(calls.empty()) << "a slot that did not load calls " << calls[0];
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    releaseExternalEffect();
    std::string line = std::string(c.line).compare(0, 7, "refused") == 0 ? "Filter " + path + " " + c.line : c.line;
    int lines = logcapture::countContaining(line);
    const bool mapped = plugins::isMapped(path);
    if (c.staysMapped && !mapped) {
        // A unique symbol binds to its first definition in the process: a
        // later copy of the same plug-in defines nothing new and unloads.
        EXPECT_EQ(lines, 0) << logcapture::dump();
    } else {
        EXPECT_EQ(lines, 1) << line << "\n" << logcapture::dump();
        EXPECT_EQ(mapped, c.staysMapped);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MisbehavingPluginTest, ::testing::ValuesIn(misbehavingPlugins()),
                         [](const auto& info) { return misbehavingName(info.param); });

TEST_F(PluginTest, LoaderErrorsNameTheFileAskedFor) {
    std::string path = plugins::install("probe_no_create", DOWNLOAD_LIBRARY_DIRECTORY, "libnocreate.so");
    initializeExternalEffect(1);
    EXPECT_EQ(loadExternalEffect(0, "libnocreate.so", USER_PACKAGE), 0);
    ASSERT_EQ(logcapture::countStartingWith("Filter " + path + " dlsym is fail with "), 1) << logcapture::dump();
    EXPECT_EQ(logcapture::dump().find("/proc/self/fd/"), std::string::npos) << logcapture::dump();
}

TEST_F(PluginTest, ALibraryThatCannotBeUnloadedNeverStandsInForTheNextOne) {
    ASSERT_EQ(system(("readelf -sW " + plugins::builtPath("unique_symbol") + " | grep -q ' UNIQUE '").c_str()), 0)
        << "the fixture lost its STB_GNU_UNIQUE symbol";
    plugins::install("unique_symbol", DOWNLOAD_LIBRARY_DIRECTORY, "libunique.so");
    std::string duotone = plugins::install("duotone", DOWNLOAD_LIBRARY_DIRECTORY, "libduotone.so");
    const Rgba black = {0, 0, 0, 1};
    const Rgba duotoneShadow = {20 / 255.0f, 40 / 255.0f, 90 / 255.0f, 1};
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after deinit and init" : "the same slot filled again");
        initializeExternalEffect(2);
        ASSERT_EQ(loadExternalEffect(0, "libunique.so", USER_PACKAGE), 1);
        EXPECT_TRUE(pixelNear(drawAt(8000, flatImage(1, 1, black), 0.5f, 0.5f), 0, 0, {1, 0, 1, 1}, 0));
        if (restart) {
            releaseExternalEffect();
            initializeExternalEffect(2);
        }
        logcapture::clear();
        ASSERT_EQ(loadExternalEffect(restart ? 1 : 0, "libduotone.so", USER_PACKAGE), 1);
        EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "mFilterObjHandle is loaded (duotone)"), 1) << logcapture::dump();
        EXPECT_TRUE(plugins::isMapped(duotone));
        EXPECT_TRUE(pixelNear(drawAt(restart ? 8001 : 8000, flatImage(1, 1, black), 0.5f, 0.5f), 0, 0,
                              duotoneShadow, 1));
        releaseExternalEffect();
        EXPECT_FALSE(plugins::isMapped(duotone));
    }
}

// The file is copied when it is checked: overwritten in place afterwards
// (the same inode, new bytes), a library already loaded keeps running what
// was checked, one that glibc cannot unload is not read from the new bytes,
// and a load after the overwrite runs the new file.
TEST_F(PluginTest, AFileOverwrittenInPlaceNeverChangesWhatRuns) {
    const std::string path = plugins::install("probe_nodelete_overwritten", DOWNLOAD_LIBRARY_DIRECTORY, "libinplace.so");
    const Image grey = flatImage(1, 1, {0.2f, 0.4f, 0.6f, 1});
    const Rgba inverted = {0.8f, 0.6f, 0.4f, 1};
    initializeExternalEffect(2);
    ASSERT_EQ(loadExternalEffect(0, "libinplace.so", USER_PACKAGE), 1);
    const auto overwrite = [&](const std::string& plugin) {
        ASSERT_EQ(system(("cat " + plugins::builtPath(plugin) + " > " + path).c_str()), 0);
    };
    overwrite("probe_passthrough");
    EXPECT_TRUE(pixelNear(drawAt(8000, grey, 0.5f, 0.5f), 0, 0, inverted, 2)) << "the loaded copy changed";
    releaseExternalEffect();  // -z nodelete: it stays mapped
    initializeExternalEffect(2);
    logcapture::clear();
    ASSERT_EQ(loadExternalEffect(1, "libinplace.so", USER_PACKAGE), 1);
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "mFilterObjHandle is loaded (passthrough)"), 1) << logcapture::dump();
    EXPECT_TRUE(pixelNear(drawAt(8001, grey, 0.5f, 0.5f), 0, 0, {0.2f, 0.4f, 0.6f, 1}, 2)) << "not the new file";
    overwrite("probe");
    releaseExternalEffect();
    initializeExternalEffect(1);
    ASSERT_EQ(loadExternalEffect(0, "libinplace.so", USER_PACKAGE), 1);
    EXPECT_TRUE(pixelNear(drawAt(8000, grey, 0.5f, 0.5f), 0, 0, inverted, 2));
    releaseExternalEffect();
}

TEST_F(PluginTest, GroupWriteIsTrustedForOurOwnGroupOnly) {
    std::string path = plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libgroup.so");
    ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), getegid()), 0);
    ASSERT_EQ(chmod(path.c_str(), 0660), 0);  // as an app's private files are made
    initializeExternalEffect(1);
    EXPECT_EQ(loadExternalEffect(0, "libgroup.so", USER_PACKAGE), 1) << logcapture::dump();
    releaseExternalEffect();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another group";
    ASSERT_EQ(chown(path.c_str(), static_cast<uid_t>(-1), 65534), 0);
    ASSERT_EQ(chmod(path.c_str(), 0770), 0);
    initializeExternalEffect(1);
    logcapture::clear();
    EXPECT_EQ(loadExternalEffect(0, "libgroup.so", USER_PACKAGE), 0);
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "Filter " + path + " refused: writable by another group"), 1)
        << logcapture::dump();
}

TEST_F(PluginTest, AVertexBufferLeftBoundByThePluginDoesNotBlankItsFrame) {
    plugins::install("probe_buffer_left_bound", DOWNLOAD_LIBRARY_DIRECTORY, "libbuffer.so");
    initializeExternalEffect(1);
    ASSERT_EQ(loadExternalEffect(0, "libbuffer.so", USER_PACKAGE), 1);
    // The probe inverts the camera colour.
    EXPECT_TRUE(pixelNear(drawAt(8000, flatImage(1, 1, {0.2f, 0.4f, 0.6f, 1}), 0.5f, 0.5f), 0, 0,
                          {0.8f, 0.6f, 0.4f, 1}, 1));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

TEST_F(PluginTest, RefusesAFileOwnedByAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    std::string path = plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libforeign.so");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    initializeExternalEffect(1);
    EXPECT_EQ(loadExternalEffect(0, "libforeign.so", USER_PACKAGE), 0);
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "Filter " + path + " refused: owned by another user"), 1);
}

// --- Release

TEST_F(PluginTest, TwoSlotsFromOneFileAreReleasedEachInSlotOrder) {
    std::string path = plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    initializeExternalEffect(2);
    ASSERT_EQ(loadExternalEffect(0, "libprobe.so", USER_PACKAGE), 1);
    ASSERT_EQ(loadExternalEffect(1, "libprobe.so", "org.example.second"), 1);
    auto textures = gltrace::liveTextures();
    plugins::clearEvents();
    gltrace::start();
    releaseExternalEffect();
    gltrace::stop();
    const std::vector<std::string> expected = {"getFilterTextures", "Destroy", "getFilterTextures", "Destroy"};
    EXPECT_EQ(plugins::events(), expected);
    // One delete per slot beside the name probes, each a name taken and given back.
    EXPECT_EQ(gltrace::count("glDeleteTextures") - gltrace::count("glGenTextures"), 2);
    EXPECT_EQ(gltrace::countWithoutSentinels("glDeleteProgram"), 2);
    EXPECT_EQ(gltrace::liveTextures().size(), textures.size() - 4);
    EXPECT_EQ(gltrace::foreignDeletes(), 0);
    EXPECT_FALSE(plugins::isMapped(path));
}

struct TextureCountCase {
    const char* name;
    const char* plugin;
};

class TextureCountTest : public PluginTest, public ::testing::WithParamInterface<TextureCountCase> {};

TEST_P(TextureCountTest, NoTexturesToDeleteButDestroyAndCloseFollow) {
    std::string path = plugins::install(GetParam().plugin, DOWNLOAD_LIBRARY_DIRECTORY, "libfilter.so");
    initializeExternalEffect(1);
    ASSERT_EQ(loadExternalEffect(0, "libfilter.so", USER_PACKAGE), 1);
    plugins::clearEvents();
    gltrace::start();
    releaseExternalEffect();
    gltrace::stop();
    // The probe gave its two textures back itself, inside getFilterTextures;
    // the others are name probes, each a name taken and given back.
    EXPECT_EQ(gltrace::count("glDeleteTextures") - gltrace::count("glGenTextures"), 1);
    const std::vector<std::string> expected = {"getFilterTextures", "Destroy"};
    EXPECT_EQ(plugins::events(), expected);
    EXPECT_FALSE(plugins::isMapped(path));
}

INSTANTIATE_TEST_SUITE_P(Counts, TextureCountTest,
                         ::testing::Values(TextureCountCase{"Zero", "probe_zero_textures"},
                                           TextureCountCase{"Negative", "probe_negative_textures"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every texture a plug-in reports is deleted, however many, up to the
// ceiling; past it, none is, with a line that names the ceiling.
struct ReportedTexturesCase {
    const char* plugin;
    int count;
    bool deleted;
};

class ReportedTexturesTest : public PluginTest, public ::testing::WithParamInterface<ReportedTexturesCase> {};

TEST_P(ReportedTexturesTest, AreDeletedUpToTheCeiling) {
    const ReportedTexturesCase& c = GetParam();
    plugins::install(c.plugin, DOWNLOAD_LIBRARY_DIRECTORY, "libfilter.so");
    initializeExternalEffect(1);
    auto before = gltrace::liveTextures();
    ASSERT_EQ(loadExternalEffect(0, "libfilter.so", USER_PACKAGE), 1);
    EXPECT_EQ(gltrace::liveTextures().size(), before.size() + size_t(c.count));
    logcapture::clear();
    releaseExternalEffect();
    const std::string refusal = "releaseExternalEffect failed : slot 0 reports " + std::to_string(c.count) +
                                " textures, more than 4096; none deleted";
    if (c.deleted) {
        EXPECT_EQ(gltrace::liveTextures(), before);
        EXPECT_EQ(logcapture::countContaining("none deleted"), 0);
    } else {
        EXPECT_EQ(gltrace::liveTextures().size(), before.size() + size_t(c.count));
        EXPECT_EQ(logcapture::count(TAG_EXTERNAL, refusal, ANDROID_LOG_ERROR), 1) << logcapture::dump();
        std::vector<GLuint> left;
        for (GLuint texture : gltrace::liveTextures()) {
            if (before.count(texture) == 0) left.push_back(texture);
        }
        glDeleteTextures(GLsizei(left.size()), left.data());
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, ReportedTexturesTest,
                         ::testing::Values(ReportedTexturesCase{"probe_100_textures", 100, true},
                                           ReportedTexturesCase{"probe_4096_textures", 4096, true},
                                           ReportedTexturesCase{"probe_4097_textures", 4097, false}),
                         [](const auto& info) { return std::to_string(info.param.count); });

// Release deletes only texture names the plug-in made in its calls (its load
// and its first frame): names of the app's it reports stay the app's.
TEST_F(PluginTest, ReleaseDeletesOnlyTexturesThePluginMade) {
    std::vector<GLuint> app(8);
    glGenTextures(8, app.data());
    for (GLuint texture : app) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    plugins::install("probe_foreign_textures", DOWNLOAD_LIBRARY_DIRECTORY, "libforeign.so");
    plugins::install("probe_lazy_texture", DOWNLOAD_LIBRARY_DIRECTORY, "liblazy.so");
    initializeExternalEffect(2);
    ASSERT_EQ(loadExternalEffect(0, "libforeign.so", USER_PACKAGE), 1);
    ASSERT_EQ(loadExternalEffect(1, "liblazy.so", USER_PACKAGE), 1);
    drawAt(8001, flatImage(1, 1, {0.5f, 0.5f, 0.5f, 1}), 0.5f, 0.5f);  // makes its texture
    auto before = gltrace::liveTextures();
    logcapture::clear();
    releaseExternalEffect();
    for (GLuint texture : app) EXPECT_TRUE(glIsTexture(texture)) << "the app's texture " << texture;
    EXPECT_GE(logcapture::countContaining("slot 0 reports"), 1) << logcapture::dump();
    EXPECT_EQ(logcapture::countContaining("slot 1 reports"), 0) << logcapture::dump();
    EXPECT_EQ(gltrace::liveTextures().size(), before.size() - 1) << "the lazy texture is deleted";
    glDeleteTextures(8, app.data());
}

TEST_F(PluginTest, LibraryWithoutDestroyIsLoggedClosedAndTheNextSlotReleased) {
    std::string lonely = plugins::install("probe_no_destroy", DOWNLOAD_LIBRARY_DIRECTORY, "libnodestroy.so");
    std::string probe = plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    initializeExternalEffect(2);
    ASSERT_EQ(loadExternalEffect(0, "libnodestroy.so", USER_PACKAGE), 1);
    ASSERT_EQ(loadExternalEffect(1, "libprobe.so", USER_PACKAGE), 1);
    plugins::clearEvents();
    releaseExternalEffect();
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "releaseExternalEffect failed : no Destroy in slot 0", ANDROID_LOG_ERROR), 1);
    const std::vector<std::string> expected = {"getFilterTextures", "getFilterTextures", "Destroy"};
    EXPECT_EQ(plugins::events(), expected);
    EXPECT_FALSE(plugins::isMapped(lonely));
    EXPECT_FALSE(plugins::isMapped(probe));
}

TEST_F(PluginTest, ReleaseLogsItsLinesAndFreesTheArrays) {
    initializeExternalEffect(1);
    std::string signature = mInitializeInfo;
    logcapture::clear();
    EXPECT_EQ(releaseExternalEffect(), 0);
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "free mFilterObjHandle and mFilterLibHandle", ANDROID_LOG_ERROR), 1);
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "releaseExternalEffect " + signature + " " + signature, ANDROID_LOG_ERROR), 1)
        << logcapture::dump();
    EXPECT_EQ(mInitializeInfo, nullptr);
    EXPECT_EQ(mExternalShaderInfo, nullptr);
    EXPECT_EQ(mFilterLibHandle, nullptr);
    EXPECT_EQ(mFilterObjHandle, nullptr);
    EXPECT_EQ(getExternalEffectCount(), 1);  // external ids stay selectable; their draws end early
}

TEST_F(PluginTest, ReleaseTwiceOrBeforeInitIsCancelled) {
    EXPECT_EQ(releaseExternalEffect(), 0);
    initializeExternalEffect(1);
    releaseExternalEffect();
    logcapture::clear();
    EXPECT_EQ(releaseExternalEffect(), 0);
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "cancel deInit(), ExternalEffect is not initialized", ANDROID_LOG_ERROR), 1);
    EXPECT_EQ(logcapture::lines().size(), 1u);
}

TEST_F(PluginTest, DrawAfterReleaseLogsAndMakesNoGlCall) {
    initializeExternalEffect(1);
    releaseExternalEffect();
    logcapture::clear();
    const float matrix[16] = {};
    const float rect[4] = {0, 0, 1, 1};
    const float texCoords[8] = {};
    setCurrEffect(8000);
    ASSERT_EQ(mCurrEffect.load(), 8000);
    gltrace::start();
    renderFrame(matrix, 0, rect, texCoords, 0.0f);
    gltrace::stop();
    EXPECT_TRUE(gltrace::calls().empty());
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "drawExternalEffects failed : already deinitialized", ANDROID_LOG_ERROR), 1);
}

TEST_F(PluginTest, SecondInitializeReleasesTheEarlierSlots) {
    std::string path = plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    initializeExternalEffect(1);
    ASSERT_EQ(loadExternalEffect(0, "libprobe.so", USER_PACKAGE), 1);
    auto textures = gltrace::liveTextures();
    plugins::clearEvents();
    initializeExternalEffect(2);
    EXPECT_EQ(plugins::countEvents("Destroy"), 1);
    EXPECT_EQ(gltrace::liveTextures().size(), textures.size() - 2);
    EXPECT_FALSE(plugins::isMapped(path));
    EXPECT_EQ(getExternalEffectCount(), 2);
}

TEST_F(PluginTest, FillingASlotAgainReleasesWhatItHeld) {
    plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    plugins::install("duotone", DOWNLOAD_LIBRARY_DIRECTORY, "libduotone.so");
    initializeExternalEffect(1);
    ASSERT_EQ(loadExternalEffect(0, "libprobe.so", USER_PACKAGE), 1);
    plugins::clearEvents();
    ASSERT_EQ(loadExternalEffect(0, "libduotone.so", USER_PACKAGE), 1);
    EXPECT_EQ(plugins::countEvents("Destroy"), 1);
    EXPECT_TRUE(pixelNear(drawAt(8000, flatImage(1, 1, {0, 0, 0, 1}), 0.5f, 0.5f), 0, 0,
                          {20 / 255.0f, 40 / 255.0f, 90 / 255.0f, 1}, 1));
}

// The loader must not take one library for another opened before it, even
// when a slot is filled again while another slot shares its library.
int openDescriptors() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
    return n;
}

TEST_F(PluginTest, ALibraryThatCannotBeUnloadedCostsOneDescriptorHoweverOftenItLoads) {
    std::string path = plugins::install("probe_nodelete", DOWNLOAD_LIBRARY_DIRECTORY, "libnodelete.so");
    int descriptors = 0;
    for (int round = 0; round < 5; ++round) {
        initializeExternalEffect(2);
        ASSERT_EQ(loadExternalEffect(0, "libnodelete.so", USER_PACKAGE), 1);
        ASSERT_EQ(loadExternalEffect(1, "libnodelete.so", USER_PACKAGE), 1);
        releaseExternalEffect();
        if (round == 0) descriptors = openDescriptors();
        EXPECT_EQ(openDescriptors(), descriptors) << "round " << round;
        EXPECT_TRUE(plugins::isMapped(path));
    }
}

TEST_F(PluginTest, DifferentLibrariesAreNeverConfused) {
    int descriptors = openDescriptors();
    plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    plugins::install("duotone", DOWNLOAD_LIBRARY_DIRECTORY, "libduotone.so");
    initializeExternalEffect(3);
    ASSERT_EQ(loadExternalEffect(0, "libprobe.so", USER_PACKAGE), 1);
    ASSERT_EQ(loadExternalEffect(1, "libprobe.so", USER_PACKAGE), 1);
    ASSERT_EQ(loadExternalEffect(0, "libduotone.so", USER_PACKAGE), 1);
    ASSERT_EQ(loadExternalEffect(2, "libduotone.so", USER_PACKAGE), 1);
    Image black = flatImage(1, 1, {0, 0, 0, 1});
    const Rgba shadow = {20 / 255.0f, 40 / 255.0f, 90 / 255.0f, 1};
    EXPECT_TRUE(pixelNear(drawAt(8000, black, 0.5f, 0.5f), 0, 0, shadow, 1));
    EXPECT_TRUE(pixelNear(drawAt(8001, black, 0.5f, 0.5f), 0, 0, {1, 1, 1, 1}, 1));
    EXPECT_TRUE(pixelNear(drawAt(8002, black, 0.5f, 0.5f), 0, 0, shadow, 1));
    releaseExternalEffect();
    plugins::clearEvents();
    initializeExternalEffect(1);
    ASSERT_EQ(loadExternalEffect(0, "libprobe.so", USER_PACKAGE), 1);
    EXPECT_EQ(plugins::countEvents("Create probe"), 1);
    releaseExternalEffect();
    EXPECT_EQ(openDescriptors(), descriptors);  // every library file closed again
}

TEST_F(PluginTest, SignatureHoldsTheThreeArrayAddresses) {
    initializeExternalEffect(3);
    EXPECT_EQ(getExternalEffectCount(), 3);
    char expected[128];
    snprintf(expected, sizeof expected, "%p %p %p", static_cast<void*>(mExternalShaderInfo),
             static_cast<void*>(mFilterLibHandle), static_cast<void*>(mFilterObjHandle));
    EXPECT_STREQ(mInitializeInfo, expected);
    std::string signature = mInitializeInfo;
    EXPECT_EQ(std::count(signature.begin(), signature.end(), ' '), 2);
    EXPECT_EQ(signature.find("  "), std::string::npos);
    EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "initializeExternalEffect " + signature, ANDROID_LOG_INFO), 1);
}

// --- External ids

struct ExternalSelection {
    int32_t count;
    int32_t id;
    int32_t stored;
};

class ExternalSelectionTest : public PluginTest, public ::testing::WithParamInterface<ExternalSelection> {};

TEST_P(ExternalSelectionTest, AcceptsIdsOfExistingSlotsOnly) {
    initializeExternalEffect(GetParam().count);
    setCurrEffect(GetParam().id);
    EXPECT_EQ(mCurrEffect.load(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Ids, ExternalSelectionTest,
                         ::testing::Values(ExternalSelection{3, 8000, 8000}, ExternalSelection{3, 8002, 8002},
                                           ExternalSelection{3, 8003, 0}, ExternalSelection{0, 8000, 0},
                                           ExternalSelection{3, 7999, 0}, ExternalSelection{3, INT32_MAX, 0},
                                           ExternalSelection{3, INT32_MIN, 0}, ExternalSelection{-2, 8000, 0}));

TEST_F(PluginTest, StoredIdBeyondAShrunkCountDrawsNothing) {
    initializeExternalEffect(3);
    setCurrEffect(8002);
    initializeExternalEffect(1);
    const float matrix[16] = {};
    const float rect[4] = {0, 0, 1, 1};
    const float texCoords[8] = {};
    logcapture::clear();
    gltrace::start();
    renderFrame(matrix, 0, rect, texCoords, 0.0f);
    gltrace::stop();
    EXPECT_TRUE(gltrace::calls().empty());
    EXPECT_TRUE(logcapture::lines().empty());
}

}  // namespace
