// Plug-ins that leave GL state behind in their entries cannot touch the app:
// its state is as it was after the load, after each frame (but for the camera
// image on unit 0, as every frame leaves it) and after the release; the
// frame is the filter's, or the slot is out of service with one line and no
// error is left in the app's queue.
#include <GLES3/gl3.h>

#include <string>
#include <vector>

#include "effects/plugin/plugin_effect.h"
#include "host/gl_state.h"
#include "jni/effect_library.h"
#include "render/frame.h"
#include "tests/support/app_gl_state.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/plugin_fixture.h"

namespace {

constexpr int SIZE = 8;

struct HostilePlugin {
    std::string plugin;
    const char* line;  // the start of its refusal or out-of-service line; null: it draws
};

std::vector<HostilePlugin> hostilePlugins() {
    std::vector<HostilePlugin> rows = {
        {"probe", nullptr},
        {"probe_high_unit", nullptr},
        {"probe_deletes_program", "refused: initFilter deleted its program"},
        {"probe_gl_error", "taken out of service: its frame left a GL error (0x500)"},
    };
    rows.push_back({"probe_mischief_14_draw", "taken out of service: its prepareFilterDraw deleted the camera texture"});
    for (int kind = 1; kind <= 13; ++kind) {
        rows.push_back({"probe_mischief_" + std::to_string(kind) + "_init", nullptr});
        rows.push_back({"probe_mischief_" + std::to_string(kind) + "_draw", nullptr});
    }
    return rows;
}

class PluginFenceTest : public GlTest, public ::testing::WithParamInterface<HostilePlugin> {
protected:
    void SetUp() override {
        GlTest::SetUp();
        plugins::resetDeviceTree();
        plugins::install(GetParam().plugin, DOWNLOAD_LIBRARY_DIRECTORY, "libhostile.so");
    }
};

TEST_P(PluginFenceTest, TheAppsStateAndFrameAreTheAppsWhateverThePluginLeaves) {
    const HostilePlugin& row = GetParam();
    RenderTarget target;
    ASSERT_TRUE(createRenderTarget(&target, SIZE, SIZE));
    AppGlState app(target.framebuffer, SIZE, SIZE);
    GLuint camera = createCameraTexture(flatImage(SIZE, SIZE, {0.2f, 0.4f, 0.6f, 1}));
    initExternalEffectResources(1);

    app.apply();
    GlStateSnapshot before = takeGlStateSnapshot();
    initExternalEffects(0, "libhostile.so", "org.example.filters");
    EXPECT_EQ(glStateDifferences(before, takeGlStateSnapshot()), "") << "load";

    float matrix[16];
    orthographicMatrix(SIZE, SIZE, matrix);
    const float rect[4] = {0, 0, SIZE, SIZE};
    const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    setCurrEffect(EXTERNAL_EFFECT_BASE);
    setSize(SIZE, SIZE);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        app.apply();
        glClear(GL_COLOR_BUFFER_BIT);
        before = takeGlStateSnapshot();
        const bool inService = mExternalShaderInfo[0].program != 0;
        renderFrame(matrix, int(camera), rect, texCoords, 0);
        GlStateSnapshot expected = before;
        if (mExternalShaderInfo[0].program != 0) {  // drawn: a slot taken out of service leaves all as it was
            expected["active texture"] = "0";
            expected["texture unit 0 2D"] = std::to_string(camera);
        }
        EXPECT_EQ(glStateDifferences(expected, takeGlStateSnapshot()), "");
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "an error left in the app's queue";
        Image out = makeImage(SIZE, SIZE);
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        if (before.count("pack row length") != 0) glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        readRenderTarget(target, out.rgba.data());
        if (row.line == nullptr) {
            EXPECT_TRUE(pixelNear(out, 3, 5, {0.8f, 0.6f, 0.4f, 1}, 2)) << "the probe inverts the camera image";
        } else if (!inService) {
            EXPECT_EQ(out.rgba[3], 0) << "a slot out of service draws nothing";
        }
    }
    if (row.line != nullptr) {
        EXPECT_EQ(logcapture::countContaining(row.line), 1) << logcapture::dump();
    }

    app.apply();
    before = takeGlStateSnapshot();
    deinitEffectLibrary();
    EXPECT_EQ(glStateDifferences(before, takeGlStateSnapshot()), "") << "release";
    glDeleteTextures(1, &camera);
    destroyRenderTarget(&target);
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginFenceTest, ::testing::ValuesIn(hostilePlugins()),
                         [](const ::testing::TestParamInfo<HostilePlugin>& info) { return info.param.plugin; });

}  // namespace
