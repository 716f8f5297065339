// Effect selection, the quad built per frame and the size handed to the draws.
#include <limits.h>
#include <math.h>

#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "render/gl/float_to_int.h"
#include "render/frame.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"

namespace {

// An id passed to setCurrEffect and the id that must be found in mCurrEffect afterwards.
struct Selection {
    int32_t id;
    int32_t stored;
};

class SelectionTest : public GlTest, public ::testing::WithParamInterface<Selection> {};

TEST_P(SelectionTest, StoresValidIdsAndFallsBackToNormal) {
    initializeExternalEffect(0);
    // Starts from a selection other than 0: if a bad id merely left the old selection in place, 5
    // would remain and the comparison with 0 would fail.
    setCurrEffect(5);
    setCurrEffect(GetParam().id);
    EXPECT_EQ(mCurrEffect.load(), GetParam().stored);
}

// No external slots exist here, so every id from 8000 up falls back too.
INSTANTIATE_TEST_SUITE_P(Ids, SelectionTest,
                         ::testing::Values(Selection{0, 0}, Selection{17, 17}, Selection{23, 23}, Selection{24, 0},
                                           Selection{7999, 0}, Selection{8000, 0}, Selection{-1, 0},
                                           Selection{-8000, 0}, Selection{INT_MIN, 0}, Selection{INT_MAX, 0}));

// The rectangle is {x0, y0, x1, y1} and the vertices run (x1, y0), (x0, y0), (x0, y1), (x1, y1),
// each with z = 0. Texture coordinates are copied in the order given.
TEST_F(GlTest, QuadFollowsTheRectangleInVertexOrder) {
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float rect[4] = {0, 0, 1080, 1920};
    const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    setCurrEffect(2);  // an empty slot: only the quad is built
    renderFrame(matrix, 0, rect, texCoords, 0.0f);
    const float expected[12] = {1080, 0, 0, 0, 0, 0, 0, 1920, 0, 1080, 1920, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(mVertices[i], expected[i]) << i;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(mTexCoord[i], texCoords[i]) << i;

    // Four different values, none of them 0, show which rectangle entry lands in which vertex. The
    // second call also proves that the static arrays are rewritten for each frame.
    const float moved[4] = {-1, -2, 3, 4};
    const float flipped[8] = {0, 1, 1, 1, 1, 0, 0, 0};
    renderFrame(matrix, 0, moved, flipped, 0.0f);
    const float expectedMoved[12] = {3, -2, 0, -1, -2, 0, -1, 4, 0, 3, 4, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(mVertices[i], expectedMoved[i]) << i;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(mTexCoord[i], flipped[i]) << i;
}

struct Truncation {
    float value;
    int expected;
};

class TruncationTest : public ::testing::TestWithParam<Truncation> {};

TEST_P(TruncationTest, TruncatesTowardZeroForEveryFloat) {
    EXPECT_EQ(truncateToInt(GetParam().value), GetParam().expected);
}

// A plain cast from float to int is undefined for NaN and for values out of range, so those
// results are pinned here: NaN gives 0, and 3e9, above INT_MAX at 2147483647, gives INT_MAX.
INSTANTIATE_TEST_SUITE_P(Sizes, TruncationTest,
                         ::testing::Values(Truncation{1920.9f, 1920}, Truncation{1080.5f, 1080}, Truncation{-0.5f, 0},
                                           Truncation{10.0f, 10}, Truncation{-7.9f, -7}, Truncation{NAN, 0},
                                           Truncation{INFINITY, INT_MAX}, Truncation{-INFINITY, INT_MIN},
                                           Truncation{3e9f, INT_MAX}));

// The draw paths see the truncated size: fisheye turns it into its aspect ratio.
TEST_F(GlTest, DrawPathsReceiveTheTruncatedSize) {
    initializeInternalEffect(false);
    Image camera = flatImage(4, 4, {1, 1, 1, 1});
    GLuint texture = createCameraTexture(camera);
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float rect[4] = {-1, -1, 1, 1};
    const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    setCurrEffect(EFFECT_FISHEYE);
    // Untruncated, the ratio would be 1920.9 / 1080.5 = 1.777788 instead of 1.777778. That gap of
    // about 1e-5 is far more than the four float steps EXPECT_FLOAT_EQ allows.
    setSize(1920.9f, 1080.5f);
    gltrace::start();
    renderFrame(matrix, static_cast<int>(texture), rect, texCoords, 0.0f);
    gltrace::stop();
    const gltrace::Call* aspect = gltrace::find("glUniform1f");
    // Fatal, because the pointer is dereferenced on the next line.
    ASSERT_NE(aspect, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(aspect->args[1]), 1920.0f / 1080.0f);
    glDeleteTextures(1, &texture);
}

// A selection holds for every later frame until the next one: it is neither
// used up by one frame nor read only once.
TEST_F(GlTest, SelectionHoldsForEveryFrameUntilTheNext) {
    initializeInternalEffect(false);
    Image camera = flatImage(2, 2, {1, 0, 0, 1});
    GLuint texture = createCameraTexture(camera);
    AppFrames app(2, 2);
    ASSERT_TRUE(app.ready());
    const Rgba red = {1, 0, 0, 1};
    // The camera is pure red, so the grey is the red weight alone, 0.299 x 1, in all three
    // channels.
    const Rgba grey = {0.299f, 0.299f, 0.299f, 1};
    auto frame = [&] {
        app.draw(texture);
        return app.read();
    };
    setSize(2, 2);
    // Selected once, outside the loop: frames 1 and 2 come out grey only if the first frame left
    // the selection alone.
    setCurrEffect(EFFECT_GRAY);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(pixelNear(frame(), 0, 0, grey, 2)) << "frame " << i;
    setCurrEffect(EFFECT_NORMAL);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(pixelNear(frame(), 0, 0, red, 0)) << "frame " << i;
    setCurrEffect(EFFECT_GRAY);
    EXPECT_TRUE(pixelNear(frame(), 0, 0, grey, 2));
    glDeleteTextures(1, &texture);
}

}  // namespace
