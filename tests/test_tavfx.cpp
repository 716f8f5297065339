// The tavfx tool, run as a user runs it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "host/image_io.h"
#include "tests/support/misbehaving_plugins.h"

namespace {

struct ToolRun {
    int status;
    std::string output;  // stdout and stderr together
};

ToolRun tavfx(const std::string& arguments) {
    std::string command = std::string(TAVFX_PATH) + " " + arguments + " 2>&1";
    ToolRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

class TavfxTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavfx-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
    }
    void TearDown() override { ASSERT_EQ(system(("rm -rf " + mDir).c_str()), 0); }
    std::string path(const char* name) const { return mDir + "/" + name; }
    std::string mDir;
};

TEST_F(TavfxTest, NormalEffectGivesBackThePngInputExactly) {
    Image input = makeImage(31, 17);
    for (size_t i = 0; i < input.rgba.size(); ++i) input.rgba[i] = uint8_t(i * 37 + i / 7);
    std::string error;
    ASSERT_TRUE(writeImage(path("in.png"), input, &error)) << error;
    ToolRun run = tavfx("render --effect normal --input " + path("in.png") + " --output " + path("out.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    Image output;
    ASSERT_TRUE(readImage(path("out.png"), &output, &error)) << error;
    EXPECT_EQ(output.width, 31);
    EXPECT_EQ(output.height, 17);
    EXPECT_TRUE(output.rgba == input.rgba);
}

TEST_F(TavfxTest, RendersTheTestSceneWithoutInput) {
    ToolRun run = tavfx("render --effect 17 --size 64x48 --output " + path("fisheye.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    Image output;
    std::string error;
    ASSERT_TRUE(readImage(path("fisheye.png"), &output, &error)) << error;
    EXPECT_EQ(output.width, 64);
    EXPECT_EQ(output.height, 48);
}

TEST_F(TavfxTest, ListNamesEveryEffectWithItsKind) {
    ToolRun run = tavfx(std::string("list --plugin ") + TAV_PLUGIN_DIR + "/duotone.so");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* row : {"0      normal", "5      old-time-photo", "17     fisheye", "22     vignette",
                            "8000   aster            built-in", "8007   hazel", "8008   duotone          plug-in"}) {
        EXPECT_NE(run.output.find(row), std::string::npos) << row << "\n" << run.output;
    }
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1 + 14 + 8 + 1);
}

TEST_F(TavfxTest, RendersByNameWithOverlaysAPluginAndJpegOutput) {
    Image grain = makeImage(8, 8);
    for (size_t i = 0; i < grain.rgba.size(); ++i) grain.rgba[i] = 200;
    std::string error;
    ASSERT_TRUE(writeImage(path("grain.png"), grain, &error)) << error;
    ToolRun run = tavfx("render --effect sandstone --size 32x24 --overlay sandstone=" + path("grain.png") +
                        " --output " + path("sand.jpg"));
    ASSERT_EQ(run.status, 0) << run.output;
    Image jpeg;
    ASSERT_TRUE(readImage(path("sand.jpg"), &jpeg, &error)) << error;
    EXPECT_EQ(jpeg.width, 32);
    run = tavfx(std::string("render --effect duotone --plugin ") + TAV_PLUGIN_DIR + "/duotone.so --size 16x16 --output " +
                path("duotone.png"));
    ASSERT_EQ(run.status, 0) << run.output;
}

TEST_F(TavfxTest, SheetHasOneTilePerEffectAndTheNormalTileIsTheInput) {
    Image input = makeImage(40, 30);
    for (size_t i = 0; i < input.rgba.size(); ++i) input.rgba[i] = (i % 4 == 3) ? 255 : uint8_t(i * 13);
    std::string error;
    ASSERT_TRUE(writeImage(path("in.png"), input, &error)) << error;
    ToolRun run = tavfx("sheet --input " + path("in.png") + " --columns 5 --output " + path("sheet.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("22 effects, 40 x 30 tiles"), std::string::npos) << run.output;
    Image sheet;
    ASSERT_TRUE(readImage(path("sheet.png"), &sheet, &error)) << error;
    const int gap = 4, label = 22;
    EXPECT_EQ(sheet.width, 5 * (40 + gap) + gap);
    EXPECT_EQ(sheet.height, 5 * (30 + label + gap) + gap);  // 22 tiles in rows of 5
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(sheet.rgba[(size_t(gap + y) * size_t(sheet.width) + size_t(gap + x)) * 4 + size_t(c)],
                          input.rgba[(size_t(y) * 40 + size_t(x)) * 4 + size_t(c)])
                    << x << ", " << y;
            }
        }
    }
}

struct PluginCheck {
    const char* name;
    const char* plugin;
    const char* failedStep;  // null: every step passes
};

class CheckPluginTest : public TavfxTest, public ::testing::WithParamInterface<PluginCheck> {};

TEST_P(CheckPluginTest, ReportsTheFirstFailingStep) {
    const PluginCheck& c = GetParam();
    ToolRun run = tavfx(std::string("check-plugin ") + TAV_PLUGIN_DIR + "/" + c.plugin + ".so");
    if (c.failedStep == nullptr) {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("all 9 steps passed"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
    } else {
        EXPECT_NE(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(std::string("FAILED  ") + c.failedStep), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("steps passed"), std::string::npos) << run.output;  // it stopped there
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, CheckPluginTest,
    ::testing::Values(PluginCheck{"Duotone", "duotone", nullptr}, PluginCheck{"Probe", "probe", nullptr},
                      PluginCheck{"NoCreate", "probe_no_create", "Create"},
                      PluginCheck{"NullCreate", "probe_null_create", "Create"},
                      PluginCheck{"EmptyEntry", "probe_empty_entry_7", "Create"},
                      PluginCheck{"BadShader", "probe_bad_shader", "getFragmentShader"},
                      PluginCheck{"BogusShader", "probe_bogus_shader", "getFragmentShader"},
                      PluginCheck{"NoDestroy", "probe_no_destroy", "getFilterTextures and Destroy"},
                      PluginCheck{"ManyTextures", "probe_many_textures", "getFilterTextures and Destroy"},
                      PluginCheck{"NoDelete", "probe_nodelete", "dlclose: the library is unloaded"},
                      PluginCheck{"UniqueSymbol", "unique_symbol", "dlclose: the library is unloaded"},
                      PluginCheck{"EmptyFrame", "probe_empty_frame",
                                  "prepareFilterDraw and a drawn frame: the frame is empty"},
                      PluginCheck{"CameraImageUnchanged", "probe_passthrough",
                                  "prepareFilterDraw and a drawn frame: the frame is the camera image unchanged"},
                      PluginCheck{"BufferLeftBound", "probe_buffer_left_bound", nullptr},
                      // A crash is the step it happened in; with the sanitizers the process exits instead.
                      PluginCheck{"CrashInDraw", "probe_crash_in_draw", "prepareFilterDraw and a drawn frame: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TavfxTest, CheckPluginReportsEveryStepBeforeACrashThroughAPipe) {
    ToolRun run = tavfx(std::string("check-plugin ") + TAV_PLUGIN_DIR + "/probe_crash_in_draw.so");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("passed  initFilter"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("FAILED  prepareFilterDraw and a drawn frame: "), std::string::npos) << run.output;
}

TEST_F(TavfxTest, CheckPluginPassesAPassThroughFilterWhenToldTo) {
    ToolRun run = tavfx(std::string("check-plugin --passthrough ") + TAV_PLUGIN_DIR + "/probe_passthrough.so");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("all 9 steps passed"), std::string::npos) << run.output;
}

TEST_F(TavfxTest, CheckPluginRefusesABuiltInFiltersName) {
    std::string name = "com.kelvora.android.provider.filterprovider.libginkgo.so";
    ASSERT_EQ(system(("cp " + std::string(TAV_PLUGIN_DIR) + "/duotone.so " + path(name.c_str())).c_str()), 0);
    ToolRun run = tavfx("check-plugin " + path(name.c_str()));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("FAILED  install: " + name + " is a built-in filter's name"), std::string::npos)
        << run.output;
}

TEST_F(TavfxTest, CheckPluginNeverTouchesAnInstalledPluginOfTheSameName) {
    const std::string directory = std::string(TAV_DEVICE_ROOT) + "/data/DownFilters/Lib/";
    ASSERT_EQ(system(("mkdir -p " + directory).c_str()), 0);
    const std::string installed = directory + "libduotone.so";
    ASSERT_EQ(system(("cp " + std::string(TAV_PLUGIN_DIR) + "/duotone.so " + installed).c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(installed.c_str(), &before), 0);
    ASSERT_EQ(system(("cp " + std::string(TAV_PLUGIN_DIR) + "/probe.so " + path("libduotone.so")).c_str()), 0);
    ToolRun run = tavfx("check-plugin " + path("libduotone.so"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("getFilterName: \"probe\""), std::string::npos) << run.output;
    struct stat after;
    ASSERT_EQ(stat(installed.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    ToolRun same = tavfx(std::string("check-plugin ") + installed);  // checking the installed file itself
    EXPECT_EQ(same.status, 0) << same.output;
    EXPECT_TRUE(exists(installed));
    unlink(installed.c_str());
}

TEST_F(TavfxTest, CheckPluginOfAFifoEndsAtOnce) {
    ASSERT_EQ(mkfifo(path("libfifo.so").c_str(), 0644), 0);
    ToolRun run = tavfx("check-plugin " + path("libfifo.so"));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("not a regular file"), std::string::npos) << run.output;
}

// --- Every misbehaving plug-in through the tool as a plug-in author runs it

class MisbehavingPluginToolTest : public TavfxTest, public ::testing::WithParamInterface<MisbehavingPlugin> {};

TEST_P(MisbehavingPluginToolTest, CheckPluginFailsWithTheLibrarysLine) {
    const MisbehavingPlugin& c = GetParam();
    if (c.installedFileOnly) GTEST_SKIP() << "the tool installs a copy of its own";
    makeMisbehavingPlugin(c, path("libmisbehaving.so"));
    ToolRun run = tavfx("check-plugin " + path("libmisbehaving.so"));
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("FAILED"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
}

TEST_P(MisbehavingPluginToolTest, RenderFailsWhenThePluginDoesNotLoad) {
    const MisbehavingPlugin& c = GetParam();
    if (c.installedFileOnly || c.loads) GTEST_SKIP() << "it loads, or the tool installs a copy of its own";
    makeMisbehavingPlugin(c, path("libmisbehaving.so"));
    ToolRun run = tavfx("render --plugin " + path("libmisbehaving.so") + " --effect 8008 --output " + path("out.png"));
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("did not load: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    EXPECT_FALSE(exists(path("out.png")));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MisbehavingPluginToolTest, ::testing::ValuesIn(misbehavingPlugins()),
                         [](const auto& info) { return misbehavingName(info.param); });

struct BadRun {
    const char* name;
    const char* arguments;  // %s stands for the output path
    const char* message;    // part of the one error line
};

class TavfxErrorTest : public TavfxTest, public ::testing::WithParamInterface<BadRun> {};

TEST_P(TavfxErrorTest, FailsWithOneLineAndNoOutputFile) {
    const BadRun& bad = GetParam();
    std::string arguments = bad.arguments;
    size_t at = arguments.find("%s");
    if (at != std::string::npos) arguments.replace(at, 2, path("out.png"));
    ToolRun run = tavfx(arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(bad.message), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_FALSE(exists(path("out.png")));
    EXPECT_FALSE(exists(path("out.png.partial")));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, TavfxErrorTest,
    ::testing::Values(BadRun{"UnknownOption", "render --colour red --output %s", "unknown or incomplete option"},
                      BadRun{"MissingValue", "render --output %s --effect", "unknown or incomplete option"},
                      BadRun{"UnknownEffectId", "render --effect 2 --output %s", "unknown effect '2'"},
                      BadRun{"UnknownEffectName", "render --effect sparkle --output %s", "unknown effect"},
                      BadRun{"UnreadableInput", "render --input /nonexistent.png --output %s", "cannot read image"},
                      BadRun{"CorruptInput", "render --input /etc/hostname --output %s", "cannot read image"},
                      BadRun{"BadSize", "render --size 12by4 --output %s", "bad size"},
                      BadRun{"ZeroSize", "render --size 0x4 --output %s", "bad size"},
                      BadRun{"UnwritableOutput", "render --output /nonexistent/dir/out.png", "cannot write"},
                      BadRun{"UnknownCommand", "paint", "unknown command"},
                      BadRun{"MissingOverlayFile", "render --overlay sandstone=/nonexistent.png --output %s", "cannot read image"},
                      BadRun{"UnknownOverlay", "render --overlay glitter=/etc/hostname --output %s", "bad overlay"},
                      BadRun{"MissingPlugin", "render --plugin /nonexistent.so --output %s", "cannot read plug-in"},
                      BadRun{"SheetBadColumns", "sheet --columns 0 --output %s", "bad column count"},
                      BadRun{"SheetUnreadableInput", "sheet --input /nonexistent.jpg --output %s", "cannot read image"},
                      BadRun{"CheckPluginWithoutFile", "check-plugin", "needs a plug-in file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
