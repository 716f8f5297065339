// The internal slot table: start-up in both modes, the normal effect, the
// common draw sequence, the overlays of types 11 and 14, and release.
#include <android/log.h>

#include <set>
#include <vector>

#include "effects/internal/internal_effect.h"
#include "render/frame.h"
#include "render/gl/gl_program.h"
#include "render/gl/log.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"
#include "tests/support/internal_builds.h"
#include "tests/support/log_capture.h"

namespace {

// The slots filled in full mode once the old time photo overlay has arrived. Tests that look
// before that, or that make one build fail, erase the slot concerned from a copy.
const std::set<int> FULL_MODE_SLOTS = {0, 1, 4, 5, 7, 9, 10, 11, 12, 14, 15, 16, 17, 22};

// Every pixel different, alpha included, on a size that is no power of two.
Image patternImage(int width, int height) {
    // Blue depends only on x and alpha only on y, so the two together identify a pixel. Red and
    // green may wrap past 255: at x = 36, y = 22 red is 252 + 66 = 318, stored as 62.
    Image image = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t(x * 7 + y * 3);
            p[1] = uint8_t(x * 13 + y * 29);
            p[2] = uint8_t(255 - x * 5);
            p[3] = uint8_t(40 + y * 9);
        }
    }
    return image;
}

// A slot counts as filled when its program name is not 0, the value that both a failed build and a
// release leave behind.
std::set<int> filledSlots() {
    std::set<int> slots;
    for (int i = 0; i < INTERNAL_EFFECT_SLOTS; ++i) {
        if (mInternalShaderInfo[i].program != 0) slots.insert(i);
    }
    return slots;
}

class InternalEffectTest : public GlTest {};

TEST_F(InternalEffectTest, DownloadableModeBuildsOnlyTheNormalEffect) {
    EXPECT_EQ(initializeInternalEffect(true), 1);
    // The text must match the logged message letter for letter, spelling included. Its last digit
    // is the mode flag: 1 for downloadable, 0 for full.
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, "initialize initernal effect 1", ANDROID_LOG_ERROR), 1);
    EXPECT_EQ(filledSlots(), std::set<int>{0});
    for (int id = 1; id < INTERNAL_EFFECT_SLOTS; ++id) {
        EXPECT_TRUE(frameCalls(id).empty()) << "id " << id;
    }
}

TEST_F(InternalEffectTest, FullModeBuildsTwelveEffectsBesideNormal) {
    EXPECT_EQ(initializeInternalEffect(false), 1);
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, "initialize initernal effect 0", ANDROID_LOG_ERROR), 1);
    // 14 slots less the old time photo leave 13, which is the normal effect and twelve others.
    std::set<int> expected = FULL_MODE_SLOTS;
    expected.erase(EFFECT_OLD_TIME_PHOTO);  // waits for its overlay
    EXPECT_EQ(filledSlots(), expected);
}

TEST_F(InternalEffectTest, NormalEffectReproducesTheCameraImageExactly) {
    initializeInternalEffect(true);
    Image camera = patternImage(37, 23);
    // The target has the camera's size, so each pixel samples one texel at its centre and a
    // tolerance of 0 is possible, alpha included.
    EXPECT_TRUE(imageNear(drawEffect(EFFECT_NORMAL, camera, 37, 23), camera, 0, "normal-exact"));
}

TEST_F(InternalEffectTest, EmptySlotsMakeNoGlCall) {
    initializeInternalEffect(false);
    for (int id = 0; id < INTERNAL_EFFECT_SLOTS; ++id) {
        // The old time photo slot belongs to the set and is passed over here, although it is still
        // empty without its overlay.
        if (FULL_MODE_SLOTS.count(id) == 0) {
            EXPECT_TRUE(frameCalls(id).empty()) << "id " << id;
        }
    }
}

TEST_F(InternalEffectTest, CommonDrawIsTheFixedSequenceAndCreatesNothing) {
    initializeInternalEffect(true);
    const InternalShaderInfo& info = mInternalShaderInfo[EFFECT_NORMAL];
    const std::vector<std::string> expected = {
        "glUseProgram",          "glActiveTexture",           "glBindTexture",
        "glUniform1i",           "glUniformMatrix4fv",        "glEnableVertexAttribArray",
        "glEnableVertexAttribArray", "glVertexAttribPointer", "glVertexAttribPointer",
        "glDrawElements",        "glDisableVertexAttribArray", "glDisableVertexAttribArray",
        "glUseProgram",
    };
    // Fatal, because the checks below index the recorded calls up to 12. The recording made by
    // frameCalls is still available through gltrace::calls().
    ASSERT_EQ(frameCalls(EFFECT_NORMAL), expected);
    const auto& calls = gltrace::calls();
    EXPECT_EQ(calls[0].args[0], info.program);
    EXPECT_EQ(calls[1].args[0], GL_TEXTURE0);
    EXPECT_EQ(calls[3].args[0], info.texSamplerLocation);
    EXPECT_EQ(calls[3].args[1], 0);
    EXPECT_EQ(calls[4].args[1], 1);  // one matrix
    EXPECT_EQ(calls[4].args[2], GL_FALSE);
    EXPECT_EQ(calls[5].args[0], info.positionLocation);
    EXPECT_EQ(calls[6].args[0], info.texcoordLocation);
    // Client-memory arrays straight from the static quad.
    EXPECT_EQ(calls[7].args[1], 3);
    // The trace stores arguments as doubles, so the expected address goes through the same
    // conversion. The pointer sits at index 3 here, although it is the sixth parameter of
    // glVertexAttribPointer.
    EXPECT_EQ(calls[7].args[3], static_cast<double>(reinterpret_cast<uintptr_t>(mVertices)));
    EXPECT_EQ(calls[8].args[1], 2);
    EXPECT_EQ(calls[8].args[3], static_cast<double>(reinterpret_cast<uintptr_t>(mTexCoord)));
    EXPECT_EQ(calls[9].args[0], GL_TRIANGLES);
    EXPECT_EQ(calls[9].args[1], 6);
    EXPECT_EQ(calls[9].args[2], GL_UNSIGNED_SHORT);
    EXPECT_EQ(calls[9].args[3], static_cast<double>(reinterpret_cast<uintptr_t>(QUAD_INDICES)));
    // The arrays are disabled in the reverse of the order in which they were enabled.
    EXPECT_EQ(calls[10].args[0], info.texcoordLocation);
    EXPECT_EQ(calls[11].args[0], info.positionLocation);
    EXPECT_EQ(calls[12].args[0], 0);
}

TEST_F(InternalEffectTest, FailedNormalBuildLogsAndDrawsNothing) {
    // In downloadable mode the normal effect is the first program linked, hence index 0. The
    // initialisation still returns 1, so only the log and the empty slot reveal the failure.
    gltrace::failAt(gltrace::Fault::LinkStatus, 0);
    EXPECT_EQ(initializeInternalEffect(true), 1);
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, "Could not create normal program.", ANDROID_LOG_ERROR), 1);
    EXPECT_EQ(mInternalShaderInfo[EFFECT_NORMAL].program, 0u);
    EXPECT_TRUE(frameCalls(EFFECT_NORMAL).empty());
}

TEST_F(InternalEffectTest, ReleaseDeletesEveryProgramOnceAndLogsEachTime) {
    initializeInternalEffect(false);
    auto programs = gltrace::livePrograms();
    gltrace::start();
    EXPECT_EQ(releaseInternalEffect(), 1);
    // The same 13 as the filled slots after a full start: no overlay was handed in, so the old
    // time photo has no program to delete.
    EXPECT_EQ(gltrace::countWithoutSentinels("glDeleteProgram"), 13);
    EXPECT_TRUE(filledSlots().empty());
    // Recording starts afresh, so the zero counts below belong to the second release alone. It
    // finds every name already cleared.
    gltrace::start();
    EXPECT_EQ(releaseInternalEffect(), 1);
    gltrace::stop();
    EXPECT_EQ(gltrace::count("glDeleteProgram"), 0);
    EXPECT_EQ(gltrace::count("glDeleteTextures"), 0);  // nothing left to delete, so no call at all
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, "release initernal effect", ANDROID_LOG_ERROR), 2);
    EXPECT_EQ(gltrace::foreignDeletes(), 0);
}

TEST_F(InternalEffectTest, ReleaseDeletesTheNineTexturesInOrderInOneCall) {
    initializeInternalEffect(false);
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, flatImage(8, 8, {1, 1, 1, 1}));
    addOverlayImage(TEXTURE_PASTEL_SKETCH, flatImage(8, 8, {1, 1, 1, 1}));
    addOverlayImage(TEXTURE_SAND_STONE, flatImage(8, 8, {1, 1, 1, 1}));
    // Copied before the release, which sets the globals to 0. The order of the list is the order
    // the single call must use: vintage tables, old time photo tables, then the three overlays.
    const GLuint expected[9] = {
        mVintage_RGBTable[0],          mVintage_RGBTable[1],          mVintage_RGBTable[2],
        mOldTimePhoto_RGBTable[0],     mOldTimePhoto_RGBTable[1],     mOldTimePhoto_RGBTable[2],
        mOldTimePhoto_Overlay_Texture, mPastelSketch_Overlay_Texture, mSandStone_Overlay_Texture,
    };
    gltrace::start();
    releaseInternalEffect();
    gltrace::stop();
    // Fatal, because the call found below is dereferenced without a null check.
    ASSERT_EQ(gltrace::count("glDeleteTextures"), 1);
    const gltrace::Call* call = gltrace::find("glDeleteTextures");
    ASSERT_EQ(call->nameCount, 9);
    for (int i = 0; i < 9; ++i) {
        // Without this, an upload that failed would compare 0 with 0 and pass.
        EXPECT_NE(expected[i], 0u);
        EXPECT_EQ(call->names[i], expected[i]) << i;
    }
    EXPECT_EQ(mVintage_RGBTable[0], 0u);
    EXPECT_EQ(mSandStone_Overlay_Texture, 0u);
}

TEST_F(InternalEffectTest, ReleaseInDownloadableModeDeletesNoTextureButOverlaysHandedIn) {
    initializeInternalEffect(true);
    // Taken before an overlay is handed in, as the baseline for the leak check at the end.
    auto texturesBefore = gltrace::liveTextures();
    gltrace::start();
    releaseInternalEffect();
    gltrace::stop();
    const gltrace::Call* call = gltrace::find("glDeleteTextures");
    // Accepts either no glDeleteTextures call at all or one whose names are all 0, which GL
    // ignores.
    for (int i = 0; call != nullptr && i < call->nameCount; ++i) EXPECT_EQ(call->names[i], 0u);

    // Overlays handed in while downloadable are ours too: nothing leaks.
    initializeInternalEffect(true);
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, flatImage(4, 4, {1, 1, 1, 1}));
    addOverlayImage(TEXTURE_PASTEL_SKETCH, flatImage(4, 4, {1, 1, 1, 1}));
    addOverlayImage(TEXTURE_SAND_STONE, flatImage(4, 4, {1, 1, 1, 1}));
    // Handing in this overlay builds the old time photo program even in downloadable mode, so the
    // release has a program and tables to free besides the overlay.
    EXPECT_NE(mInternalShaderInfo[EFFECT_OLD_TIME_PHOTO].program, 0u);
    releaseInternalEffect();
    EXPECT_EQ(gltrace::liveTextures(), texturesBefore);
}

// Ties an overlay type to the global that receives its texture. The field is a pointer, so a test
// reads the name as it stands after each upload rather than when the parameters were made.
struct OverlayCase {
    const char* name;
    int type;
    GLuint* texture;
};

class OverlayTest : public InternalEffectTest, public ::testing::WithParamInterface<OverlayCase> {};

TEST_P(OverlayTest, UploadsNearestClampedAtAnySize) {
    const OverlayCase& overlay = GetParam();
    // 13 x 7 is neither square nor a power of two in either direction, and differs from the size
    // used in the other overlay tests.
    Image image = patternImage(13, 7);
    gltrace::start();
    addOverlayImage(overlay.type, image);
    gltrace::stop();
    ASSERT_NE(*overlay.texture, 0u);
    EXPECT_TRUE(isTextureUpload(*overlay.texture, GL_NEAREST, 13, 7));
}

TEST_P(OverlayTest, SecondUploadReplacesAndDeletesTheFirst) {
    const OverlayCase& overlay = GetParam();
    addOverlayImage(overlay.type, flatImage(4, 4, {1, 0, 0, 1}));
    GLuint first = *overlay.texture;
    addOverlayImage(overlay.type, flatImage(4, 4, {0, 1, 0, 1}));
    // GL may hand out a freed name again, so a different name is only assured if the first texture
    // still exists while the second is generated. Deleting the old one first could make this fail.
    EXPECT_NE(*overlay.texture, first);
    EXPECT_EQ(gltrace::liveTextures().count(first), 0u);
    EXPECT_EQ(gltrace::liveTextures().count(*overlay.texture), 1u);
}

INSTANTIATE_TEST_SUITE_P(Types, OverlayTest,
                         ::testing::Values(OverlayCase{"PastelSketch", TEXTURE_PASTEL_SKETCH, &mPastelSketch_Overlay_Texture},
                                           OverlayCase{"SandStone", TEXTURE_SAND_STONE, &mSandStone_Overlay_Texture}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InternalEffectTest, OtherTextureTypesAreIgnored) {
    initializeInternalEffect(true);
    int32_t pixel = 0;
    gltrace::start();
    // 10, 12, 13 and 15 are the neighbours of the accepted types 11 and 14, so a check that is off
    // by one would show up as GL calls. An ignored type still returns 1.
    for (int type : {0, 4, 6, 10, 12, 13, 15, -1}) {
        EXPECT_EQ(initInternalTexture(type, 0, 1.0f, 1.0f, &pixel), 1);
    }
    gltrace::stop();
    EXPECT_TRUE(gltrace::calls().empty());
}

class BuildFailureTest : public InternalEffectTest, public ::testing::WithParamInterface<int> {};

// The parameter is used twice, as the index into INTERNAL_BUILD_ORDER and as the number of the
// link to fail, so that table must list the builds in the order they really happen.
TEST_P(BuildFailureTest, LogsOnceAndLeavesOnlyItsSlotEmpty) {
    // The n-th build is the n-th link.
    const InternalBuild& failure = INTERNAL_BUILD_ORDER[GetParam()];
    gltrace::failAt(gltrace::Fault::LinkStatus, GetParam());
    EXPECT_EQ(initializeInternalEffect(false), 1);
    // Triggers the one build that start-up leaves out. For the last parameter the injected failure
    // strikes here and not in initializeInternalEffect.
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, flatImage(2, 2, {1, 1, 1, 1}));
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, failure.message, ANDROID_LOG_ERROR), 1) << logcapture::dump();
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, "Could not link program\n"), 1);
    std::set<int> expected = FULL_MODE_SLOTS;
    expected.erase(failure.slot);
    EXPECT_EQ(filledSlots(), expected);
    EXPECT_TRUE(frameCalls(failure.slot).empty());
    // Every other effect still draws.
    Image white = flatImage(2, 2, {1, 1, 1, 1});
    for (int slot : expected) {
        Image out = drawAt(slot, white, 0.5f, 0.5f);
        // Only alpha is compared, since the colour differs from effect to effect while each must
        // write an opaque pixel.
        EXPECT_EQ(out.rgba[3], 255) << "slot " << slot;
    }
}

// The end of Range is exclusive, so the + 1 adds the parameter STARTUP_BUILDS itself: the old time
// photo, built after the start-up ones.
INSTANTIATE_TEST_SUITE_P(Effects, BuildFailureTest, ::testing::Range(0, STARTUP_BUILDS + 1),
                         [](const auto& info) { return std::string(INTERNAL_BUILD_ORDER[info.param].name); });

TEST_F(InternalEffectTest, FailedVintageBuildMakesNoTables) {
    // Compiles are counted from 0 and each program compiles two shaders, vertex before fragment,
    // so 7 = 2 x 3 + 1 is the fragment shader of the fourth build.
    gltrace::failAt(gltrace::Fault::CompileStatus, 7);  // vintage's fragment shader
    initializeInternalEffect(false);
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, "Could not create vintage program."), 1) << logcapture::dump();
    EXPECT_EQ(mVintage_RGBTable[0], 0u);
}

TEST_F(InternalEffectTest, SecondInitWithoutReleaseGivesBackTheFirstBuild) {
    initializeInternalEffect(false);
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, flatImage(2, 2, {1, 1, 1, 1}));
    releaseInternalEffect();
    // The baseline follows a whole cycle of start, overlay and release, so whatever such a cycle
    // leaves alive is not mistaken for a leak below.
    auto programs = gltrace::livePrograms();
    auto textures = gltrace::liveTextures();
    initializeInternalEffect(false);
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, flatImage(2, 2, {1, 1, 1, 1}));
    // Starts again with everything from the full start still alive. The single release that
    // follows can only restore the baseline if no program or texture name of the first build was
    // lost on the way.
    initializeInternalEffect(true);
    releaseInternalEffect();
    EXPECT_EQ(gltrace::livePrograms(), programs);
    EXPECT_EQ(gltrace::liveTextures(), textures);
}

TEST_F(InternalEffectTest, StartsAgainAfterRelease) {
    initializeInternalEffect(false);
    releaseInternalEffect();
    // Restarts in the other mode, so the normal effect has to come from a new build, as the
    // release cleared its slot.
    initializeInternalEffect(true);
    Image camera = patternImage(5, 3);
    EXPECT_TRUE(imageNear(drawEffect(EFFECT_NORMAL, camera, 5, 3), camera, 0, "normal-after-restart"));
}

}  // namespace
