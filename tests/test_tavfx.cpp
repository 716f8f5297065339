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
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <fstream>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <set>
#include <string>

#include "host/image_io.h"
#include "tests/support/misbehaving_plugins.h"
#include "tests/support/tool_run.h"

namespace {

using TavfxTest = ToolTest;

// PNG keeps pixels exactly, so a byte that differs after this run was changed by the drawing or by
// the reading and writing around it. The normal effect therefore has to be an identity on RGBA, at
// a width and height that are odd.
TEST_F(TavfxTest, NormalEffectGivesBackThePngInputExactly) {
    Image input = makeImage(31, 17);
    // The value wraps at 256 and the alpha byte varies like the colours: i = 3 gives 111, i = 7
    // gives 259 + 1 = 260, stored as 4. Translucent pixels are thus part of the check, and a
    // renderer that multiplied colour by alpha or forced alpha to 255 would fail it.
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
    // The effect is given by number here, where other tests use names; the list test pairs 17 with
    // fisheye. With no --input the tool draws a scene of its own, and --size then sets the output
    // size exactly, since there is no picture whose proportions must be kept.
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
    // Each row pairs a command line with the number of fragment shader compilations its verbose
    // log must show. sepia expects 2, its own and the one for normal, while normal expects 1
    // because the program built at init is also the one drawn.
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
        // Counts the log lines by searching again from one character past the last hit. The marker
        // text cannot overlap itself, so no compilation is counted twice, and the loop ends when
        // find gives npos.
        for (size_t at = run.output.find("Fragment shader compiled"); at != std::string::npos;
             at = run.output.find("Fragment shader compiled", at + 1)) {
            ++compiled;
        }
        // EXPECT lets the remaining commands run after a wrong count, and the whole verbose log is
        // printed so that the extra or missing program can be found.
        EXPECT_EQ(compiled, c.fragmentShaders) << c.command << "\n" << run.output;
    }
}

// The rows are matched with their column spacing, so a change of column width in the tool has to
// be made here as well. The plug-in appears as 8008, the number after the last built-in one, 8007,
// and other tests here pass that id for a plug-in they load.
TEST_F(TavfxTest, ListNamesEveryEffectWithItsKind) {
    ToolRun run = tavfx(std::string("list --plugin ") + TAV_PLUGIN_DIR + "/duotone.so");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* row : {"0      normal", "5      old-time-photo", "17     fisheye", "22     vignette",
                            "8000   aster            built-in", "8007   hazel", "8008   duotone          plug-in"}) {
        EXPECT_NE(run.output.find(row), std::string::npos) << row << "\n" << run.output;
    }
    // One heading line, 14 internal effects, 8 built-in filters and the one plug-in: 24 line ends.
    // Adding an effect to the tool changes this sum, and the 22 effects the sheet test expects
    // too.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1 + 14 + 8 + 1);
}

// Two runs cover three things: an overlay given as name=file, an output whose format follows from
// the .jpg ending, and a plug-in picked by its own name. The last one works only if the plug-in is
// loaded before --effect is resolved.
TEST_F(TavfxTest, RendersByNameWithOverlaysAPluginAndJpegOutput) {
    Image grain = makeImage(8, 8);
    // Sets the alpha byte to 200 along with the colours, so the overlay is a partly transparent
    // grey.
    for (size_t i = 0; i < grain.rgba.size(); ++i) grain.rgba[i] = 200;
    std::string error;
    ASSERT_TRUE(writeImage(path("grain.png"), grain, &error)) << error;
    ToolRun run = tavfx("render --effect sandstone --size 32x24 --overlay sandstone=" + path("grain.png") +
                        " --output " + path("sand.jpg"));
    ASSERT_EQ(run.status, 0) << run.output;
    Image jpeg;
    ASSERT_TRUE(readImage(path("sand.jpg"), &jpeg, &error)) << error;
    // JPEG is lossy, so the size is checked and the pixels are not.
    EXPECT_EQ(jpeg.width, 32);
    run = tavfx(std::string("render --effect duotone --plugin ") + TAV_PLUGIN_DIR + "/duotone.so --size 16x16 --output " +
                path("duotone.png"));
    ASSERT_EQ(run.status, 0) << run.output;
}

TEST_F(TavfxTest, SheetHasOneTilePerEffectAndTheNormalTileIsTheInput) {
    Image input = makeImage(40, 30);
    // Every fourth byte, the alpha, is 255 and the colours are i * 13 modulo 256: the second pixel
    // starts at i = 4 with 52, 65, 78.
    for (size_t i = 0; i < input.rgba.size(); ++i) input.rgba[i] = (i % 4 == 3) ? 255 : uint8_t(i * 13);
    std::string error;
    ASSERT_TRUE(writeImage(path("in.png"), input, &error)) << error;
    ToolRun run = tavfx("sheet --input " + path("in.png") + " --columns 5 --output " + path("sheet.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    // The 22 is the 14 internal effects plus the 8 built-in filters, and the tile size is that of
    // the input. No plug-in is loaded here, otherwise the count would be higher.
    EXPECT_NE(run.output.find("22 effects, 40 x 30 tiles"), std::string::npos) << run.output;
    Image sheet;
    ASSERT_TRUE(readImage(path("sheet.png"), &sheet, &error)) << error;
    // These repeat the tool's own layout: 4 pixels between tiles and around the edge, 22 for the
    // name under a tile. The sheet is therefore 5 * 44 + 4 = 224 wide and 5 * 56 + 4 = 284 high,
    // with 22 tiles filling four rows and part of a fifth.
    const int gap = 4, label = 22;
    EXPECT_EQ(sheet.width, 5 * (40 + gap) + gap);
    EXPECT_EQ(sheet.height, 5 * (30 + label + gap) + gap);  // 22 tiles in rows of 5
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            for (int c = 0; c < 4; ++c) {
                // The normal tile comes first, so its top left corner is at (gap, gap): tile pixel
                // (0, 0) is sheet pixel (4, 4), byte (4 * 224 + 4) * 4 = 3600. ASSERT stops at the
                // first wrong byte, where EXPECT could print 4800 failures.
                ASSERT_EQ(sheet.rgba[(size_t(gap + y) * size_t(sheet.width) + size_t(gap + x)) * 4 + size_t(c)],
                          input.rgba[(size_t(y) * 40 + size_t(x)) * 4 + size_t(c)])
                    << x << ", " << y;
            }
        }
    }
}

// One plug-in and the verdict check-plugin must give on it. The rows are the table at the end of
// this group, and the test body has one branch for a pass and one for a failure.
struct PluginCheck {
    // Becomes the last part of the test's name, so it has to be unique among the rows and made of
    // letters and digits, as GoogleTest requires.
    const char* name;
    // File name without folder or .so; the test adds both.
    const char* plugin;
    // Matched directly after the word FAILED and its two spaces. It may be the start of the line,
    // as in "Create", or go on into the reason, as in "initFilter: it deleted the app's textures",
    // which makes the row stricter.
    const char* failedStep;  // null: every step passes
};

// Takes the tool helpers from the fixture and GetParam from the interface. The other parameterised
// classes here are built the same way, so that each can be given a table of its own.
class CheckPluginTest : public TavfxTest, public ::testing::WithParamInterface<PluginCheck> {};

TEST_P(CheckPluginTest, ReportsTheFirstFailingStep) {
    const PluginCheck& c = GetParam();
    ToolRun run = tavfx(std::string("check-plugin ") + TAV_PLUGIN_DIR + "/" + c.plugin + ".so");
    if (c.failedStep == nullptr) {
        EXPECT_EQ(run.status, 0) << run.output;
        // The number of steps is part of the text, so a step added to check-plugin or taken from
        // it fails the passing rows here and in the other tests that quote this line.
        EXPECT_NE(run.output.find("all 11 steps passed"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
    } else {
        EXPECT_NE(run.status, 0) << run.output;
        // Looking for the step straight after FAILED proves which step failed. The step's name
        // alone could also be found in a line that says it passed.
        EXPECT_NE(run.output.find(std::string("FAILED  ") + c.failedStep), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("steps passed"), std::string::npos) << run.output;  // it stopped there
    }
}

// Rows with nullptr are as important as the failing ones: they hold the tool to tolerating what
// the library tolerates, such as a plug-in that stays loaded or one that changes state for its own
// draw. The lambda makes the row's name the test's name, so a single row can be run with a filter.
INSTANTIATE_TEST_SUITE_P(
    Plugins, CheckPluginTest,
    ::testing::Values(PluginCheck{"Duotone", "duotone", nullptr}, PluginCheck{"Probe", "probe", nullptr},
                      PluginCheck{"NoCreate", "probe_no_create", "Create"},
                      PluginCheck{"NoGlesNeeded", "probe_no_gles",
                                  "its own libGLESv2 for the gl functions it calls: glBindTexture, glCompileShader, "},
                      PluginCheck{"NullCreate", "probe_null_create", "Create"},
                      PluginCheck{"EmptyEntry", "probe_empty_entry_7", "Create"},
                      PluginCheck{"BadShader", "probe_bad_shader", "getFragmentShader"},
                      PluginCheck{"BogusShader", "probe_bogus_shader", "getFragmentShader"},
                      PluginCheck{"NoDestroy", "probe_no_destroy", "getFilterTextures and Destroy"},
                      PluginCheck{"ManyTextures", "probe_many_textures", "getFilterTextures and Destroy"},
                      // Tolerated, as the library tolerates it: it stays loaded, with a warning.
                      PluginCheck{"NoDelete", "probe_nodelete", nullptr},
                      PluginCheck{"UniqueSymbol", "unique_symbol", nullptr},
                      PluginCheck{"EmptyFrame", "probe_empty_frame",
                                  "prepareFilterDraw and a drawn frame: the frame is empty"},
                      PluginCheck{"CameraImageUnchanged", "probe_passthrough",
                                  "prepareFilterDraw and a drawn frame: the frame is the camera image unchanged"},
                      PluginCheck{"BufferLeftBound", "probe_buffer_left_bound", nullptr},
                      PluginCheck{"GlInDestroy", "probe_gl_in_destroy", "Destroy after the GL context is gone"},
                      // State for its own draw is its own: a scissor or viewport of its choice draws;
                      // a framebuffer of its own leaves the app's frame empty.
                      PluginCheck{"ScissorInDraw", "probe_mischief_2_draw", nullptr},
                      PluginCheck{"ViewportInDraw", "probe_mischief_6_draw", nullptr},
                      PluginCheck{"FramebufferInDraw", "probe_mischief_10_draw", "prepareFilterDraw and a drawn frame"},
                      PluginCheck{"ColourMaskInInitFilter", "probe_mischief_7_init", "prepareFilterDraw and a drawn frame: the frame is empty"},
                      PluginCheck{"DeletesTheCamera", "probe_mischief_14_draw", "prepareFilterDraw and a drawn frame"},
                      PluginCheck{"DeletesAppTextures", "probe_mischief_15_init", "initFilter: it deleted the app's textures"},
                      PluginCheck{"ForeignTextures", "probe_foreign_textures", "getFilterTextures and Destroy"},
                      PluginCheck{"NegativeTextureCount", "probe_negative_textures", "getFilterTextures and Destroy"},
                      PluginCheck{"BlendingForItsDraw", "probe_mischief_1_draw", nullptr},
                      PluginCheck{"StateInInitFilter", "probe_mischief_1_init", nullptr},
                      PluginCheck{"ErrorInInitFilter", "probe_init_error", nullptr},
                      PluginCheck{"ErrorInEveryFrame", "probe_gl_error", nullptr},
                      // A crash is the step it happened in; with the sanitizers the process exits instead.
                      PluginCheck{"CrashInDraw", "probe_crash_in_draw", "prepareFilterDraw and a drawn frame: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Both ways a plug-in author meets a broken shader, the check and an actual render, have to carry
// the compiler's log through to the output. A bare "failed" would satisfy the status but neither
// of the text checks.
TEST_F(TavfxTest, AShaderThatDoesNotCompileIsReportedWithTheDriversLog) {
    const std::string plugin = std::string(TAV_PLUGIN_DIR) + "/probe_uncompiled_shader.so";
    for (const std::string& arguments :
         {"check-plugin " + plugin, "render --plugin " + plugin + " --effect 8008 --output " + path("out.png")}) {
        ToolRun run = tavfx(arguments);
        EXPECT_NE(run.status, 0) << run.output;
        // The compiler's own words: the name it does not know.
        EXPECT_NE(run.output.find("not a compiled fragment shader: "), std::string::npos) << run.output;
        // The misspelt identifier comes from the plug-in's shader source, so it can reach the
        // output only by way of the compiler's message.
        EXPECT_NE(run.output.find("undeclaredColour"), std::string::npos) << run.output;
    }
}

// C's standard output is held in a full buffer when it goes to a pipe, and a process that dies
// takes an unwritten buffer with it. The lines of the earlier steps can be here only if they were
// written out before the step that crashed.
TEST_F(TavfxTest, CheckPluginReportsEveryStepBeforeACrashThroughAPipe) {
    ToolRun run = tavfx(std::string("check-plugin ") + TAV_PLUGIN_DIR + "/probe_crash_in_draw.so");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("passed  install into the device tree"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("passed  initFilter"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("FAILED  prepareFilterDraw and a drawn frame: "), std::string::npos) << run.output;
}

// The same plug-in without the flag is the CameraImageUnchanged row above, which fails at the
// drawn frame. The flag lifts that one judgement, and the number of steps stays 11.
TEST_F(TavfxTest, CheckPluginPassesAPassThroughFilterWhenToldTo) {
    ToolRun run = tavfx(std::string("check-plugin --passthrough ") + TAV_PLUGIN_DIR + "/probe_passthrough.so");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("all 11 steps passed"), std::string::npos) << run.output;
}

// The file is a copy of duotone, which passes under its own name, so the refusal can rest on the
// file name alone.
TEST_F(TavfxTest, CheckPluginRefusesABuiltInFiltersName) {
    std::string name = "com.kelvora.android.provider.filterprovider.libginkgo.so";
    ASSERT_EQ(system(("cp " + std::string(TAV_PLUGIN_DIR) + "/duotone.so " + path(name.c_str())).c_str()), 0);
    ToolRun run = tavfx("check-plugin " + path(name.c_str()));
    EXPECT_NE(run.status, 0);
    // The name is repeated in the message and must be the full file name, since that is what the
    // author has to change.
    EXPECT_NE(run.output.find("FAILED  install: " + name + " is a built-in filter's name"), std::string::npos)
        << run.output;
}

// Installed copies of a plug-in file left in the device tree.
int installedCopiesOf(const std::string& file) {
    // Counts the names that end in the given file name and are longer than it, so an installed
    // copy is recognised whatever stands in front. A file with exactly the given name is not
    // counted: for "probe_loop_5.so", 15 characters, a name has to have at least 16.
    int copies = 0;
    DIR* directory = opendir((std::string(TAV_DEVICE_ROOT) + "/data/DownFilters/Lib").c_str());
    // A device tree without this folder gives a null directory, the loop then does not run, and
    // the answer is 0, as for an empty folder.
    for (dirent* entry = directory != nullptr ? readdir(directory) : nullptr; entry != nullptr;
         entry = readdir(directory)) {
        const std::string name = entry->d_name;
        // The length test has to come first. For a shorter name the subtraction would wrap round
        // to a huge position and compare would throw. The true or false of the whole condition is
        // added as 1 or 0.
        copies += name.size() > file.size() && name.compare(name.size() - file.size(), file.size(), file) == 0;
    }
    if (directory != nullptr) closedir(directory);
    return copies;
}

// A plug-in that calls exit() in any of its entries ends the process: that
// is never a success, and no installed copy stays.
TEST_F(TavfxTest, APluginThatEndsTheProcessFailsTheCommand) {
    for (const char* command : {"render --effect 8008 --size 8x8", "sheet"}) {
        // Ten runs in all, two commands by five entry points. Entry 1 ends the process in Create
        // and entry 5 in the draw, so the tool is left at very different stages of its work.
        for (int entry = 1; entry <= 5; ++entry) {
            const std::string file = "probe_exit_" + std::to_string(entry) + ".so";
            SCOPED_TRACE(std::string(command) + " " + file);
            ToolRun run = tavfx(std::string(command) + " --plugin " + TAV_PLUGIN_DIR + "/" + file + " --output " +
                                path("out.png"));
            // Exactly 1, whatever the plug-in handed to exit(): the status has to come from the
            // tool and not be the plug-in's own passed on.
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find("tavfx: a plug-in ended the process"), std::string::npos) << run.output;
            // The output name is the same in all ten runs, so a file written by one of them would
            // be seen here.
            EXPECT_FALSE(exists(path("out.png")));
            EXPECT_EQ(installedCopiesOf(file), 0);
        }
    }
}

// Every plug-in that leaves state behind, through check-plugin: the app's
// state is put back and what it sets holds for its own draw, so only what
// spoils its own frame (nothing drawn on the app's target) or the app's
// objects fails, with its words.
TEST_F(TavfxTest, CheckPluginOfEveryHostilePluginFailsWhereItMatters) {
    const std::set<int> emptyFrames = {3, 7, 10};  // culled, masked, drawn into a framebuffer of its own
    // Thirty runs, 15 kinds of leftover state, each made once in initFilter and once in the draw.
    // Going by the branches below, 9 of them fail and 21 pass.
    for (int kind = 1; kind <= 15; ++kind) {
        for (const char* where : {"init", "draw"}) {
            const std::string file = "probe_mischief_" + std::to_string(kind) + "_" + where + ".so";
            SCOPED_TRACE(file);
            ToolRun run = tavfx(std::string("check-plugin ") + TAV_PLUGIN_DIR + "/" + file);
            const bool init = std::string(where) == "init";
            // This case has to be tested before the others. Kind 15 in initFilter is not in
            // emptyFrames and the second condition asks for a draw, so without this branch it
            // would fall through to the one that expects success. Kind 14 in initFilter does fall
            // through, and passes.
            if (kind == 15 && init) {  // the app's textures it deletes stay deleted
                EXPECT_NE(run.output.find("FAILED  initFilter: it deleted the app's textures"), std::string::npos)
                    << run.output;
            } else if (emptyFrames.count(kind) != 0 || (kind >= 14 && !init)) {  // 14, 15: the camera deleted too
                EXPECT_NE(run.output.find("FAILED  prepareFilterDraw and a drawn frame"), std::string::npos)
                    << run.output;
            } else {
                // Here the plug-in's state does no harm, and the check has to say so. Failing it
                // would be as wrong as passing a frame that stays empty.
                EXPECT_EQ(run.status, 0) << run.output;
                EXPECT_NE(run.output.find("all 11 steps passed"), std::string::npos) << run.output;
            }
        }
    }
}

// What a plug-in leaves for itself is named as a warning, and it passes.
TEST_F(TavfxTest, CheckPluginWarnsOfStateAndErrorsAPluginLeavesForItself) {
    // Each text is what follows the warning mark, and the plug-in named beside it also has to
    // pass, with status 0. The same three plug-ins are passing rows in the CheckPluginTest table.
    const struct {
        const char* plugin;
        const char* warning;
    } CASES[] = {
        {"probe_mischief_1_init", "in initFilter; it is set again for each of its frames"},
        {"probe_init_error", "initFilter left GL error 0x502"},
        {"probe_gl_error", "prepareFilterDraw raised GL error 0x500"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.plugin);
        ToolRun run = tavfx(std::string("check-plugin ") + TAV_PLUGIN_DIR + "/" + c.plugin + ".so");
        EXPECT_EQ(run.status, 0) << run.output;
        // The spaces on both sides match the mark as it stands at the head of a line, so the word
        // inside some other message is not enough.
        EXPECT_NE(run.output.find("  warning "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.warning), std::string::npos) << run.output;
    }
}

// Whatever a plug-in does to its process, a command fails with one line and
// leaves nothing behind: no installed copy, no process, no output or partial
// file. Each row is one way a plug-in ends, prints or wanders; after every
// row the device tree, the process group and the output folder are checked.
std::string readBytes(const std::string& path);

// One misdeed of a plug-in under one command of the tool. survivalCases makes the rows,
// survivalName their test names, and the test derives arguments and expected files from the
// command.
struct SurvivalCase {
    const char* name;
    const char* command;  // "render", "sheet", "batch" or "video"
    // File name without .so. The test also hands it to installedCopiesOf, with the ending put
    // back, to look for leftovers.
    const char* plugin;
    bool succeeds;        // the plug-in's deed harms nothing: the output is written
};

class PluginSurvivalTest : public TavfxTest, public ::testing::WithParamInterface<SurvivalCase> {};

// Crosses four commands with nine deeds into 36 rows, so a new deed is tried under all four
// commands by adding one line. The rows keep pointers to string literals, which outlive the local
// DEEDS array they are copied from.
std::vector<SurvivalCase> survivalCases() {
    std::vector<SurvivalCase> rows;
    const struct {
        const char* name;
        const char* plugin;
        bool succeeds;
    } DEEDS[] = {
        {"Abort", "probe_hostile_1_draw", false},
        {"RaisesTerm", "probe_hostile_2_draw", false},
        {"UnderscoreExitZero", "probe_hostile_3_draw", false},
        {"Crash", "probe_crash_in_draw", false},
        {"ExitInCreate", "probe_exit_1", false},
        {"ExitInDraw", "probe_exit_5", false},
        {"Grandchild", "probe_hostile_7_draw", true},   // killed with the group, never waited for
        {"Prints", "probe_hostile_4_draw", true},
        {"ChangesFolder", "probe_hostile_5_init", true},
    };
    for (const char* command : {"render", "sheet", "batch", "video"}) {
        for (const auto& deed : DEEDS) {
            rows.push_back({deed.name, command, deed.plugin, deed.succeeds});
        }
    }
    return rows;
}

// Puts the command before the deed, as in "renderAbort" or "videoCrash". The deed alone would
// appear four times, and GoogleTest refuses duplicate names.
std::string survivalName(const ::testing::TestParamInfo<SurvivalCase>& info) {
    return std::string(info.param.command) + info.param.name;
}

// The steps are: make the inputs, start the tool from inside the test's folder, wait for it, then
// look for what may be left over: processes, installed copies, and files in the output folder and
// in the root folder. Only after that is the status judged against the row.
TEST_P(PluginSurvivalTest, LeavesNothingBehindAndFailsUnlessTheOutputIsThere) {
    const SurvivalCase& c = GetParam();
    const std::string command = c.command;
    const std::string plugin = std::string(TAV_PLUGIN_DIR) + "/" + c.plugin + ".so";
    std::string error;
    Image input = makeImage(8, 8);
    // The multiplication binds after the remainder, so the bytes of a pixel are 40, 100, 160 and
    // 255: one flat opaque colour.
    for (size_t i = 0; i < input.rgba.size(); ++i) input.rgba[i] = uint8_t(i % 4 == 3 ? 255 : 40 + i % 4 * 60);
    ASSERT_TRUE(writeImage(path("in1.png"), input, &error)) << error;
    ASSERT_TRUE(writeImage(path("in2.png"), input, &error)) << error;
    // The clip is made by the ffmpeg program, which must be on the PATH: half a second at 10
    // frames a second, so 5 frames of 32 x 24. The other commands do not need it.
    if (command == "video") {
        ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i testsrc=size=32x24:rate=10 -t 0.5 -pix_fmt yuv420p -y " +
                          path("in.mp4"))
                             .c_str()),
                  0);
    }
    // The folder is made beforehand, so an empty listing later means that nothing was written
    // rather than that the folder is missing.
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    // Relative outputs, from the test's folder: a plug-in's chdir must not move them.
    std::vector<std::string> args;
    std::string expected;
    if (command == "render") {
        args = {"render", "--plugin", plugin, "--effect", "8008", "--input", "in1.png", "--output", "out/out.png"};
        expected = "out.png";
    } else if (command == "sheet") {
        args = {"sheet", "--plugin", plugin, "--input", "in1.png", "--output", "out/sheet.png"};
        expected = "sheet.png";
    } else if (command == "batch") {
        // One worker takes both pictures in turn. The first picture alone is not success: the
        // names expected below list both.
        args = {"render", "--plugin", plugin, "--effect", "8008", "--jobs", "1", "--output-dir", "out", "in1.png",
                "in2.png"};
        expected = "in1.png in2.png";
    } else {
        args = {"video", "--plugin", plugin, "--effect", "8008", "--input", "in.mp4", "--output", "out/out.mp4"};
        expected = "out.mp4";
    }
    // Room for the folder to come back to. The working directory belongs to the whole test
    // process, so the change must be undone before anything else relies on it.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(mDir.c_str()), 0);
    const auto start = std::chrono::steady_clock::now();
    // The tool inherits the working directory at the moment it is started, and this is what makes
    // its relative paths mean the test's folder. Going back straight afterwards does not affect
    // the tool already running.
    ToolProcess process = startTavfx(args, path("said.txt"));
    ASSERT_EQ(chdir(here), 0);
    ToolRun run = waitTavfx(process);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The process started here is taken as the head of its own group, so its pid also names the
    // group. A child that survives the tool is still a member and shows up here.
    EXPECT_FALSE(groupOutlives(process.pid, 2.0)) << "a process is left running";
    // The bound is far above what these small pictures need. It is there for a tool that waits on
    // something the plug-in left running, such as the grandchild.
    EXPECT_LT(seconds, 30.0) << "nothing a plug-in left running is waited for";
    EXPECT_EQ(installedCopiesOf(std::string(c.plugin) + ".so"), 0);
    // What the output folder holds: the outputs, whole, or nothing at all.
    std::string held;
    DIR* folder = opendir(path("out").c_str());
    std::set<std::string> names;
    for (dirent* entry = folder != nullptr ? readdir(folder) : nullptr; entry != nullptr; entry = readdir(folder)) {
        // Hidden names of more than two characters are kept, so a leftover temporary file such as
        // .tavfx-abc goes into the list and makes it differ from what is expected.
        if (entry->d_name[0] != '.' || strlen(entry->d_name) > 2) names.insert(entry->d_name);
    }
    if (folder != nullptr) closedir(folder);
    names.erase(".");
    names.erase("..");
    // The set hands the names out in sorted order, which makes the joined text comparable with the
    // row's: for a batch "in1.png in2.png". The separator is chosen before the append, so the
    // first name gets none.
    for (const std::string& name : names) held += (held.empty() ? "" : " ") + name;
    // If the tool resolved its relative output after a plug-in had moved the process to the root
    // folder, the file would appear here.
    EXPECT_FALSE(exists("/out.png") || exists("/sheet.png") || exists("/out.mp4")) << "written where it wandered";
    if (c.succeeds) {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(held, expected) << run.output;
        // readImage reads pictures, so for a clip the presence of the file under its name is the
        // whole check.
        if (command != "video") {
            Image output;
            // Takes the name up to the first blank. When there is none find gives npos, and substr
            // then returns the whole name, so the same line serves one output and several.
            const std::string first = path(("out/" + expected.substr(0, expected.find(' '))).c_str());
            EXPECT_TRUE(readImage(first, &output, &error)) << error;
        }
    } else {
        // One of these deeds ends the process with status 0, which a parent that merely passes the
        // status on would report as success. The tool has to turn it into 1.
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("tavfx: a plug-in ended the process"), std::string::npos) << run.output;
        // No finished output and no partial one. In a batch this covers both pictures, although
        // the plug-in is first called for one of them.
        EXPECT_EQ(held, "") << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Deeds, PluginSurvivalTest, ::testing::ValuesIn(survivalCases()), survivalName);

// A plug-in's own printing never reaches a picture written to standard output.
TEST_F(TavfxTest, APluginsPrintingStaysOffAPictureOnStandardOutput) {
    const std::string plugin = std::string(TAV_PLUGIN_DIR) + "/probe_hostile_4_draw.so";
    // The shell sends the two streams to two files. A helper that joins them could not show which
    // stream the plug-in's words took. The lone "-" makes the tool write the picture to standard
    // output.
    ASSERT_EQ(system((std::string(TAVFX_PATH) + " render --plugin " + plugin + " --effect 8008 --size 8x8 --output - > " +
                      path("out.png") + " 2> " + path("said.txt"))
                         .c_str()),
              0);
    Image output;
    std::string error;
    // A PNG begins with its signature, so words printed ahead of the picture would make the file
    // unreadable.
    EXPECT_TRUE(readImage(path("out.png"), &output, &error)) << error;
    // The words have to be there: they are moved to standard error, not thrown away, since a
    // plug-in author may depend on them.
    EXPECT_NE(readBytes(path("said.txt")).find("a plug-in's own words"), std::string::npos);
}

// Processes whose parent is this test (orphans come back to it: it is their
// subreaper), those that ended reaped first.
int runningChildrenOfThisTest() {
    // Takes ended children off the list first, as they would otherwise still be in /proc as
    // zombies with this parent. It reaps whichever child has ended, so it must not run while a
    // test still means to wait for one by pid. With WNOHANG the call gives 0 when the rest still
    // run and -1 when there are none.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    int children = 0;
    DIR* proc = opendir("/proc");
    for (dirent* entry = proc != nullptr ? readdir(proc) : nullptr; entry != nullptr; entry = readdir(proc)) {
        // Entries that are not processes mostly have no stat file below them, and a process may
        // end between the listing and the open. In both cases getline fails and the entry is
        // skipped.
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The second field is the program's name in brackets, and it may itself hold blanks and
        // brackets. Reading on from the last ')' copes with that: "123 (a) b) S 77" gives state S
        // and parent 77.
        const size_t close = line.rfind(')');
        int parent = 0;
        char state = 0;
        // The npos test also handles the "." entry, which leads to the system-wide /proc/stat, a
        // file whose first line has no bracket. Both values must be read before the parent is
        // compared.
        if (close != std::string::npos && sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == getpid()) {
            ++children;
        }
    }
    if (proc != nullptr) closedir(proc);
    return children;
}

// Ctrl-C, TERM or a hang-up while a plug-in loops, in a render or in a
// batch's workers: the command ends by that signal and leaves no copy, no
// process and no output.
TEST_F(TavfxTest, AStopSignalWhileAPluginLoopsLeavesNothingBehind) {
    std::string error;
    ASSERT_TRUE(writeImage(path("in.png"), makeImage(8, 8), &error)) << error;
    for (const bool batch : {false, true}) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(std::string(batch ? "batch " : "render ") + strsignal(signalNumber));
        // This probe loops in its draw, so the signal arrives while control is inside the plug-in
        // and the tool cannot count on getting it back.
        const std::string plugin = std::string(TAV_PLUGIN_DIR) + "/probe_loop_5.so";
        // The batch form goes through worker processes, which puts one more level between the tool
        // and the looping code than the plain render has.
        const std::vector<std::string> args =
            batch ? std::vector<std::string>{"render", "--plugin", plugin, "--effect", "8008", "--jobs", "2",
                                             "--output-dir", path("out"), path("in.png")}
                  : std::vector<std::string>{"render", "--plugin", plugin, "--effect", "8008", "--size", "8x8",
                                             "--output", path("out.png")};
        ToolProcess process = startTavfx(args, path("said.txt"));
        ASSERT_GT(process.pid, 0);
        // Polls for up to 30 seconds, 3000 times 10 ms, until the installed copy shows that the
        // plug-in is being loaded.
        for (int i = 0; i < 3000 && installedCopiesOf("probe_loop_5.so") == 0; ++i) usleep(10000);
        // The copy appears before the draw begins, so this half second lets the plug-in get into
        // its loop.
        usleep(500000);
        // The signal goes to the one process, where a terminal would send it to the whole
        // foreground group. The tool must therefore stop its children itself.
        kill(process.pid, signalNumber);
        int status = 0;
        // Calls waitpid directly, because the raw status tells which signal ended the process.
        ASSERT_EQ(waitpid(process.pid, &status, 0), process.pid);
        // An ordinary exit with some error code is not accepted. The tool has to end by the signal
        // itself, so that a shell or script that started it can see it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber);
        EXPECT_FALSE(groupOutlives(process.pid, 5.0)) << "the looping child still runs";
        EXPECT_EQ(installedCopiesOf("probe_loop_5.so"), 0);
        EXPECT_FALSE(exists(path("out.png")));
        EXPECT_FALSE(exists(path("out/in.png")));
        // Gives orphaned workers a moment to be handed to this process and to end before they are
        // counted.
        usleep(200000);
        EXPECT_EQ(runningChildrenOfThisTest(), 0) << "a worker still runs";
    }
    }
}

// check-plugin fails what damages the app or outlives the check, and says why.
TEST_F(TavfxTest, CheckPluginFailsWhatHarmsTheAppOrOutlivesTheCheck) {
    // Each text carries as much of the line as the row means to prove: some stop at the step's
    // name, others include the reason. The same deed can fail at different steps, as the two rows
    // for probe_hostile_11 show.
    const struct {
        const char* plugin;
        const char* failure;
    } CASES[] = {
        {"probe_hostile_6_init", "FAILED  no process left behind"},        // forks and lets the copy carry on
        {"probe_hostile_7_init", "FAILED  no process left behind"},        // a grandchild
        {"probe_hostile_9_init", "FAILED  getFragmentShader, link and initFilter: the check's process ended"},
        {"probe_hostile_10_draw", "FAILED  prepareFilterDraw and a drawn frame"},  // out of service next frame
        {"probe_hostile_11_init", "FAILED  initFilter: it deleted the app's programs"},
        {"probe_hostile_11_draw", "FAILED  prepareFilterDraw and a drawn frame: it deleted the app's programs"},
        {"probe_hostile_12_draw", "FAILED  prepareFilterDraw and a drawn frame: it wrote into the camera texture"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.plugin);
        const auto start = std::chrono::steady_clock::now();
        // Started and waited for separately, since the pid is needed afterwards to look for
        // survivors in its group.
        ToolProcess process = startTavfx({"check-plugin", std::string(TAV_PLUGIN_DIR) + "/" + c.plugin + ".so"},
                                         path("said.txt"));
        ToolRun run = waitTavfx(process);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.failure), std::string::npos) << run.output;
        // A process left behind is found at the end of the check, when earlier steps have already
        // been reported as passed. The summary line must still be absent.
        EXPECT_EQ(run.output.find("steps passed"), std::string::npos) << run.output;
        EXPECT_FALSE(groupOutlives(process.pid, 2.0)) << "a process is left running";
        EXPECT_LT(seconds, 30.0) << "nothing a plug-in left running is waited for";
        EXPECT_EQ(installedCopiesOf(std::string(c.plugin) + ".so"), 0);
    }
}

// A plug-in file past the size limit (sparse, 3 GB) is refused at once, with
// its size and the limit, by check-plugin and by render, and nothing is copied.
TEST_F(TavfxTest, APluginFilePastTheSizeLimitIsRefusedWithItsReason) {
    const int fd = open(path("libhuge.so").c_str(), O_WRONLY | O_CREAT, 0755);
    ASSERT_GE(fd, 0);
    // The file gets its length without its data, so it takes almost no disk space. The LL matters:
    // 3 << 30 is 3221225472, more than a 32-bit int can hold.
    ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);
    close(fd);
    // Both commands must give the same reason, so the limit has to lie on the path they share or
    // be applied in both.
    for (const std::string& command : {"check-plugin " + path("libhuge.so"),
                                       "render --plugin " + path("libhuge.so") + " --effect 8008 --output " +
                                           path("out.png")}) {
        SCOPED_TRACE(command);
        const auto start = std::chrono::steady_clock::now();
        ToolRun run = tavfx(command);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_NE(run.status, 0) << run.output;
        // The limit in this text is 256 MiB. The message has to name both numbers, so that the
        // author can see how far over the file is.
        EXPECT_NE(run.output.find("is 3221225472 bytes, past the limit of 268435456 bytes"), std::string::npos)
            << run.output;
        // Reading 3 GB, even of zeros, costs noticeable time and memory. The bound catches a tool
        // that reads first and judges afterwards.
        EXPECT_LT(seconds, 10.0) << "refused before it is read";
        EXPECT_EQ(installedCopiesOf("libhuge.so"), 0);
        EXPECT_FALSE(exists(path("out.png")));
    }
}

// A plug-in that kills the check's own process: its child goes with it, and
// the next run removes the copy left in the device tree.
TEST_F(TavfxTest, APluginThatKillsTheCheckLeavesACopyTheNextRunRemoves) {
    // Kept as a process of its own because the check dies in the middle, and its pid is then the
    // one way to ask whether the child died too.
    ToolProcess process = startTavfx({"check-plugin", std::string(TAV_PLUGIN_DIR) + "/probe_hostile_8_init.so"},
                                     path("said.txt"));
    ToolRun run = waitTavfx(process);
    // -1 is the value for a process that was ended by a signal and so has no exit status.
    EXPECT_EQ(run.status, -1) << run.output;
    EXPECT_FALSE(groupOutlives(process.pid, 5.0)) << "the check's child outlived it";
    // The listing loads no plug-in of its own, which shows that the clean-up belongs to the tool's
    // ordinary start and not to check-plugin.
    EXPECT_EQ(tavfx("list").status, 0);
    EXPECT_EQ(installedCopiesOf("probe_hostile_8_init.so"), 0);
}

// A plug-in that never returns, from its constructor or any entry, fails its
// step within the time limit, and the looping child is killed. The six run
// side by side, each in a process group of its own; the limit leaves room
// for the steps before the loop on two busy cores.
TEST_F(TavfxTest, CheckPluginStopsAPluginThatNeverReturns) {
    // Indexed by the number in the probe's file name. Entries 0, 1 and 2 share one step and
    // entries 3 and 4 another, so several loops must give the same line.
    const char* const STEPS[] = {
        "open with the dynamic loader, Create and getFilterName",  // 0: its constructor, inside dlopen
        "open with the dynamic loader, Create and getFilterName",  // 1: Create
        "open with the dynamic loader, Create and getFilterName",  // 2: getFilterName
        "getFragmentShader, link and initFilter",                  // 3
        "getFragmentShader, link and initFilter",                  // 4
        "prepareFilterDraw and a drawn frame",                     // 5
    };
    // In seconds, and used in three places: as the option, in the expected message and in the
    // bound on the total time.
    const int LIMIT = 10;
    ToolProcess checks[6];
    const auto start = std::chrono::steady_clock::now();
    // All six are started before one is waited for, so their time limits run at the same moment.
    // One after the other would take six limits. Each writes to a file of its own, which keeps the
    // reports apart.
    for (int entry = 0; entry <= 5; ++entry) {
        const std::string file = "probe_loop_" + std::to_string(entry) + ".so";
        checks[entry] = startTavfx({"check-plugin", "--timeout", std::to_string(LIMIT),
                                    std::string(TAV_PLUGIN_DIR) + "/" + file},
                                   path(("check-" + std::to_string(entry) + ".txt").c_str()));
        ASSERT_GT(checks[entry].pid, 0);
    }
    for (int entry = 0; entry <= 5; ++entry) {
        const std::string file = "probe_loop_" + std::to_string(entry) + ".so";
        SCOPED_TRACE(file);
        ToolRun run = waitTavfx(checks[entry]);
        EXPECT_EQ(run.status, 1) << run.output;
        // For entry 5 the whole text is "FAILED  prepareFilterDraw and a drawn frame: did not
        // return within 10 s".
        EXPECT_NE(run.output.find(std::string("FAILED  ") + STEPS[entry] + ": did not return within " +
                                  std::to_string(LIMIT) + " s"),
                  std::string::npos)
            << run.output;
        EXPECT_FALSE(groupOutlives(checks[entry].pid, 5.0)) << "a check is still running";
        EXPECT_EQ(installedCopiesOf(file), 0);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 120 seconds for all six together, a wide margin meant for slow machines. It fails if a check
    // goes on well past its limit.
    EXPECT_LT(seconds, 12.0 * LIMIT) << "the time limit is per step";
}

std::string readBytes(const std::string& path);

// Ctrl-C, TERM, a hang-up or QUIT during a check stops the child and removes the copy.
TEST_F(TavfxTest, CheckPluginInterruptedLeavesNoChildAndNoCopy) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        const std::string file = "probe_loop_5.so";
        // The time limit of 60 seconds is set well beyond the wait below, so what ends the check
        // is the signal and not the limit.
        ToolProcess check = startTavfx({"check-plugin", "--timeout", "60", std::string(TAV_PLUGIN_DIR) + "/" + file},
                                       path("check.txt"));
        ASSERT_GT(check.pid, 0);
        // Until the looping step has begun.
        for (int i = 0; i < 3000 && readBytes(path("check.txt")).find("passed  initFilter") == std::string::npos; ++i) {
            usleep(10000);
        }
        // The line seen above belongs to the step before the loop, so a little time is left for
        // the draw to start.
        usleep(300000);
        kill(check.pid, signalNumber);
        int status = 0;
        ASSERT_EQ(waitpid(check.pid, &status, 0), check.pid);
        // This holds for SIGQUIT as well: whether or not a core file is written, the status says
        // the process was ended by a signal and gives its number.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber);
        EXPECT_FALSE(groupOutlives(check.pid, 5.0)) << "the looping child still runs";
        EXPECT_EQ(installedCopiesOf(file), 0);
    }
}

// Two different plug-ins are given one file name: duotone stands installed and probe is checked.
// If the check copied over the installed file, or opened it by mistake, one of the comparisons
// below would show it.
TEST_F(TavfxTest, CheckPluginNeverTouchesAnInstalledPluginOfTheSameName) {
    const std::string directory = std::string(TAV_DEVICE_ROOT) + "/data/DownFilters/Lib/";
    // The folder may not exist yet in a fresh device tree, and cp would fail without it.
    ASSERT_EQ(system(("mkdir -p " + directory).c_str()), 0);
    const std::string installed = directory + "libduotone.so";
    ASSERT_EQ(system(("cp " + std::string(TAV_PLUGIN_DIR) + "/duotone.so " + installed).c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(installed.c_str(), &before), 0);
    ASSERT_EQ(system(("cp " + std::string(TAV_PLUGIN_DIR) + "/probe.so " + path("libduotone.so")).c_str()), 0);
    ToolRun run = tavfx("check-plugin " + path("libduotone.so"));
    EXPECT_EQ(run.status, 0) << run.output;
    // The name comes from the code that was loaded. "probe" proves that the checked file was
    // opened and not the installed one, which is duotone.
    EXPECT_NE(run.output.find("getFilterName: \"probe\""), std::string::npos) << run.output;
    struct stat after;
    ASSERT_EQ(stat(installed.c_str(), &after), 0);
    // A file put in place by a rename would have another inode, and one rewritten in place another
    // modification time, so both are compared.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    // The harder case, where the source of the copy lies in the very folder the check installs
    // into. Its clean-up must remove its own copy and leave the source.
    ToolRun same = tavfx(std::string("check-plugin ") + installed);  // checking the installed file itself
    EXPECT_EQ(same.status, 0) << same.output;
    EXPECT_TRUE(exists(installed));
    // The device tree is not part of the test's own folder, so this file has to be removed by
    // hand. Left in place, it would still be there for the tests that follow.
    unlink(installed.c_str());
}

// Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here. The
// tool must look at the kind of file before it opens or reads it, or this test would hang.
TEST_F(TavfxTest, CheckPluginOfAFifoEndsAtOnce) {
    ASSERT_EQ(mkfifo(path("libfifo.so").c_str(), 0644), 0);
    ToolRun run = tavfx("check-plugin " + path("libfifo.so"));
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("not a regular file"), std::string::npos) << run.output;
}

// --- Hostile inputs and outputs

// One run with its peak resident memory, as the kernel counted it.
struct MeasuredRun {
    // The exit status, or -1 when the process did not exit normally or could not be started.
    int status;
    std::string output;
    // From ru_maxrss, which Linux counts in kilobytes.
    long peakKilobytes;
};

// inChild runs in the child before tavfx starts: limits it sets stay.
MeasuredRun tavfxMeasured(const std::string& arguments, void (*inChild)() = nullptr) {
    // Forks, lets the child set its limits, runs the tool with both streams in one pipe, and
    // collects text, status and peak memory. It starts as a failed run, so an early return needs
    // no further settings.
    MeasuredRun run{-1, "", 0};
    int out[2];
    if (pipe(out) != 0) return run;
    pid_t child = fork();
    if (child == 0) {
        // Resource limits and ignored signals survive exec, so what is set here still holds inside
        // the tool, while the test process keeps its own.
        if (inChild != nullptr) inChild();
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        // With exec the shell is replaced by the tool. The status and memory that wait4 reports
        // then belong to the tool itself.
        execl("/bin/sh", "sh", "-c", ("exec " + std::string(TAVFX_PATH) + " " + arguments).c_str(), nullptr);
        // Reached only if exec fails. _exit leaves without running the test program's exit
        // handlers or writing its buffered output a second time; 127 is the shell's own code for a
        // command it cannot run.
        _exit(127);
    }
    // The read loop ends when no process holds the write end any more. If the parent kept its own
    // copy open, that would never happen.
    close(out[1]);
    char buffer[512];
    // The pipe is emptied before waiting. The other way round, a tool with more to say than the
    // pipe holds would block on its write while this process waited for it to end.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    struct rusage usage = {};
    // wait4 rather than waitpid, since it also returns the resource use of this one child.
    // getrusage would give the largest peak of the children so far.
    if (wait4(child, &status, 0, &usage) == child) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakKilobytes = usage.ru_maxrss;
    }
    return run;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, closed and written out by the end of the statement, so the tool
    // can read the file right after. A string is written by its length, which lets the data
    // contain zero bytes, and an existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A 64 x 64 progressive JPEG whose last scan comes `repeats` times more, as
// a decoder-time attack does on a large picture.
std::string repeatedLastScan(int repeats) {
    Image image = makeImage(64, 64);
    for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = uint8_t(i * 7);
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The progressive flag makes the encoder spread the picture over several scans, so there is a
    // last one that can be repeated. The null pointer and size 0 let the library allocate the
    // buffer, which tjFree gives back.
    tjCompress2(encoder, image.rgba.data(), 64, 0, 64, TJPF_RGBA, &jpeg, &size, TJSAMP_420, 90, TJFLAG_PROGRESSIVE);
    std::string bytes(reinterpret_cast<char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(encoder);
    // Finds the last start-of-scan marker. In the coded data a byte FF is followed by 00, so this
    // pair of bytes is a real marker and not picture data.
    size_t lastScan = bytes.rfind("\xFF\xDA");
    // The two bytes taken off the end are the end-of-image marker. For a file of N bytes with its
    // last scan at L the piece is N - 2 - L bytes long.
    std::string scan = bytes.substr(lastScan, bytes.size() - 2 - lastScan);  // up to the EOI
    std::string out = bytes.substr(0, bytes.size() - 2);
    for (int i = 0; i < repeats; ++i) out += scan;
    // The end marker goes back once, after the repeats, so the file is complete in form and the
    // number of scans is the one unusual thing about it.
    return out + "\xFF\xD9";
}

// A JPEG of 1 KB whose frame header claims 23000 x 23000.
std::string jpegBomb() {
    // The pieces add up to 2 + 10 + 9 + 14 + 1000 = 1035 bytes. There are no tables and no end
    // marker: a reader that goes by the frame header has to refuse before it needs them.
    // ProgressiveJpegBombAtASmallSize changes byte 3 of this string, so the frame header must stay
    // right after the first marker.
    std::string jpeg = "\xFF\xD8";                                                  // SOI
    // The side is stored as 59 D8, which is 89 * 256 + 216 = 23000, first for the height and then
    // for the width. The explicit length of 10 is needed because the literal contains a zero byte,
    // at which a plain C string would end.
    jpeg += std::string("\xFF\xC0\x00\x11\x08\x59\xD8\x59\xD8\x03", 10);         // SOF0: 8 bits, 23000 x 23000
    jpeg += std::string("\x01\x22\x00\x02\x11\x01\x03\x11\x01", 9);              // three components
    jpeg += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);  // SOS
    jpeg += std::string(1000, '\0');
    return jpeg;
}

// Appends one PNG chunk: length, type, data, checksum. It is also used further down to put an eXIf
// chunk into a finished file.
void pngChunk(std::string* png, const char* type, const std::string& data) {
    // The length counts the data alone, without the type or the checksum, so the empty IEND chunk
    // is written with length 0.
    const uint32_t length = uint32_t(data.size());
    const char size[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    png->append(size, 4);
    std::string body = std::string(type, 4) + data;
    png->append(body);
    // The checksum covers the type and the data but not the length, which is why the two are
    // joined in body first.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    const char check[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    png->append(check, 4);
}

// A valid grey PNG of width x height, every pixel 0: 16000 x 16000 deflates
// to a few hundred KB and decodes to a gigabyte.
std::string blackPng(uint32_t width, uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    // Width and height with the high byte first, then 8 bits a sample and colour type 0 for grey.
    // The last three zeros are compression, filter and interlace method.
    const char header[13] = {char(width >> 24), char(width >> 16), char(width >> 8), char(width),
                             char(height >> 24), char(height >> 16), char(height >> 8), char(height),
                             8, 0, 0, 0, 0};
    pngChunk(&png, "IHDR", std::string(header, 13));
    z_stream stream = {};
    deflateInit(&stream, 9);
    // One row serves for the whole picture. It is one byte longer than the width, because a PNG
    // row starts with its filter type, and 0 means unfiltered.
    std::vector<Bytef> row(width + 1, 0);  // filter byte and pixels
    std::vector<Bytef> chunk(1 << 16);
    std::string idat;
    // Runs one round more than there are rows. In the round with y equal to height there is no
    // input, and the call with Z_FINISH makes zlib write out what it still holds.
    for (uint32_t y = 0; y <= height; ++y) {
        stream.next_in = row.data();
        stream.avail_in = y < height ? uInt(row.size()) : 0;
        // Calls deflate again for as long as it fills the whole buffer, since more may be waiting.
        // When some of the buffer is left over, the row has been taken in, or in the last round
        // the stream is finished.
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

// One bad input or output and how the tool must refuse it. The functions are plain pointers, so
// the lambdas in the table cannot capture and get the test's folder as an argument.
struct Hostile {
    const char* name;
    void (*prepare)(const std::string& dir);  // makes the inputs and whatever stands at out.png
    const char* arguments;                     // {dir} stands for the test's folder
    // Looked for anywhere in the output. That there is no second line is checked by counting line
    // ends.
    const char* message;                       // part of the one error line
    bool (*untouched)(const std::string& dir); // what must still be as it was
    bool bomb;                                 // refused before decoding: memory stays small
};

bool nothingAtOutput(const std::string& dir) {
    struct stat info;
    // lstat looks at the name itself and does not follow it, so a link that points nowhere still
    // counts as something at the output.
    return lstat((dir + "/out.png").c_str(), &info) != 0;
}

// Compares the whole content, so an emptied, overwritten or lengthened file is noticed, and a
// missing one reads as empty and fails too. The text must stay the same as in makeVictim.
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
    // ls -A also lists hidden names but leaves out "." and "..". The line still has its line end,
    // which does not matter because only its first seven characters are compared.
    while (listing != nullptr && fgets(name, sizeof name, listing) != nullptr) {
        std::string entry(name);
        clean = clean && entry.compare(0, 7, ".tavfx-") != 0;  // mkstemp's
    }
    if (listing != nullptr) pclose(listing);
    return clean;
}

// The file that a link in the way of the output points to. If the tool wrote through that link,
// these words would be gone.
void makeVictim(const std::string& dir) {
    writeBytes(dir + "/victim.txt", "precious\n");
}

// The table runs from pictures that claim to be huge, through inputs that are no ordinary files,
// to outputs whose place is taken by something else. The last field is true where the refusal has
// to come before decoding, and those rows have their memory measured as well.
const Hostile HOSTILE[] = {
    {"JpegBomb", [](const std::string& dir) { writeBytes(dir + "/bomb.jpg", jpegBomb()); },
     "render --input {dir}/bomb.jpg --output {dir}/out.png", "23000x23000 is larger than 8192x8192", nothingAtOutput,
     true},
    {"ProgressiveJpegBombAtASmallSize",
     [](const std::string& dir) {
         std::string bomb = jpegBomb();
         // Byte 3 is the second byte of the frame marker, after FF D8 FF. Changing C0 to C2 leaves
         // the size and the rest of the header as they were.
         bomb[3] = '\xC2';  // SOF2: progressive, so every coefficient of 23000 x 23000 is kept
         writeBytes(dir + "/bomb.jpg", bomb);
     },
     "render --input {dir}/bomb.jpg --size 64x64 --output {dir}/out.png", "decoding it needs more than the bound of",
     nothingAtOutput, true},
    {"PngBomb", [](const std::string& dir) { writeBytes(dir + "/bomb.png", blackPng(16000, 16000)); },
     "render --input {dir}/bomb.png --output {dir}/out.png", "16000x16000 is larger than 8192x8192", nothingAtOutput,
     true},
    {"OverlayBomb", [](const std::string& dir) { writeBytes(dir + "/bomb.png", blackPng(16000, 16000)); },
     "render --effect sandstone --overlay sandstone={dir}/bomb.png --output {dir}/out.png",
     "16000x16000 is larger than 8192x8192", nothingAtOutput, true},
    {"WiderThanGlAtTheSizeAsked", [](const std::string& dir) { writeBytes(dir + "/wide.png", blackPng(20000, 1)); },
     "render --input {dir}/wide.png --size 20000x1 --output {dir}/out.png", "20000x1 is larger than this GL's texture limit",
     nothingAtOutput, false},
    {"WiderThanGlOverlay", [](const std::string& dir) { writeBytes(dir + "/wide.png", blackPng(20000, 1)); },
     "render --effect sandstone --overlay sandstone={dir}/wide.png --output {dir}/out.png",
     "sandstone overlay of 20000x1 was refused", nothingAtOutput, false},
    {"FifoAsInput", [](const std::string& dir) { mkfifo((dir + "/in.png").c_str(), 0644); },
     "render --input {dir}/in.png --output {dir}/out.png", "in.png: not a regular file", nothingAtOutput, true},
    {"SparseHugeInput",
     [](const std::string& dir) {
         writeBytes(dir + "/huge.png", blackPng(4, 4));
         // Lengthens a valid 4 x 4 picture to 2.5 billion bytes without writing them. The file
         // begins well, so its size is the reason to refuse it. abort ends the test program,
         // because the row would prove nothing without its input.
         if (truncate((dir + "/huge.png").c_str(), 2500L * 1000 * 1000) != 0) abort();
     },
     "render --input {dir}/huge.png --output {dir}/out.png", "its 2500000000 bytes are more than the bound",
     nothingAtOutput, true},
    {"EndlessProgressiveScans",
     [](const std::string& dir) { writeBytes(dir + "/scans.jpg", repeatedLastScan(1000)); },
     "render --input {dir}/scans.jpg --output {dir}/out.png", "a progressive JPEG of more than 500 scans",
     nothingAtOutput, true},
    {"FifoAsOutput", [](const std::string& dir) { mkfifo((dir + "/out.png").c_str(), 0644); },
     "render --output {dir}/out.png", "it exists and is not a regular file",
     [](const std::string& dir) {
         // Both halves are needed: something is still there, and it is still a FIFO. A tool that
         // renames its result into place would leave an ordinary file instead.
         struct stat info;
         return lstat((dir + "/out.png").c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
     },
     false},
    {"SymlinkAsOutput",
     [](const std::string& dir) {
         makeVictim(dir);
         // The link's target exists and can be written, so a tool that simply opened its output
         // would succeed and destroy the victim.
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
         // The same test as for the FIFO, here for a character device.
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

// Prepares the folder, fills in the arguments, runs the tool and judges status, message, number of
// lines, leftovers and, for the marked rows, peak memory.
TEST_P(HostileInputTest, FailsWithOneLineInBoundedMemoryAndTouchesNothing) {
    const Hostile& c = GetParam();
    if (std::string(c.name) == "DeviceAsOutput" && geteuid() != 0) GTEST_SKIP() << "needs root to make a device";
    c.prepare(mDir);
    std::string arguments = c.arguments;
    // Replaces one placeholder at a time until none is left, since a row may name the folder
    // several times. The folder's own path must not contain {dir}, or the loop would not end.
    for (size_t at; (at = arguments.find("{dir}")) != std::string::npos;) arguments.replace(at, 5, mDir);
    MeasuredRun run = tavfxMeasured(arguments);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // One line end, so one line: a library's own complaints printed beside the tool's message
    // would raise the count.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_TRUE(c.untouched(mDir));
    EXPECT_TRUE(onlyWhatWasThere(mDir));
    if (c.bomb) {
        // Against the tool refusing a missing file: its libraries' share
        // differs between builds (more under the sanitizers).
        static const long baseline = tavfxMeasured("render --input /nonexistent.png").peakKilobytes;
        // Kilobytes, so the allowance is 32 MiB above the baseline. Decoding would go far beyond
        // it: 16000 x 16000 pixels of 4 bytes are 1024000000 bytes. The baseline is static and is
        // measured once in a test process, by the first row that needs it.
        EXPECT_LT(run.peakKilobytes, baseline + 32 * 1024) << "a refused input must not be decoded";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileInputTest, ::testing::ValuesIn(HOSTILE),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TavfxTest, APlantedTemporaryLinkIsNeverFollowed) {
    makeVictim(mDir);
    // Two temporary names that could be guessed from the output's name. A tool that opened one of
    // them for writing would go through the link and overwrite the victim.
    for (const char* planted : {"/out.png.partial", "/.out.png.partial"}) {
        ASSERT_EQ(symlink((mDir + "/victim.txt").c_str(), (mDir + planted).c_str()), 0);
    }
    ToolRun run = tavfx("render --output " + path("out.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(victimUntouched(mDir));
    struct stat info;
    ASSERT_EQ(lstat(path("out.png").c_str(), &info), 0);
    // lstat and S_ISREG together show that the output is a file of its own and that neither
    // planted link was renamed into its place.
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    mode_t mask = umask(0);
    umask(mask);
    // With a mask of 022 this is 0644, the mode an ordinary program's new file gets. A temporary
    // file made by mkstemp starts as 0600, so the tool has to set the mode before the file takes
    // its final name.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    EXPECT_TRUE(onlyWhatWasThere(mDir));
}

TEST_F(TavfxTest, TheLongestLegalOutputNameIsWritten) {
    // A name of this length leaves no room for an addition. A temporary file called after the
    // output with something added would be longer than the file system allows, so its name has to
    // be formed another way.
    const std::string name = std::string(251, 'n') + ".png";  // 255 bytes, NAME_MAX
    ToolRun run = tavfx("render --size 8x8 --output " + path(name.c_str()));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(exists(path(name.c_str())));
    EXPECT_TRUE(onlyWhatWasThere(mDir));
}

TEST_F(TavfxTest, AReplacedOutputKeepsItsMode) {
    // 0600 must not become more open, and 0664 would lose its group write bit to the common mask
    // of 022 if the file were created anew. Between them the modes show that the old file's mode
    // is copied.
    for (mode_t mode : {0600, 0640, 0664}) {
        writeBytes(path("out.png"), "old");
        ASSERT_EQ(chmod(path("out.png").c_str(), mode), 0);
        ToolRun run = tavfx("render --size 8x8 --output " + path("out.png"));
        ASSERT_EQ(run.status, 0) << run.output;
        struct stat info;
        ASSERT_EQ(stat(path("out.png").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, mode);
        // The old content is the 3 bytes "old", so a larger file shows that the picture was really
        // written.
        EXPECT_GT(info.st_size, 3);
    }
}

TEST_F(TavfxTest, AFullDiskIsReportedWithItsReason) {
    // A file size limit fails the write as a full disk does: part of the
    // bytes written, then an error.
    MeasuredRun run = tavfxMeasured("render --output " + path("out.png"), [] {
        // The limit, 4096 bytes, is less than the picture needs, so the write starts well and then
        // fails part of the way.
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Going over the limit raises SIGXFSZ, which ends a process by default. Once it is
        // ignored, write returns the error "File too large" instead, and that is the path under
        // test.
        signal(SIGXFSZ, SIG_IGN);
    });
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("cannot write " + path("out.png") + ": File too large"), std::string::npos)
        << run.output;
    // "Success" is the text for error number 0. It would appear if a later call had reset the
    // number before the message was made.
    EXPECT_EQ(run.output.find("Success"), std::string::npos) << run.output;
    EXPECT_TRUE(nothingAtOutput(mDir));
    EXPECT_TRUE(onlyWhatWasThere(mDir));
}

TEST_F(TavfxTest, InterruptedSheetLeavesNoFileBehind) {
    // A large input makes each tile slow enough for the signals below to arrive while the sheet is
    // still being made.
    Image input = makeImage(1600, 1200);
    std::string error;
    ASSERT_TRUE(writeImage(path("in.png"), input, &error)) << error;
    // Three moments, so that the signal can find the tool starting up, drawing or writing. No
    // particular one is needed, because the checks below hold for all of them.
    for (int delayMs : {100, 400, 900}) {
        pid_t child = fork();
        // Starts the tool directly, without a shell, so that the signal reaches the tool and not a
        // shell around it.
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
        // The status is not examined: on a fast machine the sheet may be finished before the
        // signal, and then the run ends normally.
        waitpid(child, &status, 0);
        EXPECT_TRUE(onlyWhatWasThere(mDir));
        struct stat info;
        // A missing file is fine and ends the test of the condition there. If the file exists it
        // must be readable from start to end. input serves as scratch space here, as the picture
        // is already on disk.
        bool whole = stat(path("sheet.png").c_str(), &info) != 0 || readImage(path("sheet.png"), &input, &error);
        EXPECT_TRUE(whole) << "a sheet.png is either whole or absent";
        // Removes a finished sheet, so that the next delay cannot take it for its own result.
        unlink(path("sheet.png").c_str());
    }
}

// --- Phone photos

std::string encodeJpeg(const Image& image, int quality) {
    // Gives the JPEG as a string. The library allocates the buffer because it gets a null pointer,
    // and the bytes are copied before tjFree. The alpha of the image is dropped, since JPEG has
    // none.
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string. The pitch of 0 means rows with no padding.
    EXPECT_EQ(tjCompress2(encoder, image.rgba.data(), image.width, 0, image.height, TJPF_RGBA, &jpeg, &size,
                          TJSAMP_420, quality, 0),
              0);
    std::string bytes(reinterpret_cast<char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return bytes;
}

// The reference decoder for the tests below. The header is read first, because the image has to be
// allocated at its size before the pixels can be written into it.
Image decodeJpeg(const std::string& bytes) {
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    tjDecompressHeader3(decoder, data, bytes.size(), &width, &height, &subsampling, &colourspace);
    Image image = makeImage(width, height);
    // Flags of 0 choose the library's default methods. The comparison with the tool is exact, so
    // the tool has to decode with settings that give the same result.
    EXPECT_EQ(tjDecompress2(decoder, data, bytes.size(), image.rgba.data(), width, 0, height, TJPF_RGBA, 0), 0);
    tjDestroy(decoder);
    return image;
}

// A photo-like picture: smooth gradients with some texture.
Image photo(int width, int height) {
    // Red grows from left to right and green from top to bottom, so a turned, mirrored or shifted
    // picture does not look like the original. Alpha is 255 throughout, which lets the picture go
    // through JPEG.
    Image image = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t((x * 255) / width);
            p[1] = uint8_t((y * 255) / height);
            // Fields of 3 by 5 pixels alternate between 128 and 188, which gives the coder some
            // detail to lose: pixel (3, 0) has 1 % 2 = 1 and so 188, pixel (3, 5) has 2 % 2 = 0
            // and so 128.
            p[2] = uint8_t(128 + 60 * ((x / 3 + y / 5) % 2));
            p[3] = 255;
        }
    }
    return image;
}

TEST_F(TavfxTest, JpegDecodesAsLibjpegTurboDecodesIt) {
    // Neither 67 nor 41 is a multiple of 16, the block size of a JPEG with halved colour, so the
    // cut-off blocks at the right and lower edges are compared too.
    const std::string jpeg = encodeJpeg(photo(67, 41), 90);
    writeBytes(path("photo.jpg"), jpeg);
    ToolRun run = tavfx("render --effect normal --input " + path("photo.jpg") + " --output " + path("out.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    Image output;
    std::string error;
    ASSERT_TRUE(readImage(path("out.png"), &output, &error)) << error;
    // Exact equality is possible since both sides start from the same JPEG bytes, and the normal
    // effect and the PNG output add no loss of their own.
    EXPECT_TRUE(output.rgba == decodeJpeg(jpeg).rgba);
}

// The JPEG with an APP1 EXIF block holding only the orientation tag.
std::string withOrientation(const std::string& jpeg, int orientation) {
    // Builds the smallest EXIF block that holds the tag. The strings are given with their lengths
    // because they contain zero bytes, which would otherwise end them.
    std::string exif = "Exif";
    exif += std::string("\0\0", 2);
    exif += std::string("MM\0*\0\0\0\x08", 8);                   // big-endian TIFF, IFD at 8
    exif += std::string("\0\x01", 2);                             // one entry
    exif += std::string("\x01\x12\0\x03\0\0\0\x01", 8);           // Orientation, SHORT, 1 value
    // The value field is 4 bytes wide. A 2-byte number fills its first half, and the rest is zero.
    exif += std::string("\0", 1) + char(orientation) + std::string("\0\0", 2);
    exif += std::string("\0\0\0\0", 4);                           // no next IFD
    // A JPEG segment counts its own two length bytes but not the marker: 32 bytes of EXIF give 34,
    // written as 00 22.
    const size_t length = exif.size() + 2;
    std::string segment = std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xff) + exif;
    // Goes in directly behind the two bytes that open a JPEG. orientationTiff relies on this
    // layout when it skips 12 bytes: opening marker, segment marker, length and the six bytes
    // "Exif" with its two zeros.
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

// Four flat quarters of distinct colours on a 32 x 16 picture: any turn or
// mirror shows, and JPEG keeps flat 8 x 8 blocks almost exact.
Image quarters() {
    const uint8_t colours[4][3] = {{230, 30, 30}, {30, 200, 40}, {40, 40, 220}, {240, 230, 60}};
    Image image = makeImage(32, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Rows 0 to 7 give 0 and rows 8 to 15 give 2, and the right half adds 1. Pixel (20, 3)
            // takes colour 1 and pixel (4, 12) colour 2.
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
    // The picture as it should be seen. The loop works backwards from it, stores it the way a
    // camera held at each orientation would, and expects the tool to bring it back.
    const Image visual = quarters();
    // Where the stored image's 0th row and 0th column lie in the picture as
    // shown, for orientations 1 to 8 (EXIF 2.3, tag 0x0112).
    enum Side { TOP, BOTTOM, LEFT, RIGHT };
    // Index 0 is a filler, so that an orientation can be used as the index directly. For 6 the
    // entries are RIGHT and TOP: the first stored row is the right side of the picture and the
    // first stored column its top.
    const Side ROW[9] = {TOP, TOP, TOP, BOTTOM, BOTTOM, LEFT, RIGHT, RIGHT, LEFT};
    const Side COLUMN[9] = {LEFT, LEFT, RIGHT, RIGHT, LEFT, TOP, TOP, BOTTOM, BOTTOM};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        // If the stored rows run along a side of the picture, width and height change places, so
        // for orientations 5 to 8 the stored image is 16 x 32.
        const bool swaps = ROW[orientation] == LEFT || ROW[orientation] == RIGHT;
        Image stored = makeImage(swaps ? visual.height : visual.width, swaps ? visual.width : visual.height);
        for (int r = 0; r < stored.height; ++r) {
            for (int c = 0; c < stored.width; ++c) {
                int vx = 0, vy = 0;
                // The row settles one of the two coordinates and the column the other. Orientation
                // 6 with r = 0 and c = 3 gives vx = 31 and vy = 3.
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
        // Written to the same names on every round. The ASSERT on the run's status keeps a failed
        // run from being judged by the picture of the round before.
        writeBytes(path("turned.jpg"), withOrientation(encodeJpeg(stored, 95), orientation));
        ToolRun run = tavfx("render --effect normal --input " + path("turned.jpg") + " --output " + path("out.png"));
        ASSERT_EQ(run.status, 0) << run.output;
        Image output;
        std::string error;
        ASSERT_TRUE(readImage(path("out.png"), &output, &error)) << error;
        // The size alone already catches a tool that ignores the orientation for 5 to 8, as the
        // output would then be 16 x 32.
        ASSERT_EQ(output.width, 32);
        ASSERT_EQ(output.height, 16);
        // The centre of each quarter, within JPEG's loss on flat blocks.
        for (int quarter = 0; quarter < 4; ++quarter) {
            // The centres are (8, 4), (24, 4), (8, 12) and (24, 12), as far as possible from the
            // edges between colours, where JPEG's loss is largest.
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
    // The better file must be more than twice as large, which shows that the option reaches the
    // encoder without tying the test to exact sizes.
    EXPECT_LT(lowInfo.st_size * 2, highInfo.st_size);
    // 0 is outside the accepted range, and the run has to fail instead of choosing some other
    // quality.
    EXPECT_NE(tavfx("render --quality 0 --output " + path("bad.jpg")).status, 0);
}

// --- Photo metadata, HEIF, WebP, CMYK, panoramas

// An RGB ICC profile's first bytes as a reader checks them, then filler.
std::vector<uint8_t> rgbProfile() {
    std::vector<uint8_t> icc(300);
    for (size_t i = 0; i < icc.size(); ++i) icc[i] = uint8_t(i * 11);
    // The size field has its high byte first: 1 * 256 + 44 = 300, the length of the vector. A
    // reader that compares the two will accept the profile.
    icc[0] = 0, icc[1] = 0, icc[2] = 1, icc[3] = 44;  // size
    // Three fields of four characters, blanks included: a monitor profile, RGB data, XYZ as the
    // connection space. The signature at byte 36 follows below.
    memcpy(&icc[12], "mntrRGB XYZ ", 12);
    memcpy(&icc[36], "acsp", 4);
    return icc;
}

const char PHOTO_XMP[] = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";

// Adds an entry with the library's default format and size for its tag, and the caller fills in
// the value. The directory holds its own reference to the entry, so the returned pointer stays
// good after the unref for as long as the ExifData lives.
ExifEntry* addExif(ExifData* exif, ExifIfd ifd, ExifTag tag) {
    ExifEntry* entry = exif_entry_new();
    exif_content_add_entry(exif->ifd[ifd], entry);
    // Has to follow the adding, because libexif leaves an entry without a parent directory
    // uninitialised.
    exif_entry_initialize(entry, tag);
    exif_entry_unref(entry);
    return entry;
}

// Builds the entry by hand, because a text's length differs from case to case and libexif has no
// default data for it.
void setAscii(ExifData* exif, ExifIfd ifd, ExifTag tag, const char* text) {
    ExifEntry* entry = exif_entry_new();
    entry->tag = tag;
    entry->format = EXIF_FORMAT_ASCII;
    // The closing zero byte is part of an EXIF text and is counted. This is why the comparisons
    // later expect "N" as 2 bytes.
    entry->components = strlen(text) + 1;
    entry->size = unsigned(entry->components);
    // From malloc, since the library frees this memory together with the entry.
    entry->data = static_cast<unsigned char*>(malloc(entry->size));
    memcpy(entry->data, text, entry->size);
    exif_content_add_entry(exif->ifd[ifd], entry);
    exif_entry_unref(entry);
}

// A phone's EXIF: make, model, capture time, a GPS position, the pixel size,
// the orientation, and a thumbnail.
std::string phoneExif(int orientation, int width, int height) {
    ExifData* exif = exif_data_new();
    // The byte order is set before the numbers are stored, and each number is written with the
    // same order. Mixing them would turn a 6 into 1536.
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    setAscii(exif, EXIF_IFD_0, EXIF_TAG_MAKE, "Kelvora");
    setAscii(exif, EXIF_IFD_0, EXIF_TAG_MODEL, "K7 Pro");
    exif_set_short(addExif(exif, EXIF_IFD_0, EXIF_TAG_ORIENTATION)->data, EXIF_BYTE_ORDER_INTEL, ExifShort(orientation));
    setAscii(exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2026:07:14 18:30:05");
    exif_set_long(addExif(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION)->data, EXIF_BYTE_ORDER_INTEL, ExifLong(width));
    exif_set_long(addExif(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION)->data, EXIF_BYTE_ORDER_INTEL, ExifLong(height));
    // libexif defines the GPS tags as plain numbers outside its tag enumeration, hence the cast.
    setAscii(exif, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF), "N");
    // Not a real picture, just recognisable words between the JPEG start and end markers. The
    // metadata test looks for these words in the output to make sure the thumbnail is gone.
    static const char THUMBNAIL[] = "\xFF\xD8 old pixels \xFF\xD9";
    // The ExifData takes over this buffer and frees it at the end, so it cannot point to the
    // static array.
    exif->data = static_cast<unsigned char*>(malloc(sizeof THUMBNAIL));
    memcpy(exif->data, THUMBNAIL, sizeof THUMBNAIL);
    exif->size = sizeof THUMBNAIL;
    unsigned char* saved = nullptr;
    unsigned int size = 0;
    exif_data_save_data(exif, &saved, &size);  // "Exif\0\0" first
    std::string bytes(reinterpret_cast<char*>(saved), size);
    free(saved);
    exif_data_unref(exif);
    return bytes;
}

// A JPEG with APP1 EXIF, an ICC profile and APP1 XMP, as a phone writes it.
std::string phoneJpeg(const Image& stored, const std::string& exif) {
    // Uses libjpeg itself, because the simple TurboJPEG call used elsewhere has no way to add
    // markers of one's own.
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &jpeg, &size);
    info.image_width = JDIMENSION(stored.width);
    info.image_height = JDIMENSION(stored.height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    // Without the JFIF header the EXIF block follows the opening marker directly, which is where
    // the EXIF standard wants it.
    info.write_JFIF_header = FALSE;
    jpeg_start_compress(&info, TRUE);
    // Markers have to be written after the compression is started and before the first row, so the
    // order of these three calls and the loop below is fixed.
    jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()), unsigned(exif.size()));
    std::vector<uint8_t> icc = rgbProfile();
    jpeg_write_icc_profile(&info, icc.data(), unsigned(icc.size()));
    // The length 29 takes in the zero byte that ends the namespace text. It separates the name
    // from the packet, and jpegMetadata looks for the same 29 bytes.
    std::string xmp = std::string("http://ns.adobe.com/xap/1.0/", 29) + PHOTO_XMP;
    jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(xmp.data()), unsigned(xmp.size()));
    for (int y = 0; y < stored.height; ++y) {
        // libjpeg's interface asks for rows that are not const, although compressing only reads
        // them.
        JSAMPROW row = const_cast<JSAMPROW>(&stored.rgba[size_t(y) * size_t(stored.width) * 4]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<char*>(jpeg), size);
    free(jpeg);
    return bytes;
}

std::string readBytes(const std::string& path) {
    // A file that cannot be opened gives an empty string and no failure, so a caller that needs
    // the file has to check for that itself.
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The metadata of a written file, found with each format's own reader.
struct FoundMetadata {
    std::string exif;  // TIFF
    std::string icc;
    std::string xmp;
};

// Returns the three blocks without the identifying bytes each has in a JPEG, so they can be
// compared directly with what the PNG and WebP readers find.
FoundMetadata jpegMetadata(const std::string& bytes) {
    FoundMetadata found;
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Must be asked for before the header is read, since libjpeg otherwise skips these markers.
    // 0xFFFF lets a marker be kept at its full length, and APP2 is where the profile is found.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
        std::string data(reinterpret_cast<char*>(m->data), m->data_length);
        // EXIF and XMP share the marker APP1 and are told apart by their first bytes, which are
        // then cut off.
        if (data.compare(0, 6, std::string("Exif\0\0", 6)) == 0) found.exif = data.substr(6);
        if (data.compare(0, 29, std::string("http://ns.adobe.com/xap/1.0/", 29)) == 0) found.xmp = data.substr(29);
    }
    JOCTET* icc = nullptr;
    unsigned int length = 0;
    // Joins the profile from the pieces it may be split into, in memory from malloc. If there is
    // none, icc stays null, and free accepts that.
    if (jpeg_read_icc_profile(&info, &icc, &length)) found.icc.assign(reinterpret_cast<char*>(icc), length);
    free(icc);
    jpeg_destroy_decompress(&info);
    return found;
}

FoundMetadata pngMetadata(const std::string& bytes) {
    FoundMetadata found;
    // Starts behind the 8-byte signature. A chunk takes 12 bytes besides its data, for length,
    // type and checksum, so IEND with length 0 moves the position on by 12 and ends the loop.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        std::string type = bytes.substr(at + 4, 4), data = bytes.substr(at + 8, length);
        if (type == "eXIf") found.exif = data;
        // After the 18 bytes of keyword and zero come the compression flag, the method, and two
        // empty texts that are one zero byte each: 22 bytes in all. This fits an uncompressed
        // chunk with no language set.
        if (type == "iTXt" && data.compare(0, 18, std::string("XML:com.adobe.xmp\0", 18)) == 0) found.xmp = data.substr(22);
        if (type == "iCCP") {
            // The profile's name ends at the first zero byte, one byte for the compression method
            // follows, and the zlib data starts at name + 2.
            size_t name = data.find('\0');
            // Room for 64 KB once inflated, plenty for the 300-byte profile of these tests. A
            // larger one makes uncompress fail, and icc then stays empty.
            std::vector<Bytef> icc(1 << 16);
            uLongf size = uLongf(icc.size());
            if (uncompress(icc.data(), &size, reinterpret_cast<const Bytef*>(data.data()) + name + 2,
                           uLong(data.size() - name - 2)) == Z_OK) {
                found.icc.assign(reinterpret_cast<char*>(icc.data()), size);
            }
        }
        at += 12 + length;
    }
    return found;
}

FoundMetadata webpMetadata(const std::string& bytes) {
    FoundMetadata found;
    // Points into the string and copies nothing, so the bytes have to stay alive until the demuxer
    // is deleted.
    WebPData data = {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    // The codes are four characters long, so the blank in "XMP " belongs to it.
    const std::pair<const char*, std::string*> CHUNKS[] = {{"EXIF", &found.exif}, {"ICCP", &found.icc}, {"XMP ", &found.xmp}};
    for (const auto& chunk : CHUNKS) {
        WebPChunkIterator it;
        // Asks for the first chunk of that kind. The null test covers data that is no WebP, for
        // which the three strings stay empty.
        if (demux != nullptr && WebPDemuxGetChunk(demux, chunk.first, 1, &it)) {
            chunk.second->assign(reinterpret_cast<const char*>(it.chunk.bytes), it.chunk.size);
            WebPDemuxReleaseChunkIterator(&it);
        }
    }
    WebPDemuxDelete(demux);
    return found;
}

std::string exifText(ExifData* exif, ExifIfd ifd, ExifTag tag) {
    ExifEntry* entry = exif_content_get_entry(exif->ifd[ifd], tag);
    // Returns the entry's bytes as they are stored, with the closing zero. A missing entry gives
    // an empty string, which differs from a stored empty text of one zero byte.
    return entry != nullptr && entry->data != nullptr ? std::string(reinterpret_cast<char*>(entry->data), entry->size) : "";
}

// -1 means the entry is absent, which no size or orientation can be.
long exifNumber(ExifData* exif, ExifIfd ifd, ExifTag tag) {
    ExifEntry* entry = exif_content_get_entry(exif->ifd[ifd], tag);
    if (entry == nullptr) return -1;
    ExifByteOrder order = exif_data_get_byte_order(exif);
    // Writers may store sizes as 16 or 32 bits, so the format decides how many bytes are read.
    // Reading a short as a long would take in bytes that do not belong to it.
    return entry->format == EXIF_FORMAT_SHORT ? long(exif_get_short(entry->data, order)) : long(exif_get_long(entry->data, order));
}

// One output format: the file name, whose ending makes the tool choose the format, and the reader
// that finds the metadata in it.
struct MetadataOutput {
    const char* name;
    const char* file;
    FoundMetadata (*found)(const std::string& bytes);
};

class PhotoMetadataTest : public TavfxTest, public ::testing::WithParamInterface<MetadataOutput> {};

// Sends one phone-like JPEG through an effect into each format. The author's data must arrive
// unchanged, while the entries that describe the pixels must be made to fit the new ones.
TEST_P(PhotoMetadataTest, ExifIccAndXmpAreKeptWithOrientationOneAndNoThumbnail) {
    // Stored 16 x 32 and turned a quarter (orientation 6): shown 32 x 16.
    Image stored = photo(16, 32);
    const std::string exif = phoneExif(6, 16, 32);
    writeBytes(path("phone.jpg"), phoneJpeg(stored, exif));
    ToolRun run = tavfx("render --effect sepia --input " + path("phone.jpg") + " --output " + path(GetParam().file));
    ASSERT_EQ(run.status, 0) << run.output;
    FoundMetadata found = GetParam().found(readBytes(path(GetParam().file)));
    std::vector<uint8_t> icc = rgbProfile();
    // Byte for byte: the profile says how the colours are to be read, so it has to go along
    // without being rewritten.
    EXPECT_EQ(found.icc, std::string(icc.begin(), icc.end()));
    EXPECT_EQ(found.xmp, PHOTO_XMP);
    ASSERT_FALSE(found.exif.empty());
    // The three readers return the bare TIFF block, but libexif expects the six identifying bytes
    // in front, so they are put back.
    std::string block = std::string("Exif\0\0", 6) + found.exif;
    ExifData* out = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(block.data()), unsigned(block.size()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(exifText(out, EXIF_IFD_0, EXIF_TAG_MAKE), std::string("Kelvora", 8));
    EXPECT_EQ(exifText(out, EXIF_IFD_0, EXIF_TAG_MODEL), std::string("K7 Pro", 7));
    EXPECT_EQ(exifText(out, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL), std::string("2026:07:14 18:30:05", 20));
    EXPECT_EQ(exifText(out, EXIF_IFD_GPS, ExifTag(EXIF_TAG_GPS_LATITUDE_REF)), std::string("N", 2));
    // The pixels have been turned already. If the tag still said 6, a viewer would turn the
    // picture a second time.
    EXPECT_EQ(exifNumber(out, EXIF_IFD_0, EXIF_TAG_ORIENTATION), 1);
    // Stored as 16 x 32 in the input, so this pair also shows that the sizes were changed over
    // along with the turn.
    EXPECT_EQ(exifNumber(out, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), 32);
    EXPECT_EQ(exifNumber(out, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), 16);
    EXPECT_EQ(out->size, 0u) << "a thumbnail of the unedited picture";
    // The second directory describes the thumbnail. With the thumbnail gone it has to be empty
    // too, or it would point to data that is not there.
    EXPECT_EQ(out->ifd[EXIF_IFD_1]->count, 0u);
    // Searches the raw block, which also catches thumbnail bytes that were left in place with
    // nothing pointing to them any more.
    EXPECT_EQ(found.exif.find(" old pixels "), std::string::npos);
    exif_data_unref(out);
}

INSTANTIATE_TEST_SUITE_P(Outputs, PhotoMetadataTest,
                         ::testing::Values(MetadataOutput{"Jpeg", "out.jpg", jpegMetadata},
                                           MetadataOutput{"Png", "out.png", pngMetadata},
                                           MetadataOutput{"Webp", "out.webp", webpMetadata}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first run puts the metadata into a PNG and the second has to read it from there. The PNG is
// already upright and keeps its size in the second run, so there is nothing to adjust and the
// three blocks must be identical.
TEST_F(TavfxTest, PngMetadataIsReadToo) {
    writeBytes(path("phone.jpg"), phoneJpeg(photo(16, 32), phoneExif(6, 16, 32)));
    ToolRun run = tavfx("render --input " + path("phone.jpg") + " --output " + path("a.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    run = tavfx("render --effect gray --input " + path("a.png") + " --output " + path("b.jpg"));
    ASSERT_EQ(run.status, 0) << run.output;
    FoundMetadata png = pngMetadata(readBytes(path("a.png"))), jpeg = jpegMetadata(readBytes(path("b.jpg")));
    // Without this, two empty blocks would count as equal and the test would prove nothing.
    ASSERT_FALSE(png.exif.empty());
    EXPECT_EQ(jpeg.exif, png.exif);
    EXPECT_EQ(jpeg.icc, png.icc);
    EXPECT_EQ(jpeg.xmp, png.xmp);
}

TEST_F(TavfxTest, HeicDecodesAsLibheifDecodesIt) {
    const Image input = photo(64, 48);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    // Fails on a machine whose libheif has no HEVC encoder, and the test cannot be run without
    // one.
    ASSERT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 80);
    heif_image* image = nullptr;
    heif_image_create(64, 48, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &image);
    heif_image_add_plane(image, heif_channel_interleaved, 64, 48, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Copied row by row, because the library may make its rows longer than 64 * 4 bytes; the
    // stride gives the real distance.
    for (int y = 0; y < 48; ++y) memcpy(plane + y * stride, &input.rgba[size_t(y) * 64 * 4], 64 * 4);
    ASSERT_EQ(heif_context_encode_image(context, image, encoder, nullptr, nullptr).code, heif_error_Ok);
    ASSERT_EQ(heif_context_write_to_file(context, path("photo.heic").c_str()).code, heif_error_Ok);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);

    ToolRun run = tavfx("render --input " + path("photo.heic") + " --output " + path("out.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    Image output;
    std::string error;
    ASSERT_TRUE(readImage(path("out.png"), &output, &error)) << error;

    // A second context reads the file afresh, so the reference comes from the same bytes on disk
    // that the tool was given and not from the encoder's memory.
    context = heif_context_alloc();
    ASSERT_EQ(heif_context_read_from_file(context, path("photo.heic").c_str(), nullptr).code, heif_error_Ok);
    heif_image_handle* handle = nullptr;
    heif_context_get_primary_image_handle(context, &handle);
    heif_image* decoded = nullptr;
    ASSERT_EQ(heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code,
              heif_error_Ok);
    const uint8_t* pixels = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    ASSERT_EQ(output.width, 64);
    ASSERT_EQ(output.height, 48);
    for (int y = 0; y < 48; ++y) {
        // HEVC coding was lossy, but both sides decode the same file, so the rows must agree
        // exactly. Rows are compared one at a time, since the reference may have padding between
        // them.
        ASSERT_EQ(memcmp(&output.rgba[size_t(y) * 64 * 4], pixels + y * stride, 64 * 4), 0) << "row " << y;
    }
    heif_image_release(decoded);
    heif_image_handle_release(handle);
    heif_context_free(context);
}

TEST_F(TavfxTest, WebpIsReadAsLibwebpDecodesItAndWritten) {
    const Image input = photo(40, 24);
    uint8_t* webp = nullptr;
    // At quality 75 the encoder loses detail, which does not matter: the reference below is
    // decoded from the same bytes.
    size_t size = WebPEncodeRGBA(input.rgba.data(), 40, 24, 40 * 4, 75, &webp);
    ASSERT_GT(size, 0u);
    const std::string bytes(reinterpret_cast<char*>(webp), size);
    WebPFree(webp);
    writeBytes(path("in.webp"), bytes);
    ToolRun run = tavfx("render --input " + path("in.webp") + " --output " + path("out.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    Image output;
    std::string error;
    ASSERT_TRUE(readImage(path("out.png"), &output, &error)) << error;
    int width = 0, height = 0;
    uint8_t* reference = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &width, &height);
    ASSERT_EQ(output.width, width);
    ASSERT_EQ(output.height, height);
    EXPECT_EQ(memcmp(output.rgba.data(), reference, output.rgba.size()), 0);
    WebPFree(reference);

    // Written as WebP: libwebp decodes it to the picture, within lossy
    // coding's loss on a smooth picture (mean step at most 3).
    run = tavfx("render --input " + path("out.png") + " --quality 90 --output " + path("again.webp"));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string again = readBytes(path("again.webp"));
    uint8_t* decoded = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(again.data()), again.size(), &width, &height);
    ASSERT_NE(decoded, nullptr) << "not a WebP file";
    ASSERT_EQ(width, 40);
    ASSERT_EQ(height, 24);
    long difference = 0;
    for (size_t i = 0; i < output.rgba.size(); ++i) difference += std::abs(int(decoded[i]) - int(output.rgba[i]));
    EXPECT_LE(difference / long(output.rgba.size()), 3);
    WebPFree(decoded);
}

// One way to store ink values in a JPEG. The color space and the marker vary separately, because a
// reader has to get both right.
struct CmykCase {
    const char* name;
    J_COLOR_SPACE stored;  // JCS_CMYK or JCS_YCCK
    bool adobe;            // Adobe's marker, and its inverted values
};

class CmykJpegTest : public TavfxTest, public ::testing::WithParamInterface<CmykCase> {};

TEST_P(CmykJpegTest, DecodesToTheColoursItsInkGives) {
    const CmykCase& c = GetParam();
    // Four flat 8 x 8 blocks of ink (C, M, Y, K as fractions of 255).
    const uint8_t INK[4][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 128, 255, 0}, {40, 80, 120, 100}};
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &jpeg, &size);
    info.image_width = 32;
    info.image_height = 8;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // The defaults fill in fields that the later calls change, so this comes first.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, c.stored);
    // Has to follow jpeg_set_colorspace, which sets this flag itself for CMYK and YCCK. Set
    // earlier, the plain case would still get the marker.
    info.write_Adobe_marker = c.adobe;
    // One sample for each pixel in all components. With halved colour, neighbouring 8-pixel blocks
    // would share samples and run into each other.
    for (int i = 0; i < info.num_components; ++i) info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(32 * 4);
    for (int x = 0; x < 32; ++x) {
        // With the marker the values are stored inverted, so an ink of 40 becomes 215. A reader
        // that missed this would show the picture as a negative.
        for (int k = 0; k < 4; ++k) row[size_t(x * 4 + k)] = JSAMPLE(c.adobe ? 255 - INK[x / 8][k] : INK[x / 8][k]);
    }
    for (int y = 0; y < 8; ++y) {
        // The same row is written eight times; libjpeg wants the address of a pointer to it, hence
        // the local variable.
        JSAMPROW rows = row.data();
        jpeg_write_scanlines(&info, &rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    writeBytes(path("cmyk.jpg"), std::string(reinterpret_cast<char*>(jpeg), size));
    free(jpeg);

    ToolRun run = tavfx("render --input " + path("cmyk.jpg") + " --output " + path("out.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    Image output;
    std::string error;
    ASSERT_TRUE(readImage(path("out.png"), &output, &error)) << error;
    ASSERT_EQ(output.width, 32);
    for (int block = 0; block < 4; ++block) {
        // The pixel at row 4 and column 4 of the block, well inside its flat area. Block 2, for
        // example, is read at x = 20.
        const uint8_t* p = &output.rgba[(size_t(4) * 32 + size_t(block * 8 + 4)) * 4];
        for (int k = 0; k < 3; ++k) {
            // Each channel is what its ink and the black leave of white.
            double want = 255.0 * (1 - INK[block][k] / 255.0) * (1 - INK[block][3] / 255.0);
            // For the last block the black leaves 155 / 255 of the light, so red is 215 * 0.608,
            // about 131, green about 106 and blue about 82.
            EXPECT_NEAR(p[k], want, 3) << "block " << block << " channel " << k;  // JPEG at quality 100
        }
        EXPECT_EQ(p[3], 255);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CmykJpegTest,
                         ::testing::Values(CmykCase{"AdobeInvertedCmyk", JCS_CMYK, true},
                                           CmykCase{"PlainCmyk", JCS_CMYK, false},
                                           CmykCase{"AdobeYcck", JCS_YCCK, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same panorama as two kinds of file. The names say how the tool is expected to bring each
// below the limit of GL: a JPEG can be made smaller while it is decoded, a PNG has to be reduced
// afterwards.
struct PanoramaCase {
    const char* name;
    const char* file;
};

class PanoramaTest : public TavfxTest, public ::testing::WithParamInterface<PanoramaCase> {};

TEST_P(PanoramaTest, WiderThanGlRendersAtASmallerSize) {
    // 20000 x 800, wider than llvmpipe's 16384: a ramp of red across it and
    // of green down it.
    Image panorama = makeImage(20000, 800);
    for (int y = 0; y < 800; ++y) {
        for (int x = 0; x < 20000; ++x) {
            uint8_t* p = &panorama.rgba[(size_t(y) * 20000 + size_t(x)) * 4];
            // The right-hand column reaches exactly 255. The largest product, 19999 * 255 =
            // 5099745, is far from overflowing an int.
            p[0] = uint8_t(x * 255 / 19999);
            p[1] = uint8_t(y * 255 / 799);
            p[2] = 90;
            p[3] = 255;
        }
    }
    const std::string file = GetParam().file;
    if (file == "panorama.jpg") {
        writeBytes(path("panorama.jpg"), encodeJpeg(panorama, 95));
    } else {
        std::string error;
        ASSERT_TRUE(writeImage(path("panorama.png"), panorama, &error)) << error;
    }
    // A fifth of the input in both directions, so the proportions are kept and the size asked for
    // is the size written.
    MeasuredRun run = tavfxMeasured("render --input " + path(file.c_str()) + " --size 4000x160 --output " + path("out.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    Image output;
    std::string error;
    ASSERT_TRUE(readImage(path("out.png"), &output, &error)) << error;
    ASSERT_EQ(output.width, 4000);
    ASSERT_EQ(output.height, 160);
    // Output pixel (x, y) shows the ramps at ((x + 0.5) / 4000, (y + 0.5) / 160),
    // within JPEG's loss and the reduction's averaging.
    for (int x : {100, 2000, 3900}) {
        for (int y : {20, 80, 140}) {
            const uint8_t* p = &output.rgba[(size_t(y) * 4000 + size_t(x)) * 4];
            // At x = 100 the ramp is at 255 * 100.5 / 4000, about 6.4. Since the ramps are
            // straight, averaging neighbours hardly changes them, and a tolerance of 4 is enough.
            EXPECT_NEAR(p[0], 255.0 * (x + 0.5) / 4000, 4) << x << ", " << y;
            EXPECT_NEAR(p[1], 255.0 * (y + 0.5) / 160, 4) << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PanoramaTest,
                         ::testing::Values(PanoramaCase{"ScaledAtDecodeJpeg", "panorama.jpg"},
                                           PanoramaCase{"ReducedPng", "panorama.png"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Command-line conventions

struct Convention {
    const char* name;
    const char* command;  // through the shell; {dir} stands for the test's folder
    const char* output;   // part of what it prints; empty: it prints nothing
    const char* file;     // a picture it must have written, or null
};

class ConventionTest : public TavfxTest, public ::testing::WithParamInterface<Convention> {};

// All rows must succeed. A row with a file goes through the normal effect, so the input's own
// pixels are the expected result.
TEST_P(ConventionTest, BehavesAsCommandLineToolsDo) {
    const Convention& c = GetParam();
    Image input = photo(12, 10);
    std::string error;
    ASSERT_TRUE(writeImage(path("in.png"), input, &error)) << error;
    std::string command = c.command;
    for (size_t at; (at = command.find("{dir}")) != std::string::npos;) command.replace(at, 5, mDir);
    // The line goes through a shell, which is what makes the redirections in the
    // StandardInputAndOutput row work.
    ToolRun run = tavfx(command);
    EXPECT_EQ(run.status, 0) << run.output;
    // An empty text in the table asks for silence. It needs a branch of its own, since find
    // succeeds for an empty string whatever the output is.
    if (c.output[0] == '\0') {
        EXPECT_EQ(run.output, "");
    } else {
        EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    }
    if (c.file != nullptr) {
        Image written;
        ASSERT_TRUE(readImage(path(c.file), &written, &error)) << error;
        EXPECT_TRUE(written.rgba == input.rgba) << "the normal effect gives back its input";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ConventionTest,
    ::testing::Values(Convention{"Version", "--version", "tavfx 1.", nullptr},
                      Convention{"ShortHelp", "-h", "usage: tavfx <command>", nullptr},
                      Convention{"CommandShortHelp", "render -h", "--output-dir DIR", nullptr},
                      Convention{"ListHelpSaysTheIdsThereAre", "list --help", "internal 0 to 23", nullptr},
                      Convention{"OptionEqualsValue", "render --effect=normal --input={dir}/in.png --output={dir}/out.png",
                                 "out.png: effect 0 (normal), 12x10", "out.png"},
                      Convention{"StandardInputAndOutput", "render --input - --output - < {dir}/in.png > {dir}/out.png",
                                 "", "out.png"},
                      Convention{"Quiet", "render --quiet --input {dir}/in.png --output {dir}/out.png", "", "out.png"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Batches

struct BatchCase {
    // The same set of files is used for all rows, so different numbers of workers must give the
    // same files and the same messages.
    const char* name;
    const char* jobs;  // the --jobs option, or empty for the default
    bool folder;       // the pictures given as their folder
};

class BatchTest : public TavfxTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchTest, EveryGoodFileIsWrittenAndABadOneFailsAlone) {
    const BatchCase& c = GetParam();
    ASSERT_EQ(mkdir(path("in").c_str(), 0755), 0);
    std::vector<Image> inputs;
    std::string error;
    for (int i = 0; i < 5; ++i) {
        // Sizes from 10 x 8 to 14 x 12, all different, so a picture that ended up under another
        // one's name would be noticed.
        inputs.push_back(photo(10 + i, 8 + i));
        ASSERT_TRUE(writeImage(path("in") + "/p" + std::to_string(i) + ".png", inputs.back(), &error)) << error;
    }
    writeBytes(path("in/bad.png"), "not a picture");
    writeBytes(path("in/photo.jpg"), encodeJpeg(photo(20, 12), 90));
    // Written out, the bad file is the second of seven, so five good ones come after it. Given as
    // a folder, the tool has to find the same seven itself.
    std::string files = c.folder ? path("in") : path("in/p0.png") + " " + path("in/bad.png") + " " + path("in/p1.png") +
                                                    " " + path("in/p2.png") + " " + path("in/p3.png") + " " +
                                                    path("in/p4.png") + " " + path("in/photo.jpg");
    // The output folder has not been made, so the tool has to create it.
    ToolRun run = tavfx(std::string("render --effect normal ") + c.jobs + " --output-dir " + path("out") + " " + files);
    EXPECT_EQ(run.status, 1) << run.output;  // one of them failed
    EXPECT_NE(run.output.find("tavfx: " + path("in/bad.png") + ": cannot read image"), std::string::npos) << run.output;
    // The seven are five PNG files, the bad one and the JPEG. The total counts what was tried, not
    // what succeeded.
    EXPECT_NE(run.output.find("7 pictures through effect 0 (normal), 1 failed"), std::string::npos) << run.output;
    // The line for the bad file and the summary. The pictures that went well are not listed, also
    // when several workers share the output.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2) << run.output;
    for (int i = 0; i < 5; ++i) {
        Image output;
        ASSERT_TRUE(readImage(path("out") + "/p" + std::to_string(i) + ".png", &output, &error)) << error;
        EXPECT_TRUE(output.rgba == inputs[size_t(i)].rgba) << i;
    }
    Image jpeg;
    ASSERT_TRUE(readImage(path("out/photo.jpg"), &jpeg, &error)) << error;
    EXPECT_EQ(jpeg.width, 20);
    EXPECT_FALSE(exists(path("out/bad.png")));
    // Here the output folder is examined rather than the test's folder, as that is where a
    // worker's unfinished file would be.
    EXPECT_TRUE(onlyWhatWasThere(path("out")));
}

INSTANTIATE_TEST_SUITE_P(Workers, BatchTest,
                         ::testing::Values(BatchCase{"OneWorker", "--jobs 1", false},
                                           BatchCase{"ThreeWorkers", "--jobs=3", false},
                                           BatchCase{"DefaultWorkersOnAFolder", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TavfxTest, ABatchOfGoodFilesSucceedsInTheFormatAskedFor) {
    std::string error;
    ASSERT_TRUE(writeImage(path("a.png"), photo(16, 16), &error)) << error;
    ASSERT_TRUE(writeImage(path("b.png"), photo(8, 8), &error)) << error;
    // The ending of the output follows --format and replaces the one of the input, so a.png
    // becomes out/a.webp.
    ToolRun run = tavfx("render --effect sepia --format webp --quiet --output-dir " + path("out") + " " + path("a.png") +
                        " " + path("b.png"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    Image output;
    ASSERT_TRUE(readImage(path("out/a.webp"), &output, &error)) << error;
    EXPECT_EQ(output.width, 16);
    EXPECT_TRUE(exists(path("out/b.webp")));
}

// Covers the ways a batch could destroy a picture it was given: an output that is the input
// itself, one that is another input, and two inputs with the same output name.
TEST_F(TavfxTest, ABatchNeverWritesOverItsInputs) {
    std::string error;
    const Image input = photo(8, 8);
    ASSERT_TRUE(writeImage(path("a.png"), input, &error)) << error;
    ASSERT_EQ(mkdir(path("b").c_str(), 0755), 0);
    ASSERT_TRUE(writeImage(path("b/a.png"), input, &error)) << error;
    ASSERT_TRUE(writeImage(path("c.png"), input, &error)) << error;
    // b/a.png would write over a.png, a.png and c.png over themselves.
    ToolRun run = tavfx("render --effect sepia --output-dir " + mDir + " " + path("b/a.png") + " " + path("a.png") +
                        " " + path("c.png"));
    EXPECT_EQ(run.status, 1) << run.output;
    // Both names lead to the same output, a.png, and both have to be refused with the reason,
    // although for b/a.png the file in danger is not its own.
    for (const char* name : {"b/a.png", "a.png"}) {
        EXPECT_NE(run.output.find(path(name) + ": its output " + path("a.png") + " is one of the inputs"),
                  std::string::npos)
            << run.output;
    }
    // All three inputs are compared pixel for pixel. An effect that had been applied would show,
    // since the run asks for sepia.
    for (const char* name : {"a.png", "b/a.png", "c.png"}) {
        Image after;
        ASSERT_TRUE(readImage(path(name), &after, &error)) << error;
        EXPECT_TRUE(after.rgba == input.rgba) << name;
    }
    // Two inputs of one output name, into a new folder: the later one fails.
    run = tavfx("render --effect sepia --output-dir " + path("out") + " " + path("a.png") + " " + path("b/a.png"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(path("b/a.png") + ": its output " + path("out") + "/a.png is an earlier input's output too"),
              std::string::npos)
        << run.output;
}

// --- Every misbehaving plug-in through the tool as a plug-in author runs it

class MisbehavingPluginToolTest : public TavfxTest, public ::testing::WithParamInterface<MisbehavingPlugin> {};

TEST_P(MisbehavingPluginToolTest, CheckPluginFailsWithTheLibrarysLine) {
    const MisbehavingPlugin& c = GetParam();
    // These cases need a file that already stands in the device tree, while the tool is given a
    // file elsewhere and installs it itself.
    if (c.installedFileOnly) GTEST_SKIP() << "the tool installs a copy of its own";
    makeMisbehavingPlugin(c, path("libmisbehaving.so"));
    ToolRun run = tavfx("check-plugin " + path("libmisbehaving.so"));
    // A plug-in that cannot be unloaded is the one kind of misbehaviour here that passes.
    if (c.staysMapped) {  // tolerated, as the library tolerates it: a warning with its line
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("  warning "), std::string::npos) << run.output;
    } else {
        EXPECT_NE(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("FAILED"), std::string::npos) << run.output;
    }
    // Needed in both branches: the line the library gives for this fault must reach the author,
    // whether as a warning or as the failure.
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
}

TEST_P(MisbehavingPluginToolTest, RenderFailsWhenThePluginDoesNotLoad) {
    const MisbehavingPlugin& c = GetParam();
    // Plug-ins that load and misbehave later are left out, since the message expected below is the
    // one for a failed load.
    if (c.installedFileOnly || c.loads) GTEST_SKIP() << "it loads, or the tool installs a copy of its own";
    makeMisbehavingPlugin(c, path("libmisbehaving.so"));
    // The run has to fail because the plug-in is missing. Falling back to some other effect for
    // the unknown id 8008 would write a picture and hide the fault.
    ToolRun run = tavfx("render --plugin " + path("libmisbehaving.so") + " --effect 8008 --output " + path("out.png"));
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("did not load: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    EXPECT_FALSE(exists(path("out.png")));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MisbehavingPluginToolTest, ::testing::ValuesIn(misbehavingPlugins()),
                         [](const auto& info) { return misbehavingName(info.param); });

// A wrong command line and part of the answer to it. These are mistakes in usage, whereas the
// Hostile table deals with bad files.
struct BadRun {
    const char* name;
    const char* arguments;  // %s stands for the output path
    const char* message;    // part of the one error line
};

class TavfxErrorTest : public TavfxTest, public ::testing::WithParamInterface<BadRun> {};

TEST_P(TavfxErrorTest, FailsWithOneLineAndNoOutputFile) {
    const BadRun& bad = GetParam();
    std::string arguments = bad.arguments;
    // Rows such as "paint" have no output and no placeholder, and they are run as they stand. Only
    // the first placeholder is replaced, so a row may hold one.
    size_t at = arguments.find("%s");
    if (at != std::string::npos) arguments.replace(at, 2, path("out.png"));
    ToolRun run = tavfx(arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(bad.message), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_FALSE(exists(path("out.png")));
    // A partial file would betray that writing began before the arguments had been checked.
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
                      BadRun{"OutputOfNoKnownType", "render --output %s.bmp", "the name must end in .png, .jpg, .jpeg or .webp"},
                      BadRun{"BatchWithoutOutputDir", "render --output %s a.png b.png", "a batch takes --output-dir"},
                      BadRun{"BatchOfNothing", "render --output-dir /tmp", "a batch takes --output-dir DIR and input files"},
                      BadRun{"BadFormat", "render --format tiff --output %s", "bad format 'tiff'"},
                      BadRun{"UnknownCommand", "paint", "unknown command"},
                      BadRun{"MissingOverlayFile", "render --overlay sandstone=/nonexistent.png --output %s", "cannot read image"},
                      BadRun{"UnknownOverlay", "render --overlay glitter=/etc/hostname --output %s", "bad overlay"},
                      BadRun{"MissingPlugin", "render --plugin /nonexistent.so --output %s", "cannot read plug-in"},
                      BadRun{"SheetBadColumns", "sheet --columns 0 --output %s", "bad column count"},
                      BadRun{"SheetUnreadableInput", "sheet --input /nonexistent.jpg --output %s", "cannot read image"},
                      BadRun{"CheckPluginWithoutFile", "check-plugin", "needs a plug-in file"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Step by step as each kind of user runs the tool: a shell line from
// the user's own folder, standard output and standard error apart.

struct Streams {
    // The exit status of the shell line, which is that of the tool, or -1 when the shell did not
    // exit normally.
    int status;
    std::string out, err;
};

// {tavfx} is the built tool, {dir} the user's folder, {plugins} the built plug-ins.
Streams runAsUser(std::string line, const std::string& dir) {
    // The names are filled in wherever they appear, so a line may set a variable in front of
    // {tavfx} just as a user would type it.
    const std::pair<const char*, std::string> NAMES[] = {{"{tavfx}", TAVFX_PATH}, {"{dir}", dir}, {"{plugins}", TAV_PLUGIN_DIR}};
    for (const auto& name : NAMES) {
        for (size_t at; (at = line.find(name.first)) != std::string::npos;) line.replace(at, strlen(name.first), name.second);
    }
    // Beside the user's folder and not in it, so a step that works on the folder does not meet the
    // test's own files. The paths must be absolute, as the line first changes folder.
    const std::string out = dir + ".stdout", err = dir + ".stderr";
    // The && keeps the tool from running in the wrong folder if cd fails.
    int status = system(("cd " + dir + " && " + line + " >" + out + " 2>" + err).c_str());
    Streams streams{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(out), readBytes(err)};
    unlink(out.c_str());
    unlink(err.c_str());
    return streams;
}

// A whole user step: what is there before, the line typed, and what must be seen on the two
// streams and on disk afterwards. Both user tables are made of these and go through runStep.
struct UserStep {
    const char* name;
    void (*prepare)(const std::string& dir);
    const char* line;
    int status;
    const char* said;      // part of standard error; null: nothing there
    const char* printed;   // part of standard output; null: nothing there
    std::string (*check)(const std::string& dir);  // what is wrong with the files; empty when nothing
};

// A null text asks for an empty stream, so a step also fails when something unexpected is printed.
// check returns the fault as text, and comparing it with "" puts that text into the failure
// message.
void runStep(const UserStep& step, const std::string& dir) {
    step.prepare(dir);
    Streams run = runAsUser(step.line, dir);
    EXPECT_EQ(run.status, step.status) << run.err;
    if (step.said == nullptr) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(step.said), std::string::npos) << run.err;
    }
    if (step.printed == nullptr) {
        EXPECT_EQ(run.out, "");
    } else {
        EXPECT_NE(run.out.find(step.printed), std::string::npos) << run.out;
    }
    EXPECT_EQ(step.check(dir), "");
    EXPECT_TRUE(onlyWhatWasThere(dir));
}

// Reports a failure without returning early, and so can be called from the lambdas that prepare a
// step as well as from functions that return a value.
void writePicture(const std::string& path, const Image& image) {
    std::string error;
    if (!writeImage(path, image, &error)) ADD_FAILURE() << error;
}

Image readPicture(const std::string& path) {
    Image image;
    std::string error;
    if (!readImage(path, &image, &error)) ADD_FAILURE() << error;
    // After a failed read the image is returned as it stands, with the failure already recorded,
    // so callers can go on to look at its width.
    return image;
}

// "" when the file holds exactly that picture, else what differs.
std::string samePicture(const std::string& path, const Image& want) {
    Image got;
    std::string error;
    if (!readImage(path, &got, &error)) return error;
    // The sizes come before the pixels, because a wrong size is the clearer message and the pixel
    // vectors would differ anyway.
    if (got.width != want.width || got.height != want.height) {
        return path + " is " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", not " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    }
    return got.rgba == want.rgba ? "" : path + " has other pixels";
}

std::string nothingAt(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? path + " was written" : "";
}

std::string noCheck(const std::string&) { return ""; }

// A TIFF block holding only the orientation.
std::string orientationTiff(int orientation) { return withOrientation("\xFF\xD8", orientation).substr(12); }

// quarters() as stored under orientation 6: the viewer turns it a quarter clockwise.
Image quartersStoredForSix() {
    // Uses the rule of the orientation test for value 6: the first stored row is the picture's
    // right side, the first stored column its top.
    const Image visual = quarters();
    Image stored = makeImage(visual.height, visual.width);
    for (int sy = 0; sy < stored.height; ++sy) {
        for (int sx = 0; sx < stored.width; ++sx) {
            // Stored pixel (0, 0) is picture pixel (31, 0), the top right corner, and the last
            // stored row, 31, is the picture's left column.
            const int x = stored.height - 1 - sy, y = sx;
            memcpy(&stored.rgba[(size_t(sy) * size_t(stored.width) + size_t(sx)) * 4],
                   &visual.rgba[(size_t(y) * size_t(visual.width) + size_t(x)) * 4], 4);
        }
    }
    return stored;
}

std::string pngWithExif(const Image& image, const std::string& tiff) {
    std::string error;
    std::vector<uint8_t> bytes;
    const std::string plain = [&] {
        // The process id keeps test programs that run at the same time from using each other's
        // file.
        std::string path = "/tmp/tavfx-plain-" + std::to_string(getpid()) + ".png";
        writePicture(path, image);
        std::string read = readBytes(path);
        unlink(path.c_str());
        return read;
    }();
    // The signature has 8 bytes, and the header chunk has 25: length 4, type 4, data 13 and
    // checksum 4. The new chunk goes between the header and the rest, ahead of the pixel data.
    std::string png = plain.substr(0, 33);  // signature and IHDR
    pngChunk(&png, "eXIf", tiff);
    return png + plain.substr(33);
}

std::string webpWithExif(const Image& image, const std::string& tiff) {
    uint8_t* plain = nullptr;
    // Lossless, so that the upright result can be compared with quarters() pixel by pixel. The
    // lossy coding used elsewhere would not allow it.
    size_t size = WebPEncodeLosslessRGBA(image.rgba.data(), image.width, image.height, image.width * 4, &plain);
    WebPMux* mux = WebPMuxNew();
    WebPData picture = {plain, size}, exif = {reinterpret_cast<const uint8_t*>(tiff.data()), tiff.size()}, out = {nullptr, 0};
    // The final 1 tells the library to make its own copy of the data, here and for the EXIF chunk.
    WebPMuxSetImage(mux, &picture, 1);
    WebPMuxSetChunk(mux, "EXIF", &exif, 1);
    WebPMuxAssemble(mux, &out);
    std::string bytes(reinterpret_cast<const char*>(out.bytes), out.size);
    // The assembled file has been copied into the string by now, so the library's buffer can go.
    WebPDataClear(&out);
    WebPMuxDelete(mux);
    WebPFree(plain);
    return bytes;
}

std::string uprightWithOrientationOne(const std::string& dir) {
    // Collects the faults in one text, so that wrong pixels and a wrong tag are both reported. A
    // missing tag reads as -1 and is treated like any value other than 1.
    std::string wrong = samePicture(dir + "/out.png", quarters());
    std::string block = std::string("Exif\0\0", 6) + pngMetadata(readBytes(dir + "/out.png")).exif;
    ExifData* exif = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(block.data()), unsigned(block.size()));
    if (exif == nullptr) return "no EXIF written";
    if (exifNumber(exif, EXIF_IFD_0, EXIF_TAG_ORIENTATION) != 1) wrong += " the orientation is not 1";
    exif_data_unref(exif);
    return wrong;
}

// IPTC as Photoshop stores it in APP13: a keyword (2:25) and a caption (2:120).
std::string photoshopIptc() {
    // Each entry is a marker byte, the record, the number of the entry and a 2-byte length:
    // "harbour" has 7 characters and the caption 13. With the two headers of 5 bytes that makes
    // 30.
    std::string iim = std::string("\x1C\x02\x19\x00\x07", 5) + "harbour" + std::string("\x1C\x02\x78\x00\x0D", 5) +
                      "Boats at dawn";
    std::string block = std::string("Photoshop 3.0\0", 14) + "8BIM" + std::string("\x04\x04\0\0", 4);
    // An empty name, padded to two bytes, then the size in four. The upper two bytes of the size
    // are written as zero, which holds for data of less than 64 KB.
    block += std::string(1, '\0') + std::string(1, '\0') + char(iim.size() >> 8) + char(iim.size() & 0xFF) + iim;
    // Resources are padded to an even length, and the padding is not counted in the size. The 30
    // bytes here need none.
    if (iim.size() % 2 != 0) block += '\0';
    return block;
}

std::string jpegWithIptc(const Image& image) {
    std::string jpeg = encodeJpeg(image, 90);
    std::string block = photoshopIptc();
    const size_t length = block.size() + 2;
    // Adds the segment behind the opening marker, with a length that counts its own two bytes, as
    // in withOrientation.
    return jpeg.substr(0, 2) + "\xFF\xED" + char(length >> 8) + char(length & 0xFF) + block + jpeg.substr(2);
}

std::string app13Of(const std::string& bytes) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The markers have to be requested before the header is read. If there were several, the last
    // one would be returned.
    jpeg_save_markers(&info, JPEG_APP0 + 13, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    std::string found;
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
        found.assign(reinterpret_cast<char*>(m->data), m->data_length);
    }
    jpeg_destroy_decompress(&info);
    return found;
}

// A profile a PNG can carry (its chunks inflate to 16 MiB here) and a JPEG's
// 255 APP2 chunks of 65519 bytes cannot.
constexpr size_t HUGE_ICC_BYTES = 16740000;

void writeHugeIccPng(const std::string& dir) {
    Image image = photo(16, 16);
    // Travels with the image and is written into the PNG by writeImage. resize keeps the 300 bytes
    // at the front, so the profile still begins as a reader expects.
    image.metadata.icc = rgbProfile();
    image.metadata.icc.resize(HUGE_ICC_BYTES, 7);
    writePicture(dir + "/in.png", image);
}

std::string noProfileInJpeg(const std::string& dir) {
    std::string bytes = readBytes(dir + "/out.jpg");
    // The picture has to be there in spite of the profile: leaving the profile out is right,
    // giving up the output is not.
    if (readPicture(dir + "/out.jpg").width != 16) return "no 16 x 16 picture";
    return jpegMetadata(bytes).icc.empty() ? "" : "a profile was written";
}

// A HEIC of 8 x 8 whose item property says 0 x 0.
void writeZeroSizeHeic(const std::string& dir) {
    // Writes a normal HEIC first and changes the file afterwards, because the encoder will not
    // make a picture without pixels.
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_image* image = nullptr;
    heif_image_create(8, 8, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &image);
    heif_image_add_plane(image, heif_channel_interleaved, 8, 8, 8);
    heif_context_encode_image(context, image, encoder, nullptr, nullptr);
    heif_context_write_to_file(context, (dir + "/in.heic").c_str());
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    std::string bytes = readBytes(dir + "/in.heic");
    size_t found = 0;
    // A file can describe the size more than once, so all places are changed and counted. Each
    // search starts one byte beyond the last hit.
    for (size_t ispe = 0; (ispe = bytes.find("ispe", ispe + 1)) != std::string::npos; ++found) {
        // Behind the 4 letters come 4 bytes of version and flags, so width and height are the 8
        // bytes from ispe + 8 on.
        bytes.replace(ispe + 8, 8, std::string(8, '\0'));  // after version and flags
    }
    // If the name were not found, the file would be an ordinary one and the step would test
    // nothing.
    ASSERT_NE(found, 0u);
    writeBytes(dir + "/in.heic", bytes);
}

// Wider than the 128 that some steps set as the texture limit but lower than it, so the limit is
// passed in one direction. Cut into pieces, such a picture needs at least three across.
void panorama(const std::string& dir) { writePicture(dir + "/in.png", photo(300, 40)); }

// The same effect without the lowered limit: one texture, one draw.
std::string sameAsUntiled(const std::string& dir, const char* effect) {
    // Draws the same input once more without the variable and compares. Seams, shifts or repeated
    // edges between tiles would show as different pixels.
    Streams run = runAsUser(std::string("{tavfx} render --quiet --effect ") + effect + " --input in.png --output whole.png", dir);
    if (run.status != 0) return run.err;
    std::string wrong = samePicture(dir + "/tiled.png", readPicture(dir + "/whole.png"));
    // Takes the reference away again, so that the folder holds what the step itself produced.
    unlink((dir + "/whole.png").c_str());
    return wrong;
}

// The header with the full size is intact and the pixel data stops early. A tolerant decoder would
// fill the rest with grey and report success.
void truncatedJpeg(const std::string& dir) { writeBytes(dir + "/cut.jpg", encodeJpeg(photo(64, 64), 90).substr(0, 900)); }

// The picture in the steps that must not overwrite something. It is global because the lambdas in
// the table cannot capture.
const Image VICTIM = photo(8, 8);

// Some numbers in the table are results to follow. 300x40 under a limit of 128 is drawn at 100x14:
// a third of 300 is 100, and a third of 40, 13.3, goes up to 14. With --size 200x100 the height
// follows the proportions: 40 * 200 / 300 is 26.7, so 27. 64x32 fitted into 40x40 gives 40x20, and
// into 100x25 gives 50x25.
const UserStep PHOTO_USER_STEPS[] = {
    {"PngWithOrientationSixComesOutUpright",
     [](const std::string& dir) { writeBytes(dir + "/in.png", pngWithExif(quartersStoredForSix(), orientationTiff(6))); },
     "{tavfx} render --input in.png --output out.png", 0, nullptr, "out.png: effect 0 (normal), 32x16",
     uprightWithOrientationOne},
    {"WebpWithOrientationSixComesOutUpright",
     [](const std::string& dir) { writeBytes(dir + "/in.webp", webpWithExif(quartersStoredForSix(), orientationTiff(6))); },
     "{tavfx} render --input in.webp --output out.png", 0, nullptr, "32x16", uprightWithOrientationOne},
    {"APanoramaPastTheLimitIsDrawnInTilesAsOneDrawDrawsIt", panorama,
     "TAVFX_MAX_TEXTURE_SIZE=128 {tavfx} render --effect sepia --input in.png --output tiled.png", 0, nullptr,
     "300x40", [](const std::string& dir) { return sameAsUntiled(dir, "sepia"); }},
    {"ABuiltInFilterIsDrawnInTilesToo", panorama,
     "TAVFX_MAX_TEXTURE_SIZE=128 {tavfx} render --effect 8002 --input in.png --output tiled.png", 0, nullptr,
     "300x40", [](const std::string& dir) { return sameAsUntiled(dir, "8002"); }},
    {"APanoramaPastTheRealLimitIsDrawnAtFullSize",
     [](const std::string& dir) { writePicture(dir + "/in.png", photo(20000, 8)); },
     "{tavfx} render --effect gray --input in.png --output out.png", 0, nullptr, "20000x8",
     [](const std::string& dir) {
         // Draws the picture again with a much lower limit, so with more and smaller tiles. The
         // result must not depend on how the picture was cut.
         Streams run = runAsUser("TAVFX_MAX_TEXTURE_SIZE=4096 {tavfx} render --quiet --effect gray --input in.png "
                                 "--output small-tiles.png", dir);
         return run.status != 0 ? run.err : samePicture(dir + "/out.png", readPicture(dir + "/small-tiles.png"));
     }},
    {"AnEffectThatReadsPositionsIsFittedToTheLimitWithALine", panorama,
     "TAVFX_MAX_TEXTURE_SIZE=128 {tavfx} render --effect vignette --input in.png --output out.png", 0,
     "tavfx: in.png: 300x40 is larger than this GL's texture limit of 128 and effect 22 is not drawn in tiles: drawn at "
     "100x14",
     "out.png: effect 22 (vignette), 100x14", noCheck},
    {"SizeIsCappedAtTheLimit", panorama,
     "TAVFX_MAX_TEXTURE_SIZE=128 {tavfx} render --size 200x100 --input in.png --output out.png", 1,
     "--size 200x27 is larger than this GL's texture limit of 128", nullptr,
     [](const std::string& dir) { return nothingAt(dir + "/out.png"); }},
    {"ATruncatedJpegIsRefused", truncatedJpeg, "{tavfx} render --input cut.jpg --output out.png", 1,
     "cannot read image cut.jpg: Premature end of JPEG file", nullptr,
     [](const std::string& dir) { return nothingAt(dir + "/out.png"); }},
    {"ATruncatedJpegFailsInABatchWithNoOutput",
     [](const std::string& dir) {
         truncatedJpeg(dir);
         // The good file comes first on the command line, and it must be written although the next
         // one fails.
         writeBytes(dir + "/good.jpg", encodeJpeg(photo(64, 64), 90));
     },
     "{tavfx} render --effect sepia --output-dir out good.jpg cut.jpg", 1,
     "tavfx: cut.jpg: cannot read image", "out: 2 pictures through effect 1 (sepia), 1 failed",
     [](const std::string& dir) {
         // Joins the two findings, each empty when things are right: the cut file left no output,
         // and the good one was written at its width.
         return nothingAt(dir + "/out/cut.jpg") + (readPicture(dir + "/out/good.jpg").width == 64 ? "" : " no good.jpg");
     }},
    {"IptcKeywordsAndCaptionAreKeptInJpeg",
     [](const std::string& dir) { writeBytes(dir + "/in.jpg", jpegWithIptc(photo(32, 16))); },
     "{tavfx} render --effect sepia --input in.jpg --output out.jpg", 0, nullptr, "out.jpg",
     [](const std::string& dir) {
         // Compares the whole segment and not just the two texts, so the structure around them has
         // to survive as well.
         return app13Of(readBytes(dir + "/out.jpg")) == photoshopIptc() ? "" : std::string("APP13 not kept");
     }},
    {"NotesGoToStandardError", panorama,
     "TAVFX_MAX_TEXTURE_SIZE=128 {tavfx} render --effect fisheye --input in.png --output out.png", 0,
     "is not drawn in tiles", "out.png: effect 17 (fisheye), 100x14", noCheck},
    {"QuietSilencesNotesAndTheSummary", panorama,
     "TAVFX_MAX_TEXTURE_SIZE=128 {tavfx} render --quiet --effect fisheye --input in.png --output out.png", 0, nullptr,
     nullptr, [](const std::string& dir) { return std::string(readPicture(dir + "/out.png").width == 100 ? "" : "no 100-wide output"); }},
    {"HelpRenderShowsTheCommandsHelp", [](const std::string&) {}, "{tavfx} help render", 0, nullptr,
     "usage: tavfx render [options]\n", noCheck},
    {"HelpSheetShowsTheCommandsHelp", [](const std::string&) {}, "{tavfx} help sheet", 0, nullptr,
     "usage: tavfx sheet [options]\n", noCheck},
    {"HelpVideoShowsTheCommandsHelp", [](const std::string&) {}, "{tavfx} help video", 0, nullptr,
     "usage: tavfx video --input CLIP", noCheck},
    {"HelpListShowsTheCommandsHelp", [](const std::string&) {}, "{tavfx} help list", 0, nullptr,
     "usage: tavfx list", noCheck},
    {"HelpOfNoCommandSaysSo", [](const std::string&) {}, "{tavfx} help paint", 1, "unknown command 'paint'", nullptr,
     noCheck},
    {"TheInputIsNeverWrittenOver", [](const std::string& dir) { writePicture(dir + "/in.png", VICTIM); },
     "{tavfx} render --effect sepia --input in.png --output ./in.png", 1, "will not write over the input in.png",
     nullptr, [](const std::string& dir) { return samePicture(dir + "/in.png", VICTIM); }},
    {"NorThroughAHardLink",
     [](const std::string& dir) {
         writePicture(dir + "/in.png", VICTIM);
         // Two names for one file. Comparing the paths would not show it, so the tool has to
         // compare the files themselves.
         ASSERT_EQ(link((dir + "/in.png").c_str(), (dir + "/also.png").c_str()), 0);
     },
     "{tavfx} render --effect sepia --input in.png --output also.png", 1, "will not write over the input in.png", nullptr,
     [](const std::string& dir) { return samePicture(dir + "/in.png", VICTIM); }},
    {"AnotherFileIsReplaced",
     [](const std::string& dir) {
         writePicture(dir + "/in.png", photo(16, 8));
         // The counterpart of the refusals around it: a file that is not the input may be replaced
         // when nothing forbids it.
         writePicture(dir + "/out.png", VICTIM);
     },
     "{tavfx} render --input in.png --output out.png", 0, nullptr, "out.png",
     [](const std::string& dir) { return samePicture(dir + "/out.png", photo(16, 8)); }},
    {"NoClobberLeavesItAsItIs",
     [](const std::string& dir) {
         writePicture(dir + "/in.png", photo(16, 8));
         writePicture(dir + "/out.png", VICTIM);
     },
     "{tavfx} render -n --input in.png --output out.png", 1, "not overwriting out.png: it exists (--no-clobber)", nullptr,
     [](const std::string& dir) { return samePicture(dir + "/out.png", VICTIM); }},
    {"NoClobberInABatchWritesOnlyTheNewOutputs",
     [](const std::string& dir) {
         writePicture(dir + "/a.png", photo(16, 8));
         writePicture(dir + "/b.png", photo(16, 8));
         mkdir((dir + "/out").c_str(), 0755);
         // One of the two outputs exists beforehand. The run reports failure for it and still has
         // to write the other.
         writePicture(dir + "/out/a.png", VICTIM);
     },
     "{tavfx} render --no-clobber --output-dir out a.png b.png", 1, "not overwriting", "2 pictures",
     [](const std::string& dir) {
         // b.png went through the normal effect, so the new output equals the input exactly.
         return samePicture(dir + "/out/a.png", VICTIM) + samePicture(dir + "/out/b.png", photo(16, 8));
     }},
    {"ABatchIntoTheFolderOfItsInputsWritesOverNone",
     [](const std::string& dir) {
         mkdir((dir + "/photos").c_str(), 0755);
         // The folder is input and output at once, so each picture in it would be written onto
         // itself.
         writePicture(dir + "/photos/a.png", VICTIM);
     },
     "{tavfx} render --effect sepia --output-dir photos photos", 1,
     "tavfx: photos/a.png: its output ", "photos: 1 pictures through effect 1 (sepia), 1 failed",
     [](const std::string& dir) { return samePicture(dir + "/photos/a.png", VICTIM); }},
    {"SizeKeepsTheAspectRatio", [](const std::string& dir) { writePicture(dir + "/in.png", photo(64, 32)); },
     "{tavfx} render --size 40x40 --input in.png --output out.png", 0, nullptr, "out.png: effect 0 (normal), 40x20",
     noCheck},
    {"SizeKeepsItTheOtherWayToo", [](const std::string& dir) { writePicture(dir + "/in.png", photo(64, 32)); },
     "{tavfx} render --size 100x25 --input in.png --output out.png", 0, nullptr, "50x25", noCheck},
    {"SizeWithABangStretches", [](const std::string& dir) { writePicture(dir + "/in.png", photo(64, 32)); },
     "{tavfx} render --size '40x40!' --input in.png --output out.png", 0, nullptr, "40x40", noCheck},
    {"AProfileAJpegCannotHoldIsLeftOutWithALine", writeHugeIccPng, "{tavfx} render --input in.png --output out.jpg",
     0, "out.jpg: its ICC profile of 16740000 bytes is left out: a JPEG holds at most 16707345", "out.jpg",
     noProfileInJpeg},
    {"AZeroSizeHeicIsCalledEmpty", writeZeroSizeHeic, "{tavfx} render --input in.heic --output out.png", 1,
     "cannot read image in.heic: it has no pixels (0x0)", nullptr,
     [](const std::string& dir) { return nothingAt(dir + "/out.png"); }},
};

class PhotoUserTest : public TavfxTest, public ::testing::WithParamInterface<UserStep> {};

// The steps and their checks are all in the table; the test's own folder serves as the user's
// folder.
TEST_P(PhotoUserTest, StepGoesAsThePhotoUserExpects) { runStep(GetParam(), mDir); }

INSTANTIATE_TEST_SUITE_P(Steps, PhotoUserTest, ::testing::ValuesIn(PHOTO_USER_STEPS),
                         [](const auto& info) { return std::string(info.param.name); });

// These steps hold render to what check-plugin reports: the missing library reference is named on
// standard error, yet the picture is drawn and the status is 0. The width of 640 is the size of
// the scene when neither input nor size is given.
const UserStep PLUGIN_AUTHOR_STEPS[] = {
    {"RenderSaysWhatCheckPluginSaysOfAPluginWithoutGles", [](const std::string&) {},
     "{tavfx} render --plugin {plugins}/probe_no_gles.so --effect 8008 --output out.png", 0,
     "probe_no_gles.so: glBindTexture, glCompileShader", "out.png: effect 8008",
     [](const std::string& dir) { return std::string(readPicture(dir + "/out.png").width == 640 ? "" : "no frame"); }},
    {"AndSaysNothingOfOneThatNamesIt", [](const std::string&) {},
     "{tavfx} render --quiet --plugin {plugins}/duotone.so --effect 8008 --output out.png", 0, nullptr, nullptr, noCheck},
    {"HelpCheckPluginShowsTheCommandsHelp", [](const std::string&) {}, "{tavfx} help check-plugin", 0, nullptr,
     "usage: tavfx check-plugin FILE.so", noCheck},
};

// A class of its own, so that these steps appear under the plug-in author's name and can be run
// apart from the photo user's.
class PluginAuthorTest : public TavfxTest, public ::testing::WithParamInterface<UserStep> {};

TEST_P(PluginAuthorTest, StepGoesAsThePluginAuthorExpects) { runStep(GetParam(), mDir); }

INSTANTIATE_TEST_SUITE_P(Steps, PluginAuthorTest, ::testing::ValuesIn(PLUGIN_AUTHOR_STEPS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
