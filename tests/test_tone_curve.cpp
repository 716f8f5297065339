// Vintage and old-time photo: the six tone curves, their textures, the draw
// bindings on units 1 to 4, and the pixels they give.
#include <math.h>

#include <vector>

#include "effects/internal/internal_effect.h"
#include "effects/internal/tone_curve.h"
#include "render/gl/log.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"
#include "tests/support/log_capture.h"

namespace {

// --- Tables

struct Sample {
    // Position in all six tables, 0 to 255. The samples step by 16 and end at 255, so the last
    // entry is covered too.
    int index;
    int oldR, oldG, oldB, vintageR, vintageG, vintageB;
};

// The documented sample entries of all six curves.
const Sample SAMPLES[] = {
    {0, 0, 0, 0, 0, 0, 57},           {16, 9, 6, 6, 0, 0, 60},          {32, 20, 15, 14, 0, 0, 66},
    {48, 33, 25, 23, 0, 12, 76},      {64, 48, 36, 33, 0, 34, 84},      {80, 65, 50, 45, 0, 60, 95},
    {96, 84, 64, 58, 26, 82, 109},    {112, 105, 80, 73, 98, 106, 121}, {128, 128, 98, 89, 135, 134, 141},
    {144, 153, 117, 107, 162, 152, 154}, {160, 180, 138, 126, 183, 181, 170}, {176, 209, 160, 146, 203, 205, 194},
    {192, 240, 184, 168, 219, 227, 210}, {208, 255, 196, 178, 235, 253, 221}, {224, 255, 196, 178, 243, 255, 221},
    {240, 255, 196, 178, 243, 255, 221}, {255, 255, 196, 178, 243, 255, 221},
};

// Compares each row of SAMPLES with the six tables directly, so it needs no GL context. The index
// is streamed into every check because one row yields six of them.
TEST(ToneCurveTable, SampleEntriesOfAllSixCurves) {
    for (const Sample& s : SAMPLES) {
        size_t i = size_t(s.index);
        EXPECT_EQ(OLDTIMEPHOTO_RTAB[i], s.oldR) << i;
        EXPECT_EQ(OLDTIMEPHOTO_GTAB[i], s.oldG) << i;
        EXPECT_EQ(OLDTIMEPHOTO_BTAB[i], s.oldB) << i;
        EXPECT_EQ(VINTAGE_RTAB[i], s.vintageR) << i;
        EXPECT_EQ(VINTAGE_GTAB[i], s.vintageG) << i;
        EXPECT_EQ(VINTAGE_BTAB[i], s.vintageB) << i;
    }
}

TEST(ToneCurveTable, OldTimePhotoCurvesFollowTheirFormulas) {
    for (int i = 0; i < 256; ++i) {
        // The division is in floating point, then floored and capped at 255. Entry 199 is 199 *
        // 327 / 256 = 254.2, so 254; entry 200 is 256.25, so the cap applies from there.
        int red = std::min(255, int(floor(i * (128.0 + i) / 256.0)));
        // Integer division truncates, and four entries of the table sit one above the result. For
        // i = 99 red is 87, 77 * 87 / 100 gives 66, and the table holds 67.
        int green = 77 * red / 100 + (i == 99 || i == 157 || i == 164 || i == 196 ? 1 : 0);
        EXPECT_EQ(OLDTIMEPHOTO_RTAB[size_t(i)], red) << i;
        // Taken from the capped red, not from i, so blue levels off where red does: 70 * 255 / 100
        // = 178.
        EXPECT_EQ(OLDTIMEPHOTO_BTAB[size_t(i)], 70 * red / 100) << i;
        EXPECT_EQ(OLDTIMEPHOTO_GTAB[size_t(i)], green) << i;
    }
    // Literal values at the turning points, independent of the formulas above. Entry 1 tells
    // flooring from rounding: 1 * 129 / 256 is 0.504, which must become 0.
    EXPECT_EQ(OLDTIMEPHOTO_RTAB[1], 0);
    EXPECT_EQ(OLDTIMEPHOTO_RTAB[199], 254);
    EXPECT_EQ(OLDTIMEPHOTO_RTAB[200], 255);
    EXPECT_EQ(OLDTIMEPHOTO_GTAB[99], 67);
    EXPECT_EQ(OLDTIMEPHOTO_GTAB[157], 134);
    EXPECT_EQ(OLDTIMEPHOTO_GTAB[164], 144);
    EXPECT_EQ(OLDTIMEPHOTO_GTAB[196], 191);
}

// The documented entries of the vintage curves beyond the sampled ones.
struct EntryRun {
    // First entry of the run; the value at position k of the list belongs to table entry from + k.
    int from;
    std::vector<int> entries;  // of from, from + 1, ...
};

// One vintage curve with everything the test checks about it. The table is held by pointer, so it
// must outlive the case; the tables used below are globals.
struct VintageCurve {
    const char* name;
    const ToneCurve* curve;
    int sampleColumn;               // of SAMPLES: 0 red, 1 green, 2 blue
    std::vector<EntryRun> runs;
    // floorUntil is the last entry at the floor, not the first above it: the test requires entry
    // floorUntil + 1 to be higher.
    int floorUntil, floorValue;     // entries 0..floorUntil hold floorValue
    // ceilingFrom is the first entry at the ceiling; the entry before it must be lower.
    int ceilingFrom, ceilingValue;  // entries ceilingFrom..255 hold ceilingValue
};

// Any column other than 0 or 1 reads blue, so a new case has to keep to 0, 1 or 2.
int vintageSample(const Sample& s, int column) {
    return column == 0 ? s.vintageR : column == 1 ? s.vintageG : s.vintageB;
}

// Not derived from GlTest: the curves are checked as plain arrays, without drawing.
class VintageCurveTest : public ::testing::TestWithParam<VintageCurve> {};

TEST_P(VintageCurveTest, PassesItsDocumentedEntriesHoldsFloorAndCeilingAndNeverFalls) {
    const VintageCurve& v = GetParam();
    const ToneCurve& curve = *v.curve;
    for (const Sample& s : SAMPLES) {
        EXPECT_EQ(curve[size_t(s.index)], vintageSample(s, v.sampleColumn)) << "entry " << s.index;
    }
    for (const EntryRun& run : v.runs) {
        for (size_t k = 0; k < run.entries.size(); ++k) {
            EXPECT_EQ(curve[size_t(run.from) + k], run.entries[k]) << "entry " << run.from + int(k);
        }
    }
    // Equal neighbours are allowed, since the curves have flat stretches; only a drop fails.
    // Starts at 1 because each entry is compared with the one before.
    for (int i = 1; i < 256; ++i) EXPECT_GE(curve[size_t(i)], curve[size_t(i - 1)]) << i;
    for (int i = 0; i <= v.floorUntil; ++i) EXPECT_EQ(curve[size_t(i)], v.floorValue) << i;
    // Together with the loop above this pins the exact end of the floor. For red, entry 93 is
    // still 0 and entry 94 is already 11.
    EXPECT_GT(curve[size_t(v.floorUntil + 1)], v.floorValue);
    for (int i = v.ceilingFrom; i < 256; ++i) EXPECT_EQ(curve[size_t(i)], v.ceilingValue) << i;
    // The same at the top: red reaches 243 at entry 217, and entry 216 is 242.
    EXPECT_LT(curve[size_t(v.ceilingFrom - 1)], v.ceilingValue);
}

INSTANTIATE_TEST_SUITE_P(
    Vintage, VintageCurveTest,
    ::testing::Values(
        VintageCurve{"Red", &VINTAGE_RTAB, 0, {{93, {0, 11, 20, 26, 40, 49, 57, 58, 63}}, {212, {239, 241, 241, 242, 242, 243}}},
                     93, 0, 217, 243},
        VintageCurve{"Green", &VINTAGE_GTAB, 1, {{41, {0, 5, 5, 8}}, {205, {245, 245, 246, 253, 254, 255}}}, 41, 0, 210, 255},
        VintageCurve{"Blue", &VINTAGE_BTAB, 2, {{4, {57, 58, 58}}, {196, {218, 220, 220, 220, 221}}}, 4, 57, 200, 221}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Vintage pixels

float falloff(float s, float t) {
    // Squared distance from the centre, so no square root is needed. At an edge middle it is 0.25
    // and the factor 0.5625; at a corner it is 0.5 and the factor 0.125.
    float d2 = (s - 0.5f) * (s - 0.5f) + (t - 0.5f) * (t - 0.5f);
    return 1.0f - 1.75f * d2;
}

// Each expected colour is the curve entry of the input level times the falloff at that position.
// Black is not black in blue, whose entry 0 is 57, and white reads entry 255 of each curve: 243,
// 255, 221.
const FlatCase VINTAGE_CASES[] = {
    {"BlackAtTheCentre", EFFECT_VINTAGE, {0, 0, 0, 1}, 0.5f, 0.5f, {0, 0, 57 / 255.0f, 1}, 2},
    {"BlackAtACorner", EFFECT_VINTAGE, {0, 0, 0, 1}, 0, 0, {0, 0, 57 / 255.0f * 0.125f, 1}, 2},
    {"WhiteAtTheCentre", EFFECT_VINTAGE, {1, 1, 1, 1}, 0.5f, 0.5f, {243 / 255.0f, 1, 221 / 255.0f, 1}, 2},
    {"WhiteAtAnEdgeMiddle", EFFECT_VINTAGE, {1, 1, 1, 1}, 0.5f, 0, {243 / 255.0f * 0.5625f, 0.5625f, 221 / 255.0f * 0.5625f, 1}, 2},
    {"WhiteAtACorner", EFFECT_VINTAGE, {1, 1, 1, 1}, 1, 1, {243 / 255.0f * 0.125f, 0.125f, 221 / 255.0f * 0.125f, 1}, 2},
    {"ForcesAlpha", EFFECT_VINTAGE, {1, 1, 1, 0}, 0.5f, 0.5f, {243 / 255.0f, 1, 221 / 255.0f, 1}, 2},
};

INSTANTIATE_TEST_SUITE_P(Vintage, FlatColourTest, ::testing::ValuesIn(VINTAGE_CASES), flatCaseName);

// 256 x 1 ramp: level i at pixel i. Each level must read its own entry;
// neighbouring entries differ by up to 14 steps where the curves are steep.
Image levelRamp() {
    // Grey pixels make all three channels look up the same index, so one row exercises every entry
    // of three tables.
    Image ramp = makeImage(256, 1);
    for (int i = 0; i < 256; ++i) {
        uint8_t* p = &ramp.rgba[size_t(i) * 4];
        p[0] = p[1] = p[2] = uint8_t(i);
        p[3] = 255;
    }
    return ramp;
}

class ToneCurveTest : public GlTest {};

TEST_F(ToneCurveTest, VintageReadsExactlyTheEntryOfEachLevel) {
    initializeInternalEffect(false);
    Frame frame;
    frame.width = 256;
    Image out = drawFrame(EFFECT_VINTAGE, levelRamp(), frame);
    for (int i = 0; i < 256; ++i) {
        // One row lies at t = 0.5, so only the horizontal distance darkens it. The factor stays
        // above 0.56, which leaves steep neighbouring entries distinguishable.
        float f = falloff(texcoordOf(i, 256), 0.5f);
        Rgba expected = {VINTAGE_RTAB[size_t(i)] / 255.0f * f, VINTAGE_GTAB[size_t(i)] / 255.0f * f,
                         VINTAGE_BTAB[size_t(i)] / 255.0f * f, 1};
        EXPECT_TRUE(pixelNear(out, i, 0, expected, 1)) << "level " << i;
    }
}

TEST_F(ToneCurveTest, VintageBindsItsTablesOnUnitsOneToThree) {
    initializeInternalEffect(false);
    const InternalShaderInfo& info = mInternalShaderInfo[EFFECT_VINTAGE];
    // Started after initialisation, so the calls that build the effects and upload the tables do
    // not shift the call indices used below.
    gltrace::start();
    drawAt(EFFECT_VINTAGE, flatImage(1, 1, {1, 1, 1, 1}), 0.5f, 0.5f);
    gltrace::stop();
    // The order sets the expectation: red on unit 1, green on 2, blue on 3.
    const GLint locations[3] = {info.rTabLocation, info.gTabLocation, info.bTabLocation};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(gltrace::find("glActiveTexture", i + 1)->args[0], GL_TEXTURE1 + i);
        const gltrace::Call* unit = gltrace::find("glUniform1i", i + 1);
        EXPECT_EQ(unit->args[0], locations[i]);
        // A sampler uniform takes the plain unit number, while glActiveTexture takes the
        // GL_TEXTURE1 + i enum; the two have to agree.
        EXPECT_EQ(unit->args[1], i + 1);
    }
}

// --- Old-time photo

Image overlayOf(Rgba colour) {
    // A flat colour reads the same wherever it is sampled, so the tests need no overlay
    // coordinates. Without clamping, an ES 2.0 texture of this size is incomplete and samples as
    // black.
    return flatImage(6, 5, colour);  // not a power of two: needs T clamped on ES 2.0
}

TEST_F(ToneCurveTest, OldTimePhotoMixesTheCurvesOfTheBrightestChannelWithTheOverlay) {
    initializeInternalEffect(true);
    const Rgba overlay = {40 / 255.0f, 120 / 255.0f, 200 / 255.0f, 1};
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, overlayOf(overlay));
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, "initOldTimePhoto"), 1);
    Frame frame;
    frame.width = 256;
    Image ramp = levelRamp();
    // The brightest channel picks the entry: put the level in one channel only.
    for (int i = 0; i < 256; ++i) {
        // Green is never below red or blue here. At level 240 the pixel is 80, 240, 120, and all
        // three curves must be read at 240, not each at its own channel.
        uint8_t* p = &ramp.rgba[size_t(i) * 4];
        p[0] = uint8_t(i / 3);
        p[1] = uint8_t(i);
        p[2] = uint8_t(i / 2);
        p[3] = uint8_t(i);  // alpha does not reach the output
    }
    Image out = drawFrame(EFFECT_OLD_TIME_PHOTO, ramp, frame);
    for (int i = 0; i < 256; ++i) {
        // Three parts curve to one part overlay, with no falloff. At level 255 red is (3 * 255 +
        // 40) / 4, about 201 of 255.
        Rgba expected = {(3 * OLDTIMEPHOTO_RTAB[size_t(i)] / 255.0f + overlay.r) / 4,
                         (3 * OLDTIMEPHOTO_GTAB[size_t(i)] / 255.0f + overlay.g) / 4,
                         (3 * OLDTIMEPHOTO_BTAB[size_t(i)] / 255.0f + overlay.b) / 4, 1};
        EXPECT_TRUE(pixelNear(out, i, 0, expected, 1)) << "level " << i;
    }
}

TEST_F(ToneCurveTest, OldTimePhotoBindsTablesOnOneToThreeAndOverlayOnFour) {
    initializeInternalEffect(true);
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, overlayOf({1, 1, 1, 1}));
    const InternalShaderInfo& info = mInternalShaderInfo[EFFECT_OLD_TIME_PHOTO];
    gltrace::start();
    drawAt(EFFECT_OLD_TIME_PHOTO, flatImage(1, 1, {1, 1, 1, 1}), 0.5f, 0.5f);
    gltrace::stop();
    const GLuint textures[4] = {mOldTimePhoto_RGBTable[0], mOldTimePhoto_RGBTable[1], mOldTimePhoto_RGBTable[2],
                                mOldTimePhoto_Overlay_Texture};
    const GLint locations[4] = {info.rTabLocation, info.gTabLocation, info.bTabLocation, info.overlayLocation};
    std::vector<GLuint> boundInDraw;  // the camera texture first
    bool inDraw = false;
    for (const auto& call : gltrace::calls()) {
        // Stays true from the first glUseProgram on, so textures bound earlier, while the draw is
        // being set up, are not counted.
        inDraw = inDraw || std::string(call.name) == "glUseProgram";
        if (inDraw && std::string(call.name) == "glBindTexture") boundInDraw.push_back(GLuint(call.args[1]));
    }
    // Camera, three tables and overlay. This has to be an ASSERT, because the loop below indexes
    // up to element 4.
    ASSERT_EQ(boundInDraw.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(gltrace::find("glActiveTexture", i + 1)->args[0], GL_TEXTURE1 + i);
        EXPECT_EQ(boundInDraw[size_t(i) + 1], textures[i]);
        const gltrace::Call* unit = gltrace::find("glUniform1i", i + 1);
        EXPECT_EQ(unit->args[0], locations[i]);
        EXPECT_EQ(unit->args[1], i + 1);
    }
    // GL reports -1 for a uniform that is not active in the linked program.
    EXPECT_NE(info.texSamplerLocation, -1);  // reads the camera like every effect
}

TEST_F(ToneCurveTest, OldTimePhotoOverlayClampsBothWays) {
    initializeInternalEffect(true);
    gltrace::start();
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, overlayOf({1, 1, 1, 1}));
    gltrace::stop();
    // On the overlay texture itself, not the tables (S only) or anything else.
    int clampedT = 0;
    // glTexParameteri acts on whatever is bound and does not name it, so the last bound texture is
    // tracked while replaying the calls.
    double bound = 0;
    for (const auto& call : gltrace::calls()) {
        if (std::string(call.name) == "glBindTexture") bound = call.args[1];
        clampedT += std::string(call.name) == "glTexParameteri" && call.args[1] == GL_TEXTURE_WRAP_T &&
                    call.args[2] == GL_CLAMP_TO_EDGE && bound == double(mOldTimePhoto_Overlay_Texture);
    }
    EXPECT_EQ(clampedT, 1);
}

TEST_F(ToneCurveTest, RepeatedOverlayRebuildsAndDeletesWhatItReplaces) {
    initializeInternalEffect(true);
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, overlayOf({0, 0, 0, 1}));
    // Copied now, because the second overlay overwrites these globals.
    GLuint firstProgram = mInternalShaderInfo[EFFECT_OLD_TIME_PHOTO].program;
    const GLuint first[4] = {mOldTimePhoto_RGBTable[0], mOldTimePhoto_RGBTable[1], mOldTimePhoto_RGBTable[2],
                             mOldTimePhoto_Overlay_Texture};
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, overlayOf({1, 1, 1, 1}));
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, "initOldTimePhoto"), 2);
    EXPECT_NE(mInternalShaderInfo[EFFECT_OLD_TIME_PHOTO].program, firstProgram);
    EXPECT_EQ(gltrace::livePrograms().count(firstProgram), 0u);
    auto live = gltrace::liveTextures();
    // GL may hand out a deleted name again, and that would fail here too: the replacements must
    // carry names other than the first four.
    for (GLuint name : first) EXPECT_EQ(live.count(name), 0u) << name;
    EXPECT_NE(mOldTimePhoto_Overlay_Texture, first[3]);
    // Black input, white overlay: the new overlay shows.
    Image out = drawAt(EFFECT_OLD_TIME_PHOTO, flatImage(1, 1, {0, 0, 0, 1}), 0.5f, 0.5f);
    // Entry 0 of each old-time curve is 0, so only the overlay's quarter remains: (3 * 0 + 1) / 4
    // = 0.25. The first, black overlay would have given 0.
    EXPECT_TRUE(pixelNear(out, 0, 0, {0.25f, 0.25f, 0.25f, 1}, 1));
}

TEST_F(ToneCurveTest, OldTimePhotoIsEmptyUntilItsOverlayArrives) {
    initializeInternalEffect(false);
    EXPECT_EQ(mInternalShaderInfo[EFFECT_OLD_TIME_PHOTO].program, 0u);
    Image out = drawAt(EFFECT_OLD_TIME_PHOTO, flatImage(1, 1, {1, 1, 1, 1}), 0.5f, 0.5f);
    // Alpha matters as well: a drawn old-time frame has alpha 1, so 0 shows that no pixel was
    // written.
    EXPECT_TRUE(pixelNear(out, 0, 0, {0, 0, 0, 0}, 0));  // the cleared target: nothing drawn
}

TEST_F(ToneCurveTest, FailedOldTimePhotoBuildMakesNoTexturesAndKeepsTheEarlierBuild) {
    initializeInternalEffect(true);
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, overlayOf({1, 1, 1, 1}));
    GLuint program = mInternalShaderInfo[EFFECT_OLD_TIME_PHOTO].program;
    auto textures = gltrace::liveTextures();
    // Set after the first build has succeeded, so the failure strikes the rebuild triggered by the
    // second overlay.
    gltrace::failAt(gltrace::Fault::LinkStatus, 0);
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, overlayOf({0, 0, 0, 1}));
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, "Could not create old-time photo program.", ANDROID_LOG_ERROR), 1);
    EXPECT_EQ(mInternalShaderInfo[EFFECT_OLD_TIME_PHOTO].program, program);
    // Comparing the whole sets catches both a new texture left behind and an earlier one deleted.
    EXPECT_EQ(gltrace::liveTextures(), textures);
}

}  // namespace
