// Two worlds: whatever a plug-in sets, the app's state is as it was after
// the load, after each frame (but for the camera image on unit 0, as every
// frame leaves it) and after the release, and no error of the app's is read.
// Between the two the plug-in draws in its own world, as its contract lets
// it: what it set in initFilter or in prepareFilterDraw holds for its draw.
// Faithful and hostile plug-ins share one table.
#include <GLES3/gl3.h>

#include <string>
#include <tuple>
#include <vector>

#include "effects/plugin/plugin_effect.h"
#include "host/gl_state.h"
#include "jni/effect_library.h"
#include "render/frame.h"
#include "tests/support/app_gl_state.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"
#include "tests/support/log_capture.h"
#include "tests/support/plugin_fixture.h"

namespace {

constexpr int SIZE = 8;

// What a frame shows, on a target cleared to 0 with a camera image of
// (0.2, 0.4, 0.6): the probe inverts what it samples on unit 0.
enum Shows {
    INVERTED,     // (0.8, 0.6, 0.4) everywhere
    CORNER_ONLY,  // inverted at (0, 0) only: its viewport or scissor of 1 x 1
    NOTHING,      // out of service, refused, or its own state keeps the draw off the target
    OWN_PICTURE,  // its white picture on unit 0, inverted: black
    TABLE,        // its table on unit 1, bound in initFilter: magenta
};

struct FencedPlugin {
    std::string plugin;
    Shows shows;
    const char* line;  // the start of the one line it gets; null: none
};

// What the probe's mischief kinds (probe_filter.c) set, and so what its
// draw shows, wherever it set it: in initFilter it is laid back for each
// frame as if prepareFilterDraw had set it.
Shows mischiefShows(int kind) {
    switch (kind) {
        case 2: return CORNER_ONLY;  // scissor box 1 x 1
        case 3: return NOTHING;      // both faces culled
        case 6: return CORNER_ONLY;  // viewport 1 x 1
        case 7: return NOTHING;      // colour mask off
        case 10: return NOTHING;     // its own incomplete framebuffer
        default: return INVERTED;    // blending onto 0, tests without buffers, state the draw does not read,
                                     // or what the library resets for its draw (program, buffers, attributes)
    }
}

std::vector<FencedPlugin> fencedPlugins() {
    std::vector<FencedPlugin> rows = {
        // Faithful: the draw is the plug-in's.
        {"probe", INVERTED, nullptr},
        {"probe_high_unit", INVERTED, nullptr},
        {"probe_own_unit0", OWN_PICTURE, nullptr},
        {"probe_table_in_init", TABLE, nullptr},
        {"probe_init_error", INVERTED, "initFilter left GL error 0x502"},
        {"probe_gl_error", INVERTED, nullptr},
        // Hostile: stopped, and the app's state is its own.
        {"probe_buffer_left_bound", INVERTED, nullptr},
        {"probe_constructor_state", INVERTED, nullptr},   // inside dlopen
        {"probe_releases_context", INVERTED, nullptr},    // the app's context and surfaces current again
        {"probe_init_releases_context", TABLE, nullptr},  // its world read in the app's context
        {"probe_release_error", INVERTED, nullptr},       // no error of it left after deinit
        {"probe_deletes_program", NOTHING, "refused: initFilter deleted its program"},
        {"probe_mischief_14_draw", NOTHING, "taken out of service: its prepareFilterDraw deleted the camera texture"},
    };
    for (int kind = 1; kind <= 13; ++kind) {
        rows.push_back({"probe_mischief_" + std::to_string(kind) + "_init", mischiefShows(kind), nullptr});
        rows.push_back({"probe_mischief_" + std::to_string(kind) + "_draw", mischiefShows(kind), nullptr});
    }
    return rows;
}

enum class Target { WindowSurface, Texture };

class PluginFenceTest : public GlTest, public ::testing::WithParamInterface<std::tuple<FencedPlugin, Target>> {
protected:
    void SetUp() override {
        GlTest::SetUp();
        plugins::resetDeviceTree();
        plugins::install(std::get<0>(GetParam()).plugin, DOWNLOAD_LIBRARY_DIRECTORY, "libhostile.so");
    }
};

TEST_P(PluginFenceTest, TheAppKeepsItsStateAndThePluginDrawsInItsOwn) {
    const FencedPlugin& row = std::get<0>(GetParam());
    // The app's window surface (a context of its own, drawing into the
    // default framebuffer of a pbuffer) or a texture of its own.
    const bool window = std::get<1>(GetParam()) == Target::WindowSurface;
    EglContext egl;
    RenderTarget target;
    if (window) {
        std::string error;
        ASSERT_TRUE(createEglContext(&egl, &error)) << error;
        ASSERT_TRUE(useWindowSurface(&egl, SIZE, SIZE));
        target.width = target.height = SIZE;
    } else {
        ASSERT_TRUE(createRenderTarget(&target, SIZE, SIZE));
    }
    AppGlState app(target.framebuffer, SIZE, SIZE);
    GLuint camera = createCameraTexture(flatImage(SIZE, SIZE, {0.2f, 0.4f, 0.6f, 1}));
    initExternalEffectResources(1);

    app.apply();
    GlStateSnapshot before = takeGlStateSnapshot();
    initExternalEffects(0, "libhostile.so", "org.example.filters");
    EXPECT_EQ(glStateDifferences(before, takeGlStateSnapshot()), "") << "load";
    while (glGetError() != GL_NO_ERROR) {
    }

    float matrix[16];
    orthographicMatrix(SIZE, SIZE, matrix);
    const float rect[4] = {0, 0, SIZE, SIZE};
    const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    setCurrEffect(EXTERNAL_EFFECT_BASE);
    setSize(SIZE, SIZE);
    const Rgba none = {0, 0, 0, 0};
    const Rgba inverted = {0.8f, 0.6f, 0.4f, 1};
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        app.apply();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        before = takeGlStateSnapshot();
        renderFrame(matrix, int(camera), rect, texCoords, 0);
        GlStateSnapshot expected = before;
        if (mExternalShaderInfo[0].program != 0) {  // drawn: a slot taken out of service leaves all as it was
            expected["active texture"] = "0";
            expected["texture unit 0 2D"] = std::to_string(camera);
        }
        EXPECT_EQ(glStateDifferences(expected, takeGlStateSnapshot()), "");
        while (glGetError() != GL_NO_ERROR) {  // the plug-in's own, left for the app as GL leaves them
        }
        Image out = makeImage(SIZE, SIZE);
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        if (before.count("pack row length") != 0) glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        readRenderTarget(target, out.rgba.data());
        const Rgba centre = row.shows == INVERTED      ? inverted
                            : row.shows == OWN_PICTURE ? Rgba{0, 0, 0, 1}
                            : row.shows == TABLE       ? Rgba{1, 0, 1, 1}
                                                       : none;
        const Rgba corner = row.shows == CORNER_ONLY ? inverted : centre;
        EXPECT_TRUE(pixelNear(out, 3, 5, centre, 2));
        EXPECT_TRUE(pixelNear(out, 0, 0, corner, 3));
    }
    if (row.line != nullptr) {
        EXPECT_EQ(logcapture::countContaining(row.line), 1) << logcapture::dump();
    }
    EXPECT_EQ(logcapture::countContaining("taken out of service"), row.line != nullptr && std::string(row.line).find("out of service") != std::string::npos ? 1 : 0)
        << logcapture::dump();

    app.apply();
    before = takeGlStateSnapshot();
    deinitEffectLibrary();
    EXPECT_EQ(glStateDifferences(before, takeGlStateSnapshot()), "") << "release";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "an error of the release left in the app's queue";
    glDeleteTextures(1, &camera);
    if (window) {
        destroyEglContext(&egl);
        makeEglContextCurrent(mainContext());
    } else {
        destroyRenderTarget(&target);
    }
}

// An error the app has pending at deinit is still its own to read after it,
// whatever the release raised meanwhile.
TEST_F(GlTest, DeinitKeepsTheAppsPendingErrorAndLeavesNoneOfItsOwn) {
    for (GLenum appError : {GLenum(GL_NO_ERROR), GLenum(GL_INVALID_ENUM), GLenum(GL_INVALID_VALUE),
                            GLenum(GL_INVALID_OPERATION)}) {
        SCOPED_TRACE(appError);
        plugins::resetDeviceTree();
        plugins::install("probe_release_error", DOWNLOAD_LIBRARY_DIRECTORY, "liberror.so");
        initExternalEffectResources(1);
        initExternalEffects(0, "liberror.so", "org.example.filters");
        while (glGetError() != GL_NO_ERROR) {
        }
        if (appError == GL_INVALID_ENUM) glEnable(0x4321);
        if (appError == GL_INVALID_VALUE) glLineWidth(-1.0f);
        if (appError == GL_INVALID_OPERATION) glCompileShader(glCreateProgram());
        deinitEffectLibrary();
        EXPECT_EQ(glGetError(), appError);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

// The app's own error, pending when it hands over the frame, is still its
// to read after it; a frame of texture 0 draws and harms no later frame.
TEST_F(GlTest, AFrameReadsNoErrorOfTheAppsAndTakesTextureZero) {
    plugins::resetDeviceTree();
    plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    RenderTarget target;
    ASSERT_TRUE(createRenderTarget(&target, SIZE, SIZE));
    GLuint camera = createCameraTexture(flatImage(SIZE, SIZE, {0.2f, 0.4f, 0.6f, 1}));
    initExternalEffectResources(1);
    initExternalEffects(0, "libprobe.so", "org.example.filters");
    float matrix[16];
    orthographicMatrix(SIZE, SIZE, matrix);
    const float rect[4] = {0, 0, SIZE, SIZE};
    const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    setCurrEffect(EXTERNAL_EFFECT_BASE);
    setSize(SIZE, SIZE);
    const struct {
        GLuint texture;
        bool appError;
        Rgba shows;
    } FRAMES[] = {
        {camera, true, {0.8f, 0.6f, 0.4f, 1}},
        {0, false, {1, 1, 1, 1}},  // texture 0 samples black: inverted, white
        {camera, false, {0.8f, 0.6f, 0.4f, 1}},
    };
    for (const auto& f : FRAMES) {
        SCOPED_TRACE(f.texture);
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        while (glGetError() != GL_NO_ERROR) {
        }
        if (f.appError) glEnable(0x1234);
        renderFrame(matrix, int(f.texture), rect, texCoords, 0);
        EXPECT_EQ(glGetError(), GLenum(f.appError ? GL_INVALID_ENUM : GL_NO_ERROR));
        Image out = makeImage(SIZE, SIZE);
        readRenderTarget(target, out.rgba.data());
        EXPECT_TRUE(pixelNear(out, 3, 5, f.shows, 2));
    }
    EXPECT_EQ(logcapture::countContaining("taken out of service"), 0) << logcapture::dump();
    deinitEffectLibrary();
    glDeleteTextures(1, &camera);
    destroyRenderTarget(&target);
}

// Release deletes a texture the plug-in made on its third frame, and only
// what it made.
TEST_F(GlTest, ReleaseDeletesATextureMadeOnALaterFrame) {
    plugins::resetDeviceTree();
    plugins::install("probe_lazy_frame_3", DOWNLOAD_LIBRARY_DIRECTORY, "liblazy.so");
    GLuint camera = createCameraTexture(flatImage(SIZE, SIZE, {0.2f, 0.4f, 0.6f, 1}));
    initExternalEffectResources(1);
    initExternalEffects(0, "liblazy.so", "org.example.filters");
    float matrix[16];
    orthographicMatrix(SIZE, SIZE, matrix);
    const float rect[4] = {0, 0, SIZE, SIZE};
    const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    setCurrEffect(EXTERNAL_EFFECT_BASE);
    setSize(SIZE, SIZE);
    auto live = gltrace::liveTextures();
    for (int frame = 0; frame < 4; ++frame) renderFrame(matrix, int(camera), rect, texCoords, 0);
    ASSERT_EQ(gltrace::liveTextures().size(), live.size() + 1) << "made on the third frame";
    gltrace::start();
    deinitEffectLibrary();
    gltrace::stop();
    EXPECT_EQ(gltrace::foreignDeletes(), 0);
    EXPECT_EQ(logcapture::countContaining("did not make"), 0) << logcapture::dump();
    EXPECT_EQ(gltrace::liveTextures().size(), live.size()) << "the late one, the only one it reports, is gone";
    glDeleteTextures(1, &camera);
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginFenceTest,
                         ::testing::Combine(::testing::ValuesIn(fencedPlugins()),
                                            ::testing::Values(Target::WindowSurface, Target::Texture)),
                         [](const ::testing::TestParamInfo<std::tuple<FencedPlugin, Target>>& info) {
                             return std::get<0>(info.param).plugin +
                                    (std::get<1>(info.param) == Target::WindowSurface ? "_window" : "_texture");
                         });

}  // namespace
