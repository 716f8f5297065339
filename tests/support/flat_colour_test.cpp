// The shared case of the effect suites: a flat colour through one effect.
#include "effects/internal/internal_effect.h"
#include "tests/support/gl_test.h"

void FlatColourTest::SetUp() {
    GlTest::SetUp();
    initializeInternalEffect(false);
}

TEST_P(FlatColourTest, DrawsTheExpectedColour) {
    const FlatCase& c = GetParam();
    Image frame = drawAt(c.effect, flatImage(4, 4, c.camera), c.s, c.t);
    EXPECT_TRUE(pixelNear(frame, 0, 0, c.expected, c.tolerance));
}
