// Pastel sketch: five luma bands, each with its own tile of the atlas.
#include "effects/internal/internal_effect.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"

namespace {

// Tile colours of a 4 x 4 atlas, 2 x 2 texels a tile; row 0 lies at t = 0.
const Rgba TILE_A = {200 / 255.0f, 40 / 255.0f, 40 / 255.0f, 1};   // s 0-0.5, t 0-0.5
const Rgba TILE_B = {40 / 255.0f, 200 / 255.0f, 40 / 255.0f, 1};   // s 0.5-1, t 0-0.5
const Rgba TILE_C = {40 / 255.0f, 40 / 255.0f, 200 / 255.0f, 1};   // s 0-0.5, t 0.5-1
const Rgba TILE_D = {200 / 255.0f, 200 / 255.0f, 40 / 255.0f, 1};  // s 0.5-1, t 0.5-1
const Rgba NO_TILE = {0, 0, 0, 1};

Image atlas() {
    Image image = makeImage(4, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const Rgba& tile = y < 2 ? (x < 2 ? TILE_A : TILE_B) : (x < 2 ? TILE_C : TILE_D);
            uint8_t* p = &image.rgba[size_t(y * 4 + x) * 4];
            p[0] = uint8_t(tile.r * 255 + 0.5f);
            p[1] = uint8_t(tile.g * 255 + 0.5f);
            p[2] = uint8_t(tile.b * 255 + 0.5f);
            p[3] = 255;
        }
    }
    return image;
}

struct BandCase {
    const char* name;
    float grey;     // camera luma
    float yp;       // posterised luma of the band
    float weight;   // of the camera colour
    Rgba tile;      // the tile the band reads
    bool overlay;   // atlas handed in
    float alpha;
};

class PastelSketchTest : public GlTest, public ::testing::WithParamInterface<BandCase> {
protected:
    void SetUp() override {
        GlTest::SetUp();
        initializeInternalEffect(false);
    }
};

TEST_P(PastelSketchTest, BlendsTheBandColourWithItsTile) {
    const BandCase& c = GetParam();
    if (c.overlay) addOverlayImage(TEXTURE_PASTEL_SKETCH, atlas());
    Image camera = flatImage(4, 4, {c.grey, c.grey, c.grey, c.alpha});
    // Across the quad: each tile is stretched over all of it.
    for (float s : {0.1f, 0.4f, 0.6f, 0.9f}) {
        for (float t : {0.1f, 0.6f}) {
            Image out = drawAt(EFFECT_PASTEL_SKETCH, camera, s, t);
            float w = c.weight;
            // Grey has no chroma but for the U weights' sum of 0.00014,
            // far below one step.
            Rgba expected = {w * c.yp + (1 - w) * c.tile.r, w * c.yp + (1 - w) * c.tile.g,
                             w * c.yp + (1 - w) * c.tile.b, c.alpha};
            EXPECT_TRUE(pixelNear(out, 0, 0, expected, 2)) << "at " << s << ", " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bands, PastelSketchTest,
    ::testing::Values(BandCase{"Band0Black", 0, 0.1f, 0.6f, TILE_D, true, 1},
                      // 0.2 lies below the first boundary, 1 / 4.99.
                      BandCase{"Band0AtLuma02", 51 / 255.0f, 0.1f, 0.6f, TILE_D, true, 1},
                      BandCase{"Band1", 0.3f, 0.3f, 0.6f, TILE_C, true, 1},
                      BandCase{"Band2", 0.5f, 0.5f, 0.5f, TILE_B, true, 1},
                      BandCase{"Band3", 0.7f, 0.7f, 0.4f, TILE_A, true, 1},
                      BandCase{"Band4ShowsNoPattern", 0.9f, 0.9f, 1.0f, TILE_A, true, 1},
                      BandCase{"KeepsAlpha", 0.5f, 0.5f, 0.5f, TILE_B, true, 0.4f},
                      BandCase{"NoOverlayYetDrawsABlackPattern", 0.5f, 0.5f, 0.5f, NO_TILE, false, 1},
                      BandCase{"NoOverlayBand0", 0, 0.1f, 0.6f, NO_TILE, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PastelSketchTest, WhiteShowsThePosterisedColourAlone) {
    addOverlayImage(TEXTURE_PASTEL_SKETCH, atlas());
    Image out = drawAt(EFFECT_PASTEL_SKETCH, flatImage(1, 1, {1, 1, 1, 1}), 0.5f, 0.5f);
    EXPECT_TRUE(pixelNear(out, 0, 0, {0.9f, 0.89995f, 0.90028f, 1}, 2));
}

TEST_F(PastelSketchTest, SharpLumaChangeIsBlack) {
    addOverlayImage(TEXTURE_PASTEL_SKETCH, atlas());
    Image camera = flatImage(4, 1, {1, 1, 1, 1});
    Image left = flatImage(2, 1, {0, 0, 0, 1});
    std::copy(left.rgba.begin(), left.rgba.end(), camera.rgba.begin());
    Frame frame;
    for (int i = 0; i < 8; i += 2) {
        frame.texCoords[i] = 0.5f + 0.0005f;
        frame.texCoords[i + 1] = 0.5f;
    }
    frame.filter = GL_NEAREST;
    EXPECT_TRUE(pixelNear(drawFrame(EFFECT_PASTEL_SKETCH, camera, frame), 0, 0, {0, 0, 0, 1}, 0));
}

TEST_F(PastelSketchTest, DrawBindsTheAtlasOnUnitOneAndUploadsTheWeights) {
    addOverlayImage(TEXTURE_PASTEL_SKETCH, atlas());
    const InternalShaderInfo& info = mInternalShaderInfo[EFFECT_PASTEL_SKETCH];
    gltrace::start();
    drawAt(EFFECT_PASTEL_SKETCH, flatImage(1, 1, {1, 1, 1, 1}), 0.5f, 0.5f);
    gltrace::stop();
    EXPECT_EQ(gltrace::find("glActiveTexture", 1)->args[0], GL_TEXTURE1);
    EXPECT_EQ(gltrace::find("glUniform1i", 1)->args[0], info.overlayLocation);
    EXPECT_EQ(gltrace::find("glUniform1i", 1)->args[1], 1);
    const gltrace::Call* weights = gltrace::find("glUniform1fv");
    ASSERT_NE(weights, nullptr);
    EXPECT_EQ(weights->args[0], info.wtColorLocation);
    EXPECT_EQ(weights->args[1], 5);
    EXPECT_FLOAT_EQ(static_cast<float>(weights->args[2]), 0.6f);
}

}  // namespace
