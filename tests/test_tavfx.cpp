// The tavfx tool, run as a user runs it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "host/image_io.h"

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

INSTANTIATE_TEST_SUITE_P(Plugins, CheckPluginTest,
                         ::testing::Values(PluginCheck{"Duotone", "duotone", nullptr},
                                           PluginCheck{"Probe", "probe", nullptr},
                                           PluginCheck{"NoCreate", "probe_no_create", "Create"},
                                           PluginCheck{"NullCreate", "probe_null_create", "Create"},
                                           PluginCheck{"BadShader", "probe_bad_shader", "getFragmentShader"},
                                           PluginCheck{"NoDestroy", "probe_no_destroy", "getFilterTextures and Destroy"}),
                         [](const auto& info) { return std::string(info.param.name); });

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
