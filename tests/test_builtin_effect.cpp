// Built-in filters: the registry, the generated colour tables, the derived
// uniform values and the shared program on real rendering.
#include <android/log.h>
#include <string.h>

#include "effects/builtin/builtin_effect.h"
#include "effects/builtin/builtin_tables.h"
#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "jni/effect_library.h"
#include "render/slots.h"
#include "render/frame.h"
#include "render/gl/log.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"
#include "tests/support/log_capture.h"
#include "tests/support/plugin_fixture.h"

namespace {

// Checks eight colour filters at three stages: the table bytes in memory, the values a slot
// derives from its row, and the pixels drawn through one shared program. A filter's position in
// this array is its row number, and the tables of expected values use the same numbering. Drawing
// needs a fixed order: initExternalEffectResources makes the slots, initExternalEffects fills one,
// and drawAt takes 8000 plus the slot. Expected pixels are worked out on the CPU from hand-typed
// entries, so a wrong table byte cannot also change the expectation. Later tests force program
// failures, release twice, pass impossible slot counts and initialize twice.
const char* const NAMES[8] = {
    "com.kelvora.android.provider.filterprovider.libaster.so",
    "com.kelvora.android.provider.filterprovider.libbirch.so",
    "com.kelvora.android.provider.filterprovider.libcedar.so",
    "com.kelvora.android.provider.filterprovider.libdahlia.so",
    "com.kelvora.android.provider.filterprovider.libelmwood.so",
    "com.kelvora.android.provider.filterprovider.libfernleaf.so",
    "com.kelvora.android.provider.filterprovider.libginkgo.so",
    "com.kelvora.android.provider.filterprovider.libhazel.so",
};
// The prefix that all of NAMES share. A lookup receives it as a separate argument even though the
// library name already contains it.
const char PACKAGE[] = "com.kelvora.android.provider.filterprovider";

// --- Tables

// The documented entries at inputs 0, 32, ..., 224, 255 of every row, typed
// from the filters' definition; channels lists the channels a line is for.
constexpr int DOCUMENTED_INPUTS[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
// One line of the definition: at[k] is the table value at input DOCUMENTED_INPUTS[k], and it holds
// for each channel whose letter is in channels.
struct DocumentedCurve {
    int row;
    const char* channels;
    int at[9];
};
// The lines must cover each of the 24 pairs of row and colour channel once. Row 2, for example, is
// complete through "rb" and "g" together.
const DocumentedCurve DOCUMENTED[] = {
    {0, "r", {5, 13, 57, 96, 125, 166, 204, 219, 223}},      {0, "g", {0, 17, 73, 112, 140, 169, 196, 215, 228}},
    {0, "b", {0, 21, 66, 112, 149, 178, 199, 212, 219}},     {1, "rgb", {0, 4, 29, 81, 137, 184, 220, 242, 255}},
    {2, "rb", {12, 65, 112, 150, 179, 201, 218, 231, 242}},  {2, "g", {12, 68, 118, 155, 183, 204, 220, 231, 242}},
    {3, "r", {0, 6, 82, 145, 179, 201, 227, 252, 255}},      {3, "g", {0, 0, 47, 124, 176, 209, 238, 255, 255}},
    {3, "b", {0, 3, 71, 143, 181, 207, 231, 255, 255}},      {4, "r", {3, 66, 115, 153, 179, 196, 209, 219, 227}},
    {4, "g", {28, 66, 102, 133, 161, 184, 201, 216, 227}},   {4, "b", {3, 73, 122, 155, 178, 194, 207, 218, 227}},
    {5, "rgb", {0, 0, 54, 115, 164, 201, 227, 244, 255}},    {6, "r", {0, 16, 49, 92, 139, 183, 221, 251, 255}},
    {6, "gb", {0, 26, 67, 109, 151, 189, 223, 251, 255}},    {7, "r", {4, 30, 65, 106, 143, 172, 193, 210, 223}},
    {7, "g", {10, 36, 73, 113, 152, 181, 204, 221, 236}},    {7, "b", {46, 71, 100, 129, 157, 182, 203, 221, 235}},
};

// The documented entry of a row's channel at input DOCUMENTED_INPUTS[k].
int documented(int row, int channel, int k) {
    // The first matching line wins, so a pair entered twice would use the earlier values without
    // any notice.
    for (const DocumentedCurve& curve : DOCUMENTED) {
        // Channel 0, 1 or 2 becomes the letter r, g or b. A channel of 3 must not come here: it
        // would pick the string's closing zero, which strchr finds in every string, and the first
        // line of the row would match.
        if (curve.row == row && strchr(curve.channels, "rgb"[channel]) != nullptr) return curve.at[k];
    }
    // ADD_FAILURE lets the test run on. The -1 cannot equal a table byte, so the caller's
    // comparison fails as well.
    ADD_FAILURE() << "row " << row << " channel " << channel << " is not documented";
    return -1;
}

// Each row is a run of RGBA bytes, four per input level, so input 128 of channel 2 is byte 128 * 4
// + 2 = 514. Channel 3 is alpha. Nothing here checks the ranges.
int entry(int row, int channel, int i) {
    return RGBTABLE_EFFECT[size_t(row)][size_t(i) * 4 + size_t(channel)];
}

// The nine fixed points and the rising order together bound the entries in between. Red of row 0
// is 13 at input 32 and 57 at input 64, so inputs 33 to 63 must lie within 13 to 57.
TEST(BuiltInTables, EveryChannelPassesItsDocumentedEntriesAndNeverFalls) {
    for (int row = 0; row < 8; ++row) {
        for (int channel = 0; channel < 3; ++channel) {
            for (int k = 0; k < 9; ++k) {
                EXPECT_EQ(entry(row, channel, DOCUMENTED_INPUTS[k]), documented(row, channel, k))
                    << "row " << row << " channel " << channel << " entry " << DOCUMENTED_INPUTS[k];
            }
            // Starts at 1 because each entry is compared with the one before it. Equal neighbours
            // are allowed: green of row 3 is 0 at both input 0 and input 32.
            for (int i = 1; i < 256; ++i) {
                EXPECT_GE(entry(row, channel, i), entry(row, channel, i - 1)) << row << " " << channel << " " << i;
            }
        }
        // Alpha is checked on its own because DOCUMENTED has no values for it.
        for (int i = 0; i < 256; ++i) EXPECT_EQ(entry(row, 3, i), 255);
    }
}

// The pairs are those written on one line in DOCUMENTED: "rgb" for rows 1 and 5, "rb" for row 2,
// "gb" for row 6. Here all 256 entries are compared, not just the nine documented ones.
TEST(BuiltInTables, ChannelsThatShareTheirPointsAreEqual) {
    for (int i = 0; i < 256; ++i) {
        for (int row : {1, 5}) {
            EXPECT_EQ(entry(row, 0, i), entry(row, 1, i));
            EXPECT_EQ(entry(row, 1, i), entry(row, 2, i));
        }
        EXPECT_EQ(entry(2, 0, i), entry(2, 2, i));
        EXPECT_EQ(entry(6, 1, i), entry(6, 2, i));
    }
}

// Without a device tree: built-in names load nothing from disk.
class BuiltInTest : public GlTest {};

// Beside a plug-in from the device tree.
class BuiltInPluginTest : public BuiltInTest {
protected:
    // The event list is emptied so that its first entry comes from the running test; the plug-in
    // test below reads the list from its beginning.
    void SetUp() override {
        BuiltInTest::SetUp();
        plugins::resetDeviceTree();
        plugins::clearEvents();
    }
};

// --- Registry

TEST_F(BuiltInTest, RegistryKnowsTheEightNamesExactly) {
    // One slot is enough for all eight names to be recognised, so recognition does not depend on
    // the slot count.
    initializeBuiltInExternalEffect(1);
    // This is a progress line, although it is logged with ERROR priority.
    EXPECT_EQ(logcapture::count(TAG_BUILTIN, "initialize built-in external effect", ANDROID_LOG_ERROR), 1);
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(isBuiltInExternalEffect(NAMES[row]), 1) << NAMES[row];
        EXPECT_EQ(getBuiltInEffectIndex(NAMES[row], PACKAGE), row);
    }
    // Near misses: a longer ending, a capital in the middle or at the start, a missing ending, the
    // bare library name and the empty string. The match has to cover the whole name and respect
    // case.
    for (const char* name : {"com.kelvora.android.provider.filterprovider.libginkgo.sox",
                             "com.kelvora.android.provider.filterprovider.libGinkgo.so",
                             "Com.kelvora.android.provider.filterprovider.libginkgo.so",
                             "com.kelvora.android.provider.filterprovider.libginkgo", "libginkgo.so", ""}) {
        EXPECT_EQ(isBuiltInExternalEffect(name), 0) << name;
        // An unknown name gives index 0, which is also the row of NAMES[0]. Only
        // isBuiltInExternalEffect tells the two apart.
        EXPECT_EQ(getBuiltInEffectIndex(name, PACKAGE), 0) << name;
    }
    // Release makes the registry forget the names, and a new initialize has to bring them back
    // with the same rows.
    releaseBuiltInExternalEffect();
    for (const char* name : NAMES) EXPECT_EQ(isBuiltInExternalEffect(name), 0) << name;
    initializeBuiltInExternalEffect(1);
    EXPECT_EQ(getBuiltInEffectIndex(NAMES[6], PACKAGE), 6);
}

// --- Slots

// The values each row's options give, as documented.
struct RowValues {
    // The numbers that steer the drawing besides the table. level is the share of the table colour
    // against the camera, saturate pulls towards grey or, when negative, away from it, and fade is
    // the share of white. A bw other than 0 makes filtered() use level as the pull towards grey.
    int row;
    float bw, saturate, fade, level;
};
// The position has to equal the row field, since filtered() indexes this array by row.
const RowValues ROW_VALUES[8] = {{0, 0, 0, 0, 0.8f},    {1, 0, 0.45f, 0.125f, 1}, {2, 0, 0.35f, 0.1f, 1},
                                 {3, 0, -0.1f, 0, 1},   {4, 0, 0.2f, 0.225f, 1},  {5, 1, 0, 0.05f, 1},
                                 {6, 0, 0, 0, 1},       {7, 0, 0, 0, 1}};

class BuiltInRowTest : public BuiltInTest, public ::testing::WithParamInterface<RowValues> {};

// Loads into the last of three slots, so the values have to arrive in the slot asked for and not
// in the first one.
TEST_P(BuiltInRowTest, SlotGetsTheRowsValues) {
    const RowValues& v = GetParam();
    initializeBuiltInExternalEffect(3);
    EXPECT_EQ(loadBuiltInExternalEffect(2, NAMES[v.row], PACKAGE), 1);
    const BuiltInShaderInfo& info = mBuiltInExternalShaderInfo[2];
    EXPECT_EQ(info.tableRow, v.row);
    EXPECT_FLOAT_EQ(info.bw, v.bw);
    EXPECT_FLOAT_EQ(info.saturate, v.saturate);
    EXPECT_FLOAT_EQ(info.fade, v.fade);
    EXPECT_FLOAT_EQ(info.level, v.level);
}

INSTANTIATE_TEST_SUITE_P(Rows, BuiltInRowTest, ::testing::ValuesIn(ROW_VALUES));

TEST_F(BuiltInTest, ColourTableIs256By1RgbaLinearAndClamped) {
    initializeBuiltInExternalEffect(1);
    // The trace spans only the load, so the upload that is examined belongs to this slot's table.
    gltrace::start();
    loadBuiltInExternalEffect(0, NAMES[3], PACKAGE);
    gltrace::stop();
    // Clamping matters for levels 0 and 1: with a repeating texture and linear filtering, a read
    // at either end would mix entry 0 with entry 255.
    EXPECT_TRUE(isTextureUpload(mBuiltInExternalShaderInfo[0].texture, GL_LINEAR, 256, 1));
}

// --- Drawing

// Camera levels whose table reads land on documented entries: with linear
// filtering x reads entry 256 x - 0.5, so 0 and 1 read the end entries
// (clamped) and 128/255 reads entry 128.002.
const float MID = 128 / 255.0f;

// Turns a camera level into an index of DOCUMENTED_INPUTS: 0 gives 0, MID gives 4 (input 128) and
// 1 gives 8 (input 255). Exact float comparison works because callers pass these same constants
// without arithmetic. Red of row 0 at MID is therefore 125 / 255.
float tableAt(int row, int channel, float level) {
    int k = level == 0 ? 0 : level == MID ? 4 : level == 1 ? 8 : -1;
    if (k < 0) {
        // Another level would need interpolation between entries that are not documented, so it
        // fails the test instead of yielding a guess.
        ADD_FAILURE() << "level " << level << " reads no documented entry";
        return 0;
    }
    return documented(row, channel, k) / 255.0f;
}

// The filter as described: table colour, blended by level, moved against
// grey by the saturation factor (or grey itself in black and white), faded.
Rgba filtered(int row, Rgba c) {
    const RowValues& v = ROW_VALUES[row];
    float n[3] = {tableAt(row, 0, c.r), tableAt(row, 1, c.g), tableAt(row, 2, c.b)};
    const float camera[3] = {c.r, c.g, c.b};
    // Stays in force only for black and white, where the level is the pull towards grey and the
    // table colour is not mixed with the camera first. Row 5 has level 1, so each channel ends as
    // the grey itself.
    float intensity = v.level;
    if (v.bw == 0) {
        // With row 0's level of 0.8 the result is 20 % camera and 80 % table.
        for (int i = 0; i < 3; ++i) n[i] = camera[i] + (n[i] - camera[i]) * v.level;
        intensity = v.saturate;
    }
    // Taken from the blended colour before the loop below overwrites n, so that all three channels
    // move against the same grey.
    float grey = 0.299f * n[0] + 0.587f * n[1] + 0.114f * n[2];
    for (float& value : n) {
        // A positive intensity moves the channel towards grey. Row 3's -0.1 moves it away, which
        // can carry a value below 0 or above 1.
        value = value + (grey - value) * intensity;
        value = value + (1 - value) * v.fade;
    }
    // The camera's alpha is left out on purpose of the expectation: the result is opaque for the
    // camera with alpha 0.5 too.
    return {n[0], n[1], n[2], 1};
}

const Rgba BLACK = {0, 0, 0, 1};
const Rgba WHITE = {1, 1, 1, 1};
// Each channel at each of the three levels once, and camera alpha below 1.
const Rgba CAMERAS[] = {{1, MID, 0, 0.5f}, {0, 1, MID, 1}, {MID, 0, 1, 1}, BLACK, WHITE};

class BuiltInDrawTest : public BuiltInTest, public ::testing::WithParamInterface<int> {};

// Every row on every camera colour; 1.5 steps cover the output rounding and
// the 0.002 of an entry that 128/255 reads beside entry 128.
TEST_P(BuiltInDrawTest, DrawsTheFilteredColourWithAlphaOne) {
    const int row = GetParam();
    // Slot 9 of 12 is no row number, so a draw that took the slot for the row would not find its
    // table.
    initExternalEffectResources(12);
    initExternalEffects(9, NAMES[row], PACKAGE);  // beyond the eight rows of slots
    for (const Rgba& camera : CAMERAS) {
        Image out = drawAt(8009, flatImage(1, 1, camera), 0.5f, 0.5f);
        EXPECT_TRUE(pixelNear(out, 0, 0, filtered(row, camera), 1.5f))
            << "camera " << camera.r << " " << camera.g << " " << camera.b;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BuiltInDrawTest, ::testing::Range(0, 8));

// The documented looks, on levels that read exact entries (0 and 255).
TEST_F(BuiltInTest, RowsDrawTheirDocumentedLooks) {
    // These expectations are written out by hand instead of through filtered(), so a mistake in
    // that helper cannot hide here. Row 0 on white, for instance, expects red 0.2 + 0.8 * 223 /
    // 255, about 0.90.
    initExternalEffectResources(8);
    for (int row = 0; row < 8; ++row) initExternalEffects(row, NAMES[row], PACKAGE);
    auto draw = [](int row, Rgba camera) { return drawAt(8000 + row, flatImage(1, 1, camera), 0.5f, 0.5f); };
    // Rows 6 and 7: the table colour itself.
    EXPECT_TRUE(pixelNear(draw(7, BLACK), 0, 0, {4 / 255.0f, 10 / 255.0f, 46 / 255.0f, 1}, 2));
    EXPECT_TRUE(pixelNear(draw(6, WHITE), 0, 0, {1, 1, 1, 1}, 2));
    // Row 5: the grey of the table colour, 5 % of the way to white.
    EXPECT_TRUE(pixelNear(draw(5, BLACK), 0, 0, {0.05f, 0.05f, 0.05f, 1}, 2));
    // Row 0: 20 % camera, 80 % table.
    EXPECT_TRUE(pixelNear(draw(0, WHITE), 0, 0, {0.2f + 0.8f * 223 / 255.0f, 0.2f + 0.8f * 228 / 255.0f, 0.2f + 0.8f * 219 / 255.0f, 1}, 2));
    // Row 3 on black: every channel is 0 already, and stays there; alpha 1.
    EXPECT_TRUE(pixelNear(draw(3, {0, 0, 0, 0}), 0, 0, {0, 0, 0, 1}, 2));
}

TEST_F(BuiltInTest, Row3MovesEachChannelTenPercentFurtherFromGrey) {
    initExternalEffectResources(1);
    initExternalEffects(0, NAMES[3], PACKAGE);
    Rgba camera = {1, MID, 0, 1};
    // The table gives 255, 176 and 0 for this camera, so grey is about 0.704. Green moves only
    // from 0.690 to 0.689, while red and blue are pushed past 1 and 0.
    float n[3] = {tableAt(3, 0, camera.r), tableAt(3, 1, camera.g), tableAt(3, 2, camera.b)};
    float grey = 0.299f * n[0] + 0.587f * n[1] + 0.114f * n[2];
    Rgba expected = {n[0] + 0.1f * (n[0] - grey), n[1] + 0.1f * (n[1] - grey), n[2] + 0.1f * (n[2] - grey), 1};
    EXPECT_TRUE(pixelNear(drawAt(8000, flatImage(1, 1, camera), 0.5f, 0.5f), 0, 0, expected, 1.5f));
}

TEST_F(BuiltInPluginTest, BuiltInNamesLoadNothingFromDiskOtherNamesLoadThePlugin) {
    // The plug-in has to be in place before initExternalEffects asks for it by name.
    plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    initExternalEffectResources(2);
    initExternalEffects(0, NAMES[6], PACKAGE);
    initExternalEffects(1, "libprobe.so", "org.example.filters");
    EXPECT_EQ(builtInEffectTable[0], 1);
    EXPECT_EQ(builtInEffectTable[1], 0);
    // A null library handle shows that the slot was filled without opening a library.
    EXPECT_EQ(mFilterLibHandle[0], nullptr);
    EXPECT_NE(mFilterLibHandle[1], nullptr);
    const std::vector<std::string> created = {"Create probe"};
    // Only the first event is compared; what the plug-in reports after its creation is left open.
    EXPECT_EQ(std::vector<std::string>(plugins::events().begin(), plugins::events().begin() + 1), created);
    // Each draws through its own path.
    Rgba camera = {MID, 1, 0, 1};
    // The probe plug-in inverts the colour, which is far from what row 6 gives for the same
    // camera, so mixed-up slots would show.
    EXPECT_TRUE(pixelNear(drawAt(8001, flatImage(1, 1, camera), 0.5f, 0.5f), 0, 0, {1 - MID, 0, 1, 1}, 2));
    EXPECT_TRUE(pixelNear(drawAt(8000, flatImage(1, 1, camera), 0.5f, 0.5f), 0, 0, filtered(6, camera), 1.5f));
}

TEST_F(BuiltInTest, DrawBindsCameraAndTableAndSetsTheFourValues) {
    initExternalEffectResources(1);
    initExternalEffects(0, NAMES[5], PACKAGE);
    gltrace::start();
    drawAt(8000, flatImage(1, 1, WHITE), 0.5f, 0.5f);
    gltrace::stop();
    EXPECT_EQ(gltrace::find("glActiveTexture", 0)->args[0], GL_TEXTURE0);
    EXPECT_EQ(gltrace::find("glActiveTexture", 1)->args[0], GL_TEXTURE1);
    // args[0] is the uniform's location and args[1] its value. The two samplers get 0 and 1,
    // matching the texture units made active above.
    EXPECT_EQ(gltrace::find("glUniform1i", 0)->args[1], 0);
    EXPECT_EQ(gltrace::find("glUniform1i", 1)->args[1], 1);
    // The level goes in twice, off by one first (see the shared-context test).
    ASSERT_EQ(gltrace::count("glUniform1f"), 5);
    // Row 5 has level 1, so the first write is 2. The count is asserted beforehand because the
    // five lookups here are dereferenced without a check.
    EXPECT_FLOAT_EQ(float(gltrace::find("glUniform1f", 0)->args[1]), 2.0f);
    EXPECT_FLOAT_EQ(float(gltrace::find("glUniform1f", 1)->args[1]), 1.0f);   // level
    EXPECT_FLOAT_EQ(float(gltrace::find("glUniform1f", 2)->args[1]), 0.0f);   // saturation
    EXPECT_FLOAT_EQ(float(gltrace::find("glUniform1f", 3)->args[1]), 0.05f);  // fade
    EXPECT_FLOAT_EQ(float(gltrace::find("glUniform1f", 4)->args[1]), 1.0f);   // black and white
}

// --- Failures and release

struct ProgramFailure {
    const char* name;
    gltrace::Fault fault;
    // Only the beginning of the log line is compared, so the text after a colon may vary.
    const char* linePrefix;
};

class BuiltInProgramFailureTest : public BuiltInPluginTest, public ::testing::WithParamInterface<ProgramFailure> {};

TEST_P(BuiltInProgramFailureTest, BuiltInSlotsDrawNothingOthersStillDraw) {
    plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    // The internal effects are built before the fault is armed. Otherwise the fault would strike
    // one of their programs, and the normal effect could not be drawn at the end.
    initializeInternalEffect(true);
    gltrace::failAt(GetParam().fault, 0);
    initExternalEffectResources(2);
    int failureLines = 0;
    for (const auto& line : logcapture::lines()) {
        // Each line adds 1 when tag, priority and beginning all fit; rfind with position 0 can
        // only match at the start of the text.
        failureLines += line.tag == TAG_BUILTIN && line.priority == ANDROID_LOG_ERROR &&
                        line.text.rfind(GetParam().linePrefix, 0) == 0;
    }
    EXPECT_EQ(failureLines, 1) << logcapture::dump();
    EXPECT_EQ(mProgram, 0u);
    // Filling a slot still goes ahead without a program. It is the draw that is refused.
    initExternalEffects(0, NAMES[1], PACKAGE);
    initExternalEffects(1, "libprobe.so", "org.example.filters");
    logcapture::clear();
    // The null arrays do no harm here because the missing program ends the call first, with the
    // same line as after a release.
    EXPECT_EQ(drawBuiltInExternalEffect(0, 0, nullptr, nullptr, nullptr, 0, 1, 1), 0);
    EXPECT_EQ(logcapture::count(TAG_BUILTIN, "drawBuiltInExternalEffect failed : already deinitialized",
                                ANDROID_LOG_ERROR),
              1);
    Rgba camera = {0.2f, 0.4f, 0.6f, 1};
    // Tolerance 0: the pixel must be exactly transparent black, so even a faint write would fail.
    EXPECT_TRUE(pixelNear(drawAt(8000, flatImage(1, 1, camera), 0.5f, 0.5f), 0, 0, {0, 0, 0, 0}, 0));
    EXPECT_TRUE(pixelNear(drawAt(8001, flatImage(1, 1, camera), 0.5f, 0.5f), 0, 0, {0.8f, 0.6f, 0.4f, 1}, 2));
    EXPECT_TRUE(pixelNear(drawAt(EFFECT_NORMAL, flatImage(1, 1, camera), 0.5f, 0.5f), 0, 0, camera, 1));
}

INSTANTIATE_TEST_SUITE_P(Failures, BuiltInProgramFailureTest,
                         ::testing::Values(ProgramFailure{"Create", gltrace::Fault::CreateProgram, "Could not create a new program"},
                                           ProgramFailure{"Link", gltrace::Fault::LinkStatus, "GL Error: Program failed to link: "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BuiltInTest, ReleaseDeletesProgramAndTablesThenDrawsReportDeinitialized) {
    initExternalEffectResources(3);
    // Slot 1 stays empty between two filled ones, so the release also has to pass over a slot
    // without a table.
    initExternalEffects(0, NAMES[0], PACKAGE);
    initExternalEffects(2, NAMES[2], PACKAGE);
    // The names are copied first because release clears the array that holds them, as the null
    // check below shows.
    GLuint program = mProgram;
    const GLuint tables[2] = {mBuiltInExternalShaderInfo[0].texture, mBuiltInExternalShaderInfo[2].texture};
    logcapture::clear();
    EXPECT_EQ(releaseBuiltInExternalEffect(), 1);
    EXPECT_EQ(logcapture::count(TAG_BUILTIN, "release built-in external effect", ANDROID_LOG_ERROR), 1);
    EXPECT_EQ(gltrace::livePrograms().count(program), 0u);
    for (GLuint table : tables) EXPECT_EQ(gltrace::liveTextures().count(table), 0u);
    EXPECT_EQ(mBuiltInExternalShaderInfo, nullptr);
    logcapture::clear();
    EXPECT_EQ(drawBuiltInExternalEffect(0, 0, nullptr, nullptr, nullptr, 0, 1, 1), 0);
    EXPECT_EQ(logcapture::count(TAG_BUILTIN, "drawBuiltInExternalEffect failed : already deinitialized"), 1);
    // Nothing left to release: only the line.
    gltrace::start();
    // With the array already gone, the second release must not make a single GL call.
    releaseBuiltInExternalEffect();
    gltrace::stop();
    EXPECT_TRUE(gltrace::calls().empty());
}

// Found by the call-sequence fuzzer: a count near INT_MAX had every module
// allocate (and release walk) billions of slots.
TEST_F(BuiltInTest, ImpossibleSlotCountsAreRefusedAndChangeNothing) {
    initExternalEffectResources(2);
    initExternalEffects(1, NAMES[4], PACKAGE);
    // The two nearest values outside the range and the two extremes of the type.
    for (int32_t count : {-1, MAX_EXTERNAL_EFFECT_SLOTS + 1, INT32_MAX, INT32_MIN}) {
        logcapture::clear();
        initExternalEffectResources(count);
        EXPECT_EQ(logcapture::count(TAG_EXTERNAL, "initExternalEffectResources failed : count " + std::to_string(count) +
                                                      " is outside 0 to 4096", ANDROID_LOG_ERROR), 1)
            << logcapture::dump();
        // A refused count leaves the two slots and the filter in slot 1 as they were, because
        // nothing is released before the check.
        EXPECT_EQ(getExternalEffectCount(), 2);
        EXPECT_EQ(builtInEffectTable[1], 1);
    }
    // The limit itself is still accepted.
    initExternalEffectResources(MAX_EXTERNAL_EFFECT_SLOTS);
    EXPECT_EQ(getExternalEffectCount(), MAX_EXTERNAL_EFFECT_SLOTS);
}

TEST_F(BuiltInTest, SecondInitializeGivesBackTheFirst) {
    initExternalEffectResources(2);
    initExternalEffects(0, NAMES[0], PACKAGE);
    // Both sets are copied, so the second initialize does not change them.
    auto programs = gltrace::livePrograms();
    auto textures = gltrace::liveTextures();
    initExternalEffectResources(2);
    EXPECT_EQ(gltrace::livePrograms().size(), programs.size());  // one program replaced by one
    // One fewer, because the table of slot 0 went with the first set and the new slots have none
    // until initExternalEffects fills them.
    EXPECT_EQ(gltrace::liveTextures().size(), textures.size() - 1);
}

}  // namespace
