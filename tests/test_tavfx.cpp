// The tavfx tool, run as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <fstream>

#include <algorithm>
#include <string>

#include "host/image_io.h"
#include "tests/support/misbehaving_plugins.h"
#include "tests/support/tool_run.h"

namespace {

using TavfxTest = ToolTest;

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

// One effect drawn, one effect built (with normal, which init always
// builds); a sheet builds them all.
TEST_F(TavfxTest, RenderBuildsOnlyTheEffectItDraws) {
    const struct {
        const char* command;
        size_t fragmentShaders;
    } CASES[] = {
        {"render --size 16x16 --effect sepia", 2},
        {"render --size 16x16 --effect normal", 1},
        {"render --size 16x16 --effect old-time-photo", 2},
        {"render --size 16x16 --effect aster", 1},
        {"sheet --columns 6", 15},  // the 14 internal programs and the built-in one
    };
    for (const auto& c : CASES) {
        ToolRun run = tavfx(std::string(c.command) + " --verbose --output " + path("one.png"));
        ASSERT_EQ(run.status, 0) << run.output;
        size_t compiled = 0;
        for (size_t at = run.output.find("Fragment shader compiled"); at != std::string::npos;
             at = run.output.find("Fragment shader compiled", at + 1)) {
            ++compiled;
        }
        EXPECT_EQ(compiled, c.fragmentShaders) << c.command << "\n" << run.output;
    }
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
        EXPECT_NE(run.output.find("all 10 steps passed"), std::string::npos) << run.output;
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
                      PluginCheck{"GlInDestroy", "probe_gl_in_destroy", "Destroy after the GL context is gone"},
                      // A crash is the step it happened in; with the sanitizers the process exits instead.
                      PluginCheck{"CrashInDraw", "probe_crash_in_draw", "prepareFilterDraw and a drawn frame: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TavfxTest, CheckPluginReportsEveryStepBeforeACrashThroughAPipe) {
    ToolRun run = tavfx(std::string("check-plugin ") + TAV_PLUGIN_DIR + "/probe_crash_in_draw.so");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("passed  install into the device tree"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("passed  initFilter"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("FAILED  prepareFilterDraw and a drawn frame: "), std::string::npos) << run.output;
}

TEST_F(TavfxTest, CheckPluginPassesAPassThroughFilterWhenToldTo) {
    ToolRun run = tavfx(std::string("check-plugin --passthrough ") + TAV_PLUGIN_DIR + "/probe_passthrough.so");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("all 10 steps passed"), std::string::npos) << run.output;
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

// --- Hostile inputs and outputs

// One run with its peak resident memory, as the kernel counted it.
struct MeasuredRun {
    int status;
    std::string output;
    long peakKilobytes;
};

MeasuredRun tavfxMeasured(const std::string& arguments) {
    MeasuredRun run{-1, "", 0};
    int out[2];
    if (pipe(out) != 0) return run;
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        execl("/bin/sh", "sh", "-c", ("exec " + std::string(TAVFX_PATH) + " " + arguments).c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    struct rusage usage = {};
    if (wait4(child, &status, 0, &usage) == child) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakKilobytes = usage.ru_maxrss;
    }
    return run;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A JPEG of 1 KB whose frame header claims 23000 x 23000.
std::string jpegBomb() {
    std::string jpeg = "\xFF\xD8";                                                  // SOI
    jpeg += std::string("\xFF\xC0\x00\x11\x08\x59\xD8\x59\xD8\x03", 10);         // SOF0: 8 bits, 23000 x 23000
    jpeg += std::string("\x01\x22\x00\x02\x11\x01\x03\x11\x01", 9);              // three components
    jpeg += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);  // SOS
    jpeg += std::string(1000, '\0');
    return jpeg;
}

void pngChunk(std::string* png, const char* type, const std::string& data) {
    const uint32_t length = uint32_t(data.size());
    const char size[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    png->append(size, 4);
    std::string body = std::string(type, 4) + data;
    png->append(body);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    const char check[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    png->append(check, 4);
}

// A valid grey PNG of width x height, every pixel 0: 16000 x 16000 deflates
// to a few hundred KB and decodes to a gigabyte.
std::string blackPng(uint32_t width, uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    const char header[13] = {char(width >> 24), char(width >> 16), char(width >> 8), char(width),
                             char(height >> 24), char(height >> 16), char(height >> 8), char(height),
                             8, 0, 0, 0, 0};
    pngChunk(&png, "IHDR", std::string(header, 13));
    z_stream stream = {};
    deflateInit(&stream, 9);
    std::vector<Bytef> row(width + 1, 0);  // filter byte and pixels
    std::vector<Bytef> chunk(1 << 16);
    std::string idat;
    for (uint32_t y = 0; y <= height; ++y) {
        stream.next_in = row.data();
        stream.avail_in = y < height ? uInt(row.size()) : 0;
        do {
            stream.next_out = chunk.data();
            stream.avail_out = uInt(chunk.size());
            deflate(&stream, y < height ? Z_NO_FLUSH : Z_FINISH);
            idat.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    pngChunk(&png, "IDAT", idat);
    pngChunk(&png, "IEND", "");
    return png;
}

struct Hostile {
    const char* name;
    void (*prepare)(const std::string& dir);  // makes the inputs and whatever stands at out.png
    const char* arguments;                     // {dir} stands for the test's folder
    const char* message;                       // part of the one error line
    bool (*untouched)(const std::string& dir); // what must still be as it was
    bool bomb;                                 // refused before decoding: memory stays small
};

bool nothingAtOutput(const std::string& dir) {
    struct stat info;
    return lstat((dir + "/out.png").c_str(), &info) != 0;
}

bool victimUntouched(const std::string& dir) {
    std::ifstream victim(dir + "/victim.txt");
    std::string text((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>());
    return text == "precious\n";
}

bool onlyWhatWasThere(const std::string& dir) {
    // No temporary file of ours left beside the output.
    FILE* listing = popen(("ls -A " + dir).c_str(), "r");
    char name[512];
    bool clean = true;
    while (listing != nullptr && fgets(name, sizeof name, listing) != nullptr) {
        std::string entry(name);
        clean = clean && !(entry.compare(0, 9, ".out.png.") == 0 && entry.size() == 9 + 6 + 1);  // mkstemp's
    }
    if (listing != nullptr) pclose(listing);
    return clean;
}

void makeVictim(const std::string& dir) {
    writeBytes(dir + "/victim.txt", "precious\n");
}

const Hostile HOSTILE[] = {
    {"JpegBomb", [](const std::string& dir) { writeBytes(dir + "/bomb.jpg", jpegBomb()); },
     "render --input {dir}/bomb.jpg --output {dir}/out.png", "23000x23000 is larger than 8192x8192", nothingAtOutput,
     true},
    {"PngBomb", [](const std::string& dir) { writeBytes(dir + "/bomb.png", blackPng(16000, 16000)); },
     "render --input {dir}/bomb.png --output {dir}/out.png", "16000x16000 is larger than 8192x8192", nothingAtOutput,
     true},
    {"OverlayBomb", [](const std::string& dir) { writeBytes(dir + "/bomb.png", blackPng(16000, 16000)); },
     "render --effect sandstone --overlay sandstone={dir}/bomb.png --output {dir}/out.png",
     "16000x16000 is larger than 8192x8192", nothingAtOutput, true},
    {"TooWideInput", [](const std::string& dir) { writeBytes(dir + "/wide.png", blackPng(20000, 1)); },
     "render --input {dir}/wide.png --size 64x64 --output {dir}/out.png", "20000x1 is larger than 8192x8192",
     nothingAtOutput, true},
    {"TooWideOverlay", [](const std::string& dir) { writeBytes(dir + "/wide.png", blackPng(20000, 1)); },
     "render --effect sandstone --overlay sandstone={dir}/wide.png --output {dir}/out.png",
     "20000x1 is larger than 8192x8192", nothingAtOutput, true},
    {"FifoAsOutput", [](const std::string& dir) { mkfifo((dir + "/out.png").c_str(), 0644); },
     "render --output {dir}/out.png", "it exists and is not a regular file",
     [](const std::string& dir) {
         struct stat info;
         return lstat((dir + "/out.png").c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
     },
     false},
    {"SymlinkAsOutput",
     [](const std::string& dir) {
         makeVictim(dir);
         if (symlink((dir + "/victim.txt").c_str(), (dir + "/out.png").c_str()) != 0) abort();
     },
     "render --output {dir}/out.png", "it exists and is not a regular file", victimUntouched, false},
    {"DirectoryAsOutput", [](const std::string& dir) { mkdir((dir + "/out.png").c_str(), 0755); },
     "render --output {dir}/out.png", "it exists and is not a regular file", onlyWhatWasThere, false},
    {"DeviceAsOutput",
     [](const std::string& dir) {
         // As /dev/full is: as root the old rename replaced the device node.
         if (mknod((dir + "/out.png").c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) abort();
     },
     "render --output {dir}/out.png", "it exists and is not a regular file",
     [](const std::string& dir) {
         struct stat info;
         return lstat((dir + "/out.png").c_str(), &info) == 0 && S_ISCHR(info.st_mode);
     },
     false},
    {"PluginThatDoesNotLoad",
     [](const std::string& dir) { writeBytes(dir + "/libtruncated.so", std::string(3000, '\x7f')); },
     "render --plugin {dir}/libtruncated.so --effect 8008 --output {dir}/out.png", "did not load",
     nothingAtOutput, false},
};

class HostileInputTest : public TavfxTest, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileInputTest, FailsWithOneLineInBoundedMemoryAndTouchesNothing) {
    const Hostile& c = GetParam();
    if (std::string(c.name) == "DeviceAsOutput" && geteuid() != 0) GTEST_SKIP() << "needs root to make a device";
    c.prepare(mDir);
    std::string arguments = c.arguments;
    for (size_t at; (at = arguments.find("{dir}")) != std::string::npos;) arguments.replace(at, 5, mDir);
    MeasuredRun run = tavfxMeasured(arguments);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_TRUE(c.untouched(mDir));
    EXPECT_TRUE(onlyWhatWasThere(mDir));
    if (c.bomb) {
        EXPECT_LT(run.peakKilobytes, 64 * 1024) << "a refused input must not be decoded";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileInputTest, ::testing::ValuesIn(HOSTILE),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TavfxTest, APlantedTemporaryLinkIsNeverFollowed) {
    makeVictim(mDir);
    for (const char* planted : {"/out.png.partial", "/.out.png.partial"}) {
        ASSERT_EQ(symlink((mDir + "/victim.txt").c_str(), (mDir + planted).c_str()), 0);
    }
    ToolRun run = tavfx("render --output " + path("out.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(victimUntouched(mDir));
    struct stat info;
    ASSERT_EQ(lstat(path("out.png").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    EXPECT_TRUE(onlyWhatWasThere(mDir));
}

TEST_F(TavfxTest, InterruptedSheetLeavesNoFileBehind) {
    Image input = makeImage(1600, 1200);
    std::string error;
    ASSERT_TRUE(writeImage(path("in.png"), input, &error)) << error;
    for (int delayMs : {100, 400, 900}) {
        pid_t child = fork();
        if (child == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(TAVFX_PATH, "tavfx", "sheet", "--input", path("in.png").c_str(), "--output",
                  path("sheet.png").c_str(), nullptr);
            _exit(127);
        }
        usleep(useconds_t(delayMs) * 1000);
        kill(child, SIGINT);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(onlyWhatWasThere(mDir));
        struct stat info;
        bool whole = stat(path("sheet.png").c_str(), &info) != 0 || readImage(path("sheet.png"), &input, &error);
        EXPECT_TRUE(whole) << "a sheet.png is either whole or absent";
        unlink(path("sheet.png").c_str());
    }
}

// --- Phone photos

std::string encodeJpeg(const Image& image, int quality) {
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(encoder, image.rgba.data(), image.width, 0, image.height, TJPF_RGBA, &jpeg, &size,
                          TJSAMP_420, quality, 0),
              0);
    std::string bytes(reinterpret_cast<char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return bytes;
}

Image decodeJpeg(const std::string& bytes) {
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    tjDecompressHeader3(decoder, data, bytes.size(), &width, &height, &subsampling, &colourspace);
    Image image = makeImage(width, height);
    EXPECT_EQ(tjDecompress2(decoder, data, bytes.size(), image.rgba.data(), width, 0, height, TJPF_RGBA, 0), 0);
    tjDestroy(decoder);
    return image;
}

// A photo-like picture: smooth gradients with some texture.
Image photo(int width, int height) {
    Image image = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t((x * 255) / width);
            p[1] = uint8_t((y * 255) / height);
            p[2] = uint8_t(128 + 60 * ((x / 3 + y / 5) % 2));
            p[3] = 255;
        }
    }
    return image;
}

TEST_F(TavfxTest, JpegDecodesAsLibjpegTurboDecodesIt) {
    const std::string jpeg = encodeJpeg(photo(67, 41), 90);
    writeBytes(path("photo.jpg"), jpeg);
    ToolRun run = tavfx("render --effect normal --input " + path("photo.jpg") + " --output " + path("out.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    Image output;
    std::string error;
    ASSERT_TRUE(readImage(path("out.png"), &output, &error)) << error;
    EXPECT_TRUE(output.rgba == decodeJpeg(jpeg).rgba);
}

// The JPEG with an APP1 EXIF block holding only the orientation tag.
std::string withOrientation(const std::string& jpeg, int orientation) {
    std::string exif = "Exif";
    exif += std::string("\0\0", 2);
    exif += std::string("MM\0*\0\0\0\x08", 8);                   // big-endian TIFF, IFD at 8
    exif += std::string("\0\x01", 2);                             // one entry
    exif += std::string("\x01\x12\0\x03\0\0\0\x01", 8);           // Orientation, SHORT, 1 value
    exif += std::string("\0", 1) + char(orientation) + std::string("\0\0", 2);
    exif += std::string("\0\0\0\0", 4);                           // no next IFD
    const size_t length = exif.size() + 2;
    std::string segment = std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xff) + exif;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// Four flat quarters of distinct colours on a 32 x 16 picture: any turn or
// mirror shows, and JPEG keeps flat 8 x 8 blocks almost exact.
Image quarters() {
    const uint8_t colours[4][3] = {{230, 30, 30}, {30, 200, 40}, {40, 40, 220}, {240, 230, 60}};
    Image image = makeImage(32, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            const uint8_t* c = colours[(y / 8) * 2 + (x / 16)];
            uint8_t* p = &image.rgba[(size_t(y) * 32 + size_t(x)) * 4];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 255;
        }
    }
    return image;
}

TEST_F(TavfxTest, EveryExifOrientationComesOutUpright) {
    const Image visual = quarters();
    // Where the stored image's 0th row and 0th column lie in the picture as
    // shown, for orientations 1 to 8 (EXIF 2.3, tag 0x0112).
    enum Side { TOP, BOTTOM, LEFT, RIGHT };
    const Side ROW[9] = {TOP, TOP, TOP, BOTTOM, BOTTOM, LEFT, RIGHT, RIGHT, LEFT};
    const Side COLUMN[9] = {LEFT, LEFT, RIGHT, RIGHT, LEFT, TOP, TOP, BOTTOM, BOTTOM};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const bool swaps = ROW[orientation] == LEFT || ROW[orientation] == RIGHT;
        Image stored = makeImage(swaps ? visual.height : visual.width, swaps ? visual.width : visual.height);
        for (int r = 0; r < stored.height; ++r) {
            for (int c = 0; c < stored.width; ++c) {
                int vx = 0, vy = 0;
                switch (ROW[orientation]) {
                    case TOP: vy = r; break;
                    case BOTTOM: vy = visual.height - 1 - r; break;
                    case LEFT: vx = r; break;
                    case RIGHT: vx = visual.width - 1 - r; break;
                }
                switch (COLUMN[orientation]) {
                    case LEFT: vx = c; break;
                    case RIGHT: vx = visual.width - 1 - c; break;
                    case TOP: vy = c; break;
                    case BOTTOM: vy = visual.height - 1 - c; break;
                }
                memcpy(&stored.rgba[(size_t(r) * size_t(stored.width) + size_t(c)) * 4],
                       &visual.rgba[(size_t(vy) * size_t(visual.width) + size_t(vx)) * 4], 4);
            }
        }
        writeBytes(path("turned.jpg"), withOrientation(encodeJpeg(stored, 95), orientation));
        ToolRun run = tavfx("render --effect normal --input " + path("turned.jpg") + " --output " + path("out.png"));
        ASSERT_EQ(run.status, 0) << run.output;
        Image output;
        std::string error;
        ASSERT_TRUE(readImage(path("out.png"), &output, &error)) << error;
        ASSERT_EQ(output.width, 32);
        ASSERT_EQ(output.height, 16);
        // The centre of each quarter, within JPEG's loss on flat blocks.
        for (int quarter = 0; quarter < 4; ++quarter) {
            int x = (quarter % 2) * 16 + 8, y = (quarter / 2) * 8 + 4;
            for (int k = 0; k < 3; ++k) {
                int got = output.rgba[(size_t(y) * 32 + size_t(x)) * 4 + size_t(k)];
                int want = visual.rgba[(size_t(y) * 32 + size_t(x)) * 4 + size_t(k)];
                EXPECT_NEAR(got, want, 12) << "quarter " << quarter << " channel " << k;
            }
        }
    }
}

TEST_F(TavfxTest, JpegOutputHasTheQualityAskedFor) {
    ToolRun low = tavfx("render --quality 20 --output " + path("low.jpg"));
    ToolRun high = tavfx("render --quality 98 --output " + path("high.jpg"));
    ASSERT_EQ(low.status, 0) << low.output;
    ASSERT_EQ(high.status, 0) << high.output;
    struct stat lowInfo, highInfo;
    ASSERT_EQ(stat(path("low.jpg").c_str(), &lowInfo), 0);
    ASSERT_EQ(stat(path("high.jpg").c_str(), &highInfo), 0);
    EXPECT_LT(lowInfo.st_size * 2, highInfo.st_size);
    EXPECT_NE(tavfx("render --quality 0 --output " + path("bad.jpg")).status, 0);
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
