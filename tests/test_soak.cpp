// A camera opened and closed many times: full start-up in both modes with
// the eight built-in filters, two plug-ins and the three overlays, every
// effect drawn once, release. Afterwards no GL object of ours is alive, no
// plug-in is mapped and the heap has not grown.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "host/egl_context.h"
#include "jni/effect_library.h"
#include "render/frame.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/gl_trace.h"
#include "tests/support/plugin_fixture.h"

namespace {

const char* const BUILT_IN[8] = {"aster", "birch", "cedar", "dahlia", "elmwood", "fernleaf", "ginkgo", "hazel"};
const int INTERNAL_IDS[] = {0, 1, 4, 5, 7, 9, 10, 11, 12, 14, 15, 16, 17, 22};

void drawEveryEffect(GLuint camera) {
    float matrix[16];
    orthographicMatrix(2, 2, matrix);
    const float rect[4] = {0, 0, 2, 2};
    const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    setSize(2, 2);
    for (int id : INTERNAL_IDS) {
        setCurrEffect(id);
        renderFrame(matrix, static_cast<int>(camera), rect, texCoords, 0);
    }
    for (int slot = 0; slot < 10; ++slot) {
        setCurrEffect(EXTERNAL_EFFECT_BASE + slot);
        renderFrame(matrix, static_cast<int>(camera), rect, texCoords, 0);
    }
}

void cycle(bool downloadable, GLuint camera, bool deinit = true) {
    initEffectLibrary(downloadable);
    initExternalEffectResources(10);
    for (int row = 0; row < 8; ++row) {
        std::string name = std::string("com.kelvora.android.provider.filterprovider.lib") + BUILT_IN[row] + ".so";
        initExternalEffects(row, name.c_str(), "com.kelvora.android.provider.filterprovider");
    }
    initExternalEffects(8, "libprobe.so", "org.example.filters");
    initExternalEffects(9, "libduotone.so", "org.example.filters");
    Image overlay = flatImage(3, 3, {0.5f, 0.25f, 1, 1});
    for (int type : {TEXTURE_OLD_TIME_PHOTO, TEXTURE_PASTEL_SKETCH, TEXTURE_SAND_STONE}) addOverlayImage(type, overlay);
    drawEveryEffect(camera);
    if (deinit) deinitEffectLibrary();
    logcapture::clear();  // the test's own records must not grow
    plugins::clearEvents();
}

class SoakTest : public GlTest {};

TEST_F(SoakTest, ThousandLifecyclesLeaveNothingBehind) {
    const char* cyclesText = getenv("TAV_SOAK_CYCLES");
    const int cycles = cyclesText != nullptr ? atoi(cyclesText) : 1000;
    plugins::resetDeviceTree();
    std::string probe = plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    std::string duotone = plugins::install("duotone", DOWNLOAD_LIBRARY_DIRECTORY, "libduotone.so");
    GLuint camera = createCameraTexture(flatImage(2, 2, {0.3f, 0.6f, 0.9f, 1}));
    RenderTarget target;
    ASSERT_TRUE(createRenderTarget(&target, 2, 2));

    // Mesa keeps caches of its own: take the figures after they have settled.
    for (int i = 0; i < 20; ++i) cycle(i % 2 == 1, camera);
    auto textures = gltrace::liveTextures();
    auto programs = gltrace::livePrograms();
    auto shaders = gltrace::liveShaders();
    // Mesa's own heap swings by megabytes with its caches, so what counts is
    // the blocks allocated outside GL and not freed again.
    glFinish();
    size_t heapBefore = mallinfo2().uordblks;
    alloccount::start();
    for (int i = 0; i < cycles; ++i) cycle(i % 2 == 1, camera);
    long outstanding = alloccount::stop() - alloccount::freesSinceStart();
    glFinish();
    size_t heapAfter = mallinfo2().uordblks;
    long ourObjects = long(gltrace::liveTextures().size() - textures.size()) +
                      long(gltrace::livePrograms().size() - programs.size()) +
                      long(gltrace::liveShaders().size() - shaders.size());
    int mappedPlugins = int(plugins::isMapped(probe)) + int(plugins::isMapped(duotone));
    long heapChange = long(heapAfter) - long(heapBefore);
    printf("soak: %d cycles, %ld GL objects of ours alive, %d plug-ins mapped, %ld heap blocks outstanding "
           "(the whole heap, Mesa's caches included, changed by %ld bytes)\n",
           cycles, ourObjects, mappedPlugins, outstanding, heapChange);
    EXPECT_EQ(gltrace::liveTextures(), textures);
    EXPECT_EQ(gltrace::livePrograms(), programs);
    EXPECT_EQ(gltrace::liveShaders(), shaders);
    EXPECT_EQ(gltrace::foreignDeletes(), 0);
    EXPECT_EQ(mappedPlugins, 0);
    EXPECT_EQ(outstanding, 0);
    destroyRenderTarget(&target);
    glDeleteTextures(1, &camera);
}

// Names of ours alive in the current context: GL itself is asked.
int liveNamesInCurrentContext() {
    int alive = 0;
    for (GLuint name = 1; name < 4096; ++name) {
        alive += glIsTexture(name) + glIsProgram(name) + glIsShader(name);
    }
    return alive;
}

// A camera app paused and resumed: one cycle in a context of its own, which
// is destroyed at its end, with or without deinit. Returns the names still
// alive in that context just before it goes (the app's own deleted first).
int cycleInNewContext(bool downloadable, bool deinit) {
    EglContext context;
    std::string error;
    Image cameraImage = flatImage(2, 2, {0.3f, 0.6f, 0.9f, 1});
    GLuint camera = 0;
    RenderTarget target;
    {
        gltrace::DriverWork app;  // the app's own EGL and GL work
        EXPECT_TRUE(createEglContext(&context, &error)) << error;
        camera = createCameraTexture(cameraImage);
        EXPECT_TRUE(createRenderTarget(&target, 2, 2));
    }
    cycle(downloadable, camera, deinit);
    gltrace::DriverWork app;
    destroyRenderTarget(&target);
    glDeleteTextures(1, &camera);
    int alive = liveNamesInCurrentContext();
    destroyEglContext(&context);
    makeEglContextCurrent(mainContext());
    return alive;
}

TEST_F(SoakTest, LostContextsEveryCycleLeaveNothingBehind) {
    const char* cyclesText = getenv("TAV_SOAK_CONTEXT_CYCLES");
    const int cycles = cyclesText != nullptr ? atoi(cyclesText) : 200;
    plugins::resetDeviceTree();
    std::string probe = plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    std::string duotone = plugins::install("duotone", DOWNLOAD_LIBRARY_DIRECTORY, "libduotone.so");
    for (int i = 0; i < 20; ++i) cycleInNewContext(i % 4 == 3, i % 2 == 0 || i == 19);
    alloccount::start();
    for (int i = 0; i < cycles; ++i) cycleInNewContext(i % 4 == 3, i % 2 == 0);
    // The last context: a full cycle with deinit leaves nothing of ours in it.
    int liveNames = cycleInNewContext(false, true);
    long outstanding = alloccount::stop() - alloccount::freesSinceStart();
    int mappedPlugins = int(plugins::isMapped(probe)) + int(plugins::isMapped(duotone));
    printf("soak: %d lost contexts, %d names of ours alive in the last, %d plug-ins mapped, %ld heap blocks "
           "outstanding\n",
           cycles, liveNames, mappedPlugins, outstanding);
    EXPECT_EQ(liveNames, 0);
    EXPECT_EQ(mappedPlugins, 0);
    EXPECT_EQ(outstanding, 0);
}

struct SharedCycleResult {
    bool handleReused;
    int strayNames;  // names in contexts not ours, or in the new one before init, that are not the app's
};

// A preview context, often with a destroyed one's handle, and an encoder
// context sharing it on a thread of its own. Frames before init make nothing
// there; then init alone (a resume) or the full start, every effect drawn in
// both contexts, and both lost without deinit.
SharedCycleResult sharedCycle(int i, std::set<EGLContext>* used) {
    SharedCycleResult result{};
    EglContext preview;
    std::vector<EglContext> strangers;  // contexts made on the way, never the library's
    std::string error;
    GLuint camera = 0;
    RenderTarget target;
    {
        gltrace::DriverWork app;
        // Made until one gets a used handle, as Mesa often hands out.
        for (int k = 0; k < 8 && !result.handleReused; ++k) {
            if (preview.display != EGL_NO_DISPLAY) strangers.push_back(preview);
            preview = EglContext();
            EXPECT_TRUE(createEglContext(&preview, &error)) << error;
            result.handleReused = used->count(preview.context) != 0;
        }
        for (const EglContext& stranger : strangers) used->insert(stranger.context);
        used->insert(preview.context);
        camera = createCameraTexture(flatImage(2, 2, {0.3f, 0.6f, 0.9f, 1}));
        EXPECT_TRUE(createRenderTarget(&target, 2, 2));
    }
    drawEveryEffect(camera);
    {
        gltrace::DriverWork app;
        result.strayNames = liveNamesInCurrentContext() - 2;  // the camera image and the target
    }
    if (i % 2 == 0) {
        cycle(false, camera, false);
    } else {
        initEffectLibrary(false);
    }
    drawEveryEffect(camera);
    logcapture::clear();  // each thread frees the records it made
    plugins::clearEvents();
    {
        gltrace::DriverWork app;
        std::thread encoder([&] {
            EglContext shared;
            std::string sharedError;
            EXPECT_TRUE(createEglContext(&shared, &sharedError, &preview)) << sharedError;
            RenderTarget encoderTarget;
            EXPECT_TRUE(createRenderTarget(&encoderTarget, 2, 2));
            drawEveryEffect(camera);
            destroyRenderTarget(&encoderTarget);
            destroyEglContext(&shared);
            plugins::clearEvents();  // freed on the thread that made them
            logcapture::clear();
        });
        encoder.join();
        makeEglContextCurrent(preview);
        destroyRenderTarget(&target);
        glDeleteTextures(1, &camera);
        destroyEglContext(&preview);
        for (EglContext& stranger : strangers) {
            makeEglContextCurrent(stranger);
            result.strayNames += liveNamesInCurrentContext();
            destroyEglContext(&stranger);
        }
        std::vector<EglContext>().swap(strangers);  // the app's memory, freed as the app's
        makeEglContextCurrent(mainContext());
    }
    logcapture::clear();
    plugins::clearEvents();
    return result;
}

TEST_F(SoakTest, SharedContextsAndReusedHandlesLeaveNothingBehind) {
    const char* cyclesText = getenv("TAV_SOAK_CONTEXT_CYCLES");
    const int cycles = cyclesText != nullptr ? atoi(cyclesText) : 200;
    plugins::resetDeviceTree();
    std::string probe = plugins::install("probe", DOWNLOAD_LIBRARY_DIRECTORY, "libprobe.so");
    std::string duotone = plugins::install("duotone", DOWNLOAD_LIBRARY_DIRECTORY, "libduotone.so");
    std::set<EGLContext> used;
    for (int i = 0; i < 20; ++i) sharedCycle(i, &used);
    cycleInNewContext(false, true);  // what init keeps for a resume is freed before counting
    alloccount::start();
    int reused = 0;
    int strayNames = 0;
    for (int i = 0; i < cycles; ++i) {
        SharedCycleResult result = sharedCycle(i, &used);
        reused += result.handleReused ? 1 : 0;
        strayNames += result.strayNames;
    }
    int liveNames = cycleInNewContext(false, true);
    long outstanding = alloccount::stop() - alloccount::freesSinceStart();
    int mappedPlugins = int(plugins::isMapped(probe)) + int(plugins::isMapped(duotone));
    printf("soak: %d cycles with a shared context, %d of them on a used handle, %d names made before init, %d "
           "names of ours alive in the last context, %d plug-ins mapped, %ld heap blocks outstanding\n",
           cycles, reused, strayNames, liveNames, mappedPlugins, outstanding);
    EXPECT_GT(reused, 0) << "Mesa handed out no used handle";
    EXPECT_EQ(strayNames, 0);
    EXPECT_EQ(liveNames, 0);
    EXPECT_EQ(mappedPlugins, 0);
    EXPECT_EQ(outstanding, 0);
}

}  // namespace
