// Camera open builds every program and draws none; later frames warm the
// rest one at a time, into the target the app draws into (a window surface
// or a texture), without a visible pixel, without calling a plug-in, and
// leaving every piece of the app's GL state as it was.
#include <EGL/egl.h>
#include <GLES3/gl31.h>
#include <GLES2/gl2ext.h>

#include <string.h>

#include <string>
#include <vector>

#include "effects/builtin/builtin_effect.h"
#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "host/gl_state.h"
#include "jni/effect_library.h"
#include "render/frame.h"
#include "render/gl/gl_context.h"
#include "render/gl/gl_program.h"
#include "render/compile_worker.h"
#include "render/warm_up.h"
#include "tests/support/app_gl_state.h"
#include "host/plugin_install.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"
#include "tests/support/plugin_fixture.h"

namespace {

constexpr int WIDTH = 64;
constexpr int HEIGHT = 48;
const int INTERNAL_IDS[] = {0, 1, 4, 5, 7, 9, 10, 11, 12, 14, 15, 16, 17, 22};
constexpr int BUILTIN_SLOTS = 8;
constexpr int PLUGIN_ID = EXTERNAL_EFFECT_BASE + BUILTIN_SLOTS;

// Every texel different, so a changed pixel shows.
Image detailedImage(int width, int height) {
    Image image = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t(x * 4 + y);
            p[1] = uint8_t(y * 5 + (x & 3) * 40);
            p[2] = uint8_t(255 - x * 3 - y * 2);
            p[3] = 255;
        }
    }
    return image;
}

Overlays smallOverlays() {
    return {detailedImage(5, 3), detailedImage(8, 8), detailedImage(3, 7)};
}

const std::vector<PluginSpec>& probePlugins() {
    static const std::vector<PluginSpec> PLUGINS = {{plugins::builtPath("probe_high_unit"), "org.example.filters"}};
    return PLUGINS;
}

enum class Target { WindowSurface, Texture };

// A context of the app's own (the driver's compiled variants are per
// context), drawing into a window surface or into a texture of its own.
struct AppSurface {
    EglContext egl;
    RenderTarget target;
    GLuint camera = 0;
    Image cameraImage = detailedImage(WIDTH, HEIGHT);
    float matrix[16];
    const float rect[4] = {0, 0, float(WIDTH), float(HEIGHT)};
    const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};

    explicit AppSurface(Target kind) {
        std::string error;
        EXPECT_TRUE(createEglContext(&egl, &error)) << error;
        if (kind == Target::WindowSurface) {
            EXPECT_TRUE(useWindowSurface(&egl, WIDTH, HEIGHT));
            target.width = WIDTH;
            target.height = HEIGHT;
        } else {
            EXPECT_TRUE(createRenderTarget(&target, WIDTH, HEIGHT));
        }
        camera = createCameraTexture(cameraImage);
        orthographicMatrix(float(WIDTH), float(HEIGHT), matrix);
    }
    ~AppSurface() {
        stopLibrary();
        destroyEglContext(&egl);
        makeEglContextCurrent(mainContext());
    }
    void frame(int id) const {
        setCurrEffect(id);
        setSize(float(WIDTH), float(HEIGHT));
        renderFrame(matrix, int(camera), rect, texCoords, 0.0f);
    }
    Image read() const {
        Image image = makeImage(WIDTH, HEIGHT);
        readRenderTarget(target, image.rgba.data());
        return image;
    }
};

void startWithProbe() {
    std::string error;
    ASSERT_TRUE(startLibrary(smallOverlays(), probePlugins(), &error)) << error;
}

int programsToWarm() {
    // Every internal program but normal's, the shared built-in program, the plug-in.
    return int(sizeof INTERNAL_IDS / sizeof INTERNAL_IDS[0]) - 1 + 1 + 1;
}

bool everyProgramWarm() {
    bool warm = true;
    for (int id : INTERNAL_IDS) warm = warm && programIsWarm(id);
    for (int slot = 0; slot <= BUILTIN_SLOTS; ++slot) warm = warm && programIsWarm(EXTERNAL_EFFECT_BASE + slot);
    return warm;
}

class WarmUpTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        plugins::resetDeviceTree();
        plugins::clearEvents();
        mWarmUpEnabled = true;
        mCompileWorkerEnabled = false;  // the frames' own warm-up, as where the worker cannot run
    }
    void TearDown() override {
        mWarmUpEnabled = true;
        mCompileWorkerEnabled = true;
        GlTest::TearDown();
    }
};

TEST_F(WarmUpTest, CameraOpenDrawsNothingAndMakesNoTarget) {
    AppSurface app(Target::Texture);
    auto framebuffers = gltrace::liveFramebuffers();
    gltrace::start();
    startWithProbe();
    gltrace::stop();
    EXPECT_EQ(gltrace::count("glDrawElements"), 0);
    EXPECT_EQ(gltrace::count("glGenFramebuffers"), 0);
    // Around calls into the plug-in, the app's own framebuffer is bound again, nothing else.
    for (const auto& call : gltrace::calls()) {
        if (std::string(call.name) == "glBindFramebuffer") {
            EXPECT_EQ(call.args[1], app.target.framebuffer);
        }
    }
    EXPECT_EQ(gltrace::liveFramebuffers(), framebuffers);
    EXPECT_EQ(plugins::countEvents("prepareFilterDraw"), 0) << "the plug-in is called only in its own frames";
}

class WarmUpTargetTest : public WarmUpTest, public ::testing::WithParamInterface<Target> {};

// After the first frame, each frame warms one more program until all are
// warm, into the app's own target, clipped to nothing: every frame still
// shows exactly the camera image.
TEST_P(WarmUpTargetTest, EachLaterFrameWarmsOneProgramIntoTheAppsTargetUnseen) {
    AppSurface app(GetParam());
    startWithProbe();
    int warmingFrames = 0;
    for (int frame = 0; frame < programsToWarm() + 5; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        gltrace::start();
        app.frame(EFFECT_NORMAL);
        gltrace::stop();
        const int draws = gltrace::count("glDrawElements");
        EXPECT_EQ(draws, frame == 0 ? 1 : (frame <= programsToWarm() ? 2 : 1));
        warmingFrames += draws - 1;
        // Up to the frame's last draw (the warm one, where there is one): the
        // app's state is put back after it.
        int bindsBeforeItsDraw = 0, drawsSeen = 0;
        for (const auto& call : gltrace::calls()) {
            const std::string name = call.name;
            if (name == "glDrawElements" && ++drawsSeen == draws) break;
            if (name == "glBindFramebuffer" || name == "glViewport") ++bindsBeforeItsDraw;
        }
        EXPECT_EQ(bindsBeforeItsDraw, 0) << "drawn into the app's target as it is bound";
        if (draws == 2) {
            const gltrace::Call* scissor = gltrace::find("glScissor");
            ASSERT_NE(scissor, nullptr);
            EXPECT_EQ(scissor->args[2] * scissor->args[3], 0) << "the warm-up draw changes no pixel";
        }
        EXPECT_TRUE(imageNear(app.read(), app.cameraImage, 0, "warm-up-frame"));
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    EXPECT_EQ(warmingFrames, programsToWarm());
    EXPECT_TRUE(everyProgramWarm());
    // Everything warm: a frame makes the calls of a frame without warm-up, no more.
    gltrace::start();
    app.frame(EFFECT_NORMAL);
    gltrace::stop();
    const std::vector<std::string> warm = gltrace::callNames();
    mWarmUpEnabled = false;
    gltrace::start();
    app.frame(EFFECT_NORMAL);
    gltrace::stop();
    mWarmUpEnabled = true;
    EXPECT_EQ(warm, gltrace::callNames()) << "a steady frame asks nothing for the warm-up";
    EXPECT_EQ(plugins::countEvents("prepareFilterDraw"), 0) << "warming a plug-in does not call it";
    // Its own frame calls it, with the preview size.
    app.frame(PLUGIN_ID);
    EXPECT_EQ(plugins::countEvents("prepareFilterDraw " + std::to_string(WIDTH) + " " + std::to_string(HEIGHT)), 1);
}

INSTANTIATE_TEST_SUITE_P(Targets, WarmUpTargetTest, ::testing::Values(Target::WindowSurface, Target::Texture),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return info.param == Target::WindowSurface ? "WindowSurface" : "Texture";
                         });

// A plug-in program that cannot draw as its samplers stand before its own
// frame (a 2D and a cube sampler both on unit 0) is not warmed: no error
// reaches the app's queue, and its own frame draws it.
TEST_F(WarmUpTest, AProgramThatCannotDrawYetIsNotWarmedIntoAnError) {
    AppSurface app(Target::Texture);
    std::string error;
    const std::vector<PluginSpec> plugins = {{plugins::builtPath("probe_cube_sampler"), "org.example.filters"}};
    ASSERT_TRUE(startLibrary(smallOverlays(), plugins, &error)) << error;
    for (int frame = 0; frame < programsToWarm() + 3; ++frame) {
        app.frame(EFFECT_NORMAL);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "frame " << frame;
    }
    EXPECT_TRUE(everyProgramWarm());
    app.frame(PLUGIN_ID);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(pixelNear(app.read(), 1, 1, {1.0f - app.cameraImage.rgba[(size_t(1) * WIDTH + 1) * 4] / 255.0f,
                                              1.0f - app.cameraImage.rgba[(size_t(1) * WIDTH + 1) * 4 + 1] / 255.0f,
                                              1.0f - app.cameraImage.rgba[(size_t(1) * WIDTH + 1) * 4 + 2] / 255.0f, 1},
                          3))
        << "its own frame inverts the camera image";
}

TEST_F(WarmUpTest, AFrameThatCompilesItsOwnProgramWarmsNothingElse) {
    AppSurface app(Target::Texture);
    startWithProbe();
    app.frame(EFFECT_NORMAL);
    gltrace::start();
    app.frame(EFFECT_VIGNETTE);  // never drawn yet
    gltrace::stop();
    EXPECT_EQ(gltrace::count("glDrawElements"), 1);
    gltrace::start();
    app.frame(EFFECT_VIGNETTE);
    gltrace::stop();
    EXPECT_EQ(gltrace::count("glDrawElements"), 2);
}

// Warmed once their overlay is there: before it they would compile for no
// texture, and a second overlay is the same kind of texture.
TEST_F(WarmUpTest, OverlayEffectsWaitForTheirOverlayAndAreWarmedOnce) {
    AppSurface app(Target::Texture);
    initEffectLibrary(false);
    for (int frame = 0; frame < 20; ++frame) app.frame(EFFECT_NORMAL);
    EXPECT_FALSE(programIsWarm(EFFECT_PASTEL_SKETCH));
    EXPECT_FALSE(programIsWarm(EFFECT_SAND_STONE));
    for (int type : {TEXTURE_PASTEL_SKETCH, TEXTURE_SAND_STONE}) {
        SCOPED_TRACE("overlay " + std::to_string(type));
        gltrace::start();
        addOverlayImage(type, detailedImage(8, 8));
        EXPECT_EQ(gltrace::count("glDrawElements"), 0) << "addTexture draws nothing";
        app.frame(EFFECT_NORMAL);
        gltrace::stop();
        ASSERT_EQ(gltrace::count("glDrawElements"), 2);
        // The frame's own program, 0 after its draw, then the warmed one.
        EXPECT_EQ(gltrace::find("glUseProgram", 2)->args[0], mInternalShaderInfo[type].program);
        EXPECT_TRUE(programIsWarm(type));
        addOverlayImage(type, detailedImage(4, 4));
        gltrace::start();
        for (int frame = 0; frame < 3; ++frame) app.frame(EFFECT_NORMAL);
        gltrace::stop();
        EXPECT_EQ(gltrace::count("glDrawElements"), 3) << "warmed twice";
    }
}

void addTextureOf(int type, const Image& image) {
    std::vector<int32_t> pixels(image.rgba.size() / 4);
    memcpy(pixels.data(), image.rgba.data(), image.rgba.size());
    addTexture(type, 0, image.width, image.height, pixels.data());
}

// Every call of camera open, each with the app's state around it.
TEST_F(WarmUpTest, CameraOpenLeavesEveryPieceOfAppStateAsItWas) {
    AppSurface app(Target::Texture);
    AppGlState state(app.target.framebuffer, WIDTH, HEIGHT);
    std::vector<PluginSpec> specs = probePlugins();
    InstalledPlugin installed;
    std::string error;
    ASSERT_TRUE(installPlugin(specs[0], &installed, &error)) << error;
    const Overlays overlays = smallOverlays();
    const struct {
        const char* name;
        void (*call)(const InstalledPlugin&, const Overlays&);
    } CALLS[] = {
        {"init", [](const InstalledPlugin&, const Overlays&) { initEffectLibrary(false); }},
        {"initExternalEffectResources", [](const InstalledPlugin&, const Overlays&) { initExternalEffectResources(2); }},
        {"initExternalEffects built-in",
         [](const InstalledPlugin&, const Overlays&) {
             initExternalEffects(0, "com.kelvora.android.provider.filterprovider.libaster.so",
                                 "com.kelvora.android.provider.filterprovider");
         }},
        {"initExternalEffects plug-in",
         [](const InstalledPlugin& plugin, const Overlays&) {
             initExternalEffects(1, plugin.libraryName.c_str(), "org.example.filters");
         }},
        {"addTexture 5", [](const InstalledPlugin&, const Overlays& o) { addTextureOf(5, o.oldTimePhoto); }},
        {"addTexture 11", [](const InstalledPlugin&, const Overlays& o) { addTextureOf(11, o.pastelSketch); }},
        {"addTexture 14", [](const InstalledPlugin&, const Overlays& o) { addTextureOf(14, o.sandStone); }},
    };
    for (const auto& call : CALLS) {
        state.apply();
        const GlStateSnapshot before = takeGlStateSnapshot();
        call.call(installed, overlays);
        EXPECT_EQ(glStateDifferences(before, takeGlStateSnapshot()), "") << call.name;
    }
    ASSERT_NE(mExternalShaderInfo[1].program, 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A warming frame leaves the state exactly as the same frame without the
// warm-up does, step after step until everything is warm.
// Whatever the plug-in's own world holds (a unit left active, a table bound
// in initFilter, a viewport or a framebuffer of its own), each warm-up step
// leaves the app's state as the frame alone leaves it.
TEST_F(WarmUpTest, EachWarmUpStepLeavesTheAppsStateAsTheFrameAlone) {
    for (const char* plugin : {"probe_high_unit", "probe_table_in_init", "probe_mischief_6_init",
                               "probe_mischief_10_init", "duotone"}) {
        SCOPED_TRACE(plugin);
        AppSurface app(Target::Texture);
        AppGlState state(app.target.framebuffer, WIDTH, HEIGHT);
        std::string error;
        const std::vector<PluginSpec> plugins = {{plugins::builtPath(plugin), "org.example.filters"}};
        ASSERT_TRUE(startLibrary(smallOverlays(), plugins, &error)) << error;
        plugins::clearEvents();
        state.apply();
        app.frame(EFFECT_NORMAL);
        int steps = 0;
        bool tableBoundForItsWarmDraw = false;
        for (int frame = 0; frame < programsToWarm(); ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            state.apply();
            mWarmUpEnabled = false;
            app.frame(EFFECT_NORMAL);
            const GlStateSnapshot alone = takeGlStateSnapshot();
            state.apply();
            mWarmUpEnabled = true;
            const bool pluginWarm = programIsWarm(PLUGIN_ID);
            gltrace::start();
            app.frame(EFFECT_NORMAL);
            gltrace::stop();
            steps += gltrace::count("glDrawElements") - 1;
            if (!pluginWarm && programIsWarm(PLUGIN_ID)) {
                // Its warm draw (the frame's second) sampled its own table on
                // unit 1, bound as initFilter left it.
                bool unitOne = false;
                int draws = 0;
                for (const auto& call : gltrace::calls()) {
                    const std::string name = call.name;
                    if (name == "glActiveTexture") unitOne = call.args[0] == GL_TEXTURE1;
                    if (name == "glBindTexture" && unitOne && call.args[1] != 0 && draws == 1) {
                        tableBoundForItsWarmDraw = true;
                    }
                    if (name == "glDrawElements" && ++draws == 2) break;
                }
            }
            EXPECT_EQ(glStateDifferences(alone, takeGlStateSnapshot()), "");
        }
        const std::string name = plugin;
        // Its world's framebuffer cannot be drawn into: its program is left to its first frame.
        EXPECT_EQ(steps, programsToWarm() - (name == "probe_mischief_10_init" ? 1 : 0));
        EXPECT_TRUE(everyProgramWarm());
        EXPECT_EQ(plugins::countEvents("prepareFilterDraw"), 0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        if (name == "probe_table_in_init" || name == "duotone") {
            EXPECT_TRUE(tableBoundForItsWarmDraw);
        }
    }
}

}  // namespace

// The library draws its quad in the default vertex array: the app's own,
// with attribute 0 at binding 1, offset 16, stride 20 (ES 3.1; by pointer in
// ES 3.0 and in ES 2 with GL_OES_vertex_array_object), is the app's after a
// plain frame, a warming frame and a plug-in frame.
TEST_F(WarmUpTest, TheAppsVertexArrayIsTheAppsAfterFramesAndWarmUp) {
    AppSurface app(Target::Texture);
    const bool es3 = currentContextIsEs3();
    if (!es3 && !hasGlExtension("GL_OES_vertex_array_object")) GTEST_SKIP() << "no vertex array objects";
    const bool es31 = es3MinorVersion() >= 1;
    startWithProbe();
    GLuint vertexArray = 0;
    if (es3) {
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
    } else {
        reinterpret_cast<PFNGLGENVERTEXARRAYSOESPROC>(eglGetProcAddress("glGenVertexArraysOES"))(1, &vertexArray);
        reinterpret_cast<PFNGLBINDVERTEXARRAYOESPROC>(eglGetProcAddress("glBindVertexArrayOES"))(vertexArray);
    }
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, 256, nullptr, GL_STATIC_DRAW);
    if (es31) {
        glBindVertexBuffer(1, buffer, 16, 20);
        glVertexAttribFormat(0, 3, GL_FLOAT, GL_FALSE, 0);
        glVertexAttribBinding(0, 1);
    } else {
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
    }
    glEnableVertexAttribArray(0);
    // The bound vertex array's entries and the bindings; the default vertex
    // array is where the library's quad goes.
    auto vertexState = [] {
        GlStateSnapshot state;
        for (const auto& [name, value] : takeGlStateSnapshot()) {
            const bool vertex = name.rfind("attribute", 0) == 0 || name.rfind("vertex", 0) == 0 ||
                                name.find("array buffer") != std::string::npos;
            if (vertex) state[name] = value;
        }
        return state;
    };
    app.frame(EFFECT_NORMAL);  // the first frame after start warms nothing yet
    const GlStateSnapshot before = vertexState();
    ASSERT_EQ(before.at("vertex array"), std::to_string(vertexArray));
    const struct {
        const char* name;
        bool warmUp;
        int id;
        int draws;
    } FRAMES[] = {
        {"plain frame", false, EFFECT_SEPIA, 1},
        {"warming frame", true, EFFECT_NORMAL, 2},
        {"plug-in frame", false, PLUGIN_ID, 1},
    };
    for (const auto& frame : FRAMES) {
        mWarmUpEnabled = frame.warmUp;
        gltrace::start();
        app.frame(frame.id);
        gltrace::stop();
        EXPECT_EQ(gltrace::count("glDrawElements"), frame.draws) << frame.name;
        EXPECT_EQ(glStateDifferences(before, vertexState()), "") << frame.name;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << frame.name;
    }
    // Drawn as with no vertex array of the app's bound.
    const Image withAppArray = app.read();
    if (es3) {
        glBindVertexArray(0);
    } else {
        reinterpret_cast<PFNGLBINDVERTEXARRAYOESPROC>(eglGetProcAddress("glBindVertexArrayOES"))(0);
    }
    app.frame(PLUGIN_ID);
    EXPECT_TRUE(imageNear(withAppArray, app.read(), 0, "app-vertex-array"));
}
