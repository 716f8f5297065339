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
                      BadRun{"UnknownCommand", "paint", "unknown command"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
