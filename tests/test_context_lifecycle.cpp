// The camera app's life: its GL context is lost on pause and a new one made
// on resume, mostly without deinit. Names of a context that is gone never
// reach GL again; a second init in one context keeps what addTexture made;
// the draw and the uploads leave the app's own GL state as it was.
#include <GLES3/gl3.h>
#include <android/log.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "effects/builtin/builtin_effect.h"
#include "effects/internal/internal_effect.h"
#include "effects/plugin/plugin_effect.h"
#include "jni/effect_library.h"
#include "render/frame.h"
#include "render/gl/gl_context.h"
#include "render/gl/gl_program.h"
#include "render/gl/private_context.h"
#include "render/gl/log.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"
#include "tests/support/log_capture.h"
#include "tests/support/plugin_fixture.h"

namespace {

// The ids have gaps, so tests walk this list and not a range. An id left out here is not drawn or
// checked by the tests that loop over it.
const int INTERNAL_IDS[] = {0, 1, 4, 5, 7, 9, 10, 11, 12, 14, 15, 16, 17, 22};
// Has to match the list in startEverything: the plug-ins follow the eight built-in filters, which
// puts the probe at slot 8 and duotone at slot 9. A test below uses base + 8 to mean the probe.
constexpr int EXTERNAL_SLOTS = 10;  // eight built-in filters, the probe, duotone
constexpr int SIZE = 12;

// Gives 14 + 10 = 24 ids in a fixed order. Tests keep their reference frames in plain vectors and
// match frame i to id i, so two calls have to return the same order.
std::vector<int> everyEffect() {
    std::vector<int> ids(std::begin(INTERNAL_IDS), std::end(INTERNAL_IDS));
    for (int slot = 0; slot < EXTERNAL_SLOTS; ++slot) ids.push_back(EXTERNAL_EFFECT_BASE + slot);
    return ids;
}

// Every pixel different, so a lost overlay or a wrong table shows.
Image gradientImage(int width, int height) {
    // Red depends on x alone and green on y alone, so two pixels can agree only if they are the
    // same one. At 12 x 12 the far corner gives red 20 + 11 * 19 = 229, green 30 + 11 * 17 = 217
    // and blue 200 - 77 - 55 = 68, all still within a byte. From a width of 14 red would wrap.
    Image image = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t(20 + x * 19);
            p[1] = uint8_t(30 + y * 17);
            p[2] = uint8_t(200 - x * 7 - y * 5);
            p[3] = 255;
        }
    }
    return image;
}

// No two overlays have the same size or contents, so one put in another's place would sample
// differently. Two of them have sides that are not powers of two.
Overlays distinctOverlays() {
    return {gradientImage(5, 3), gradientImage(4, 4), gradientImage(3, 7)};
}

// What the camera app calls once it has a context: everything filled.
void startEverything() {
    std::string error;
    // The order matters: the probe comes first, and tests read its path as installedPlugins()[0].
    const std::vector<PluginSpec> plugins = {{plugins::builtPath("probe"), "org.example.filters"},
                                             {plugins::builtPath("duotone"), "org.example.filters"}};
    // A failed ASSERT returns from this helper only. The calling test goes on, already marked as
    // failed.
    ASSERT_TRUE(startLibrary(distinctOverlays(), plugins, &error)) << error;
}

// Frame i belongs to everyEffect()[i]. setCurrEffect state is left at whatever the last drawEffect
// call chose, so later code sets its own effect.
std::vector<Image> drawEveryEffect(const Image& camera) {
    std::vector<Image> frames;
    for (int id : everyEffect()) frames.push_back(drawEffect(id, camera, SIZE, SIZE));
    return frames;
}

// One app context beside the tests' own; the tests' context is current again
// once it is gone.
struct AppContext {
    EglContext egl;
    // Tests call GL right after constructing this, so they rely on createEglContext leaving the
    // new context current on the calling thread.
    AppContext() {
        std::string error;
        EXPECT_TRUE(createEglContext(&egl, &error)) << error;
    }
    // The order matters: the context goes first, then the tests' own becomes current, so whatever
    // runs after the scope has a live context to work in.
    ~AppContext() {
        lose();
        makeEglContextCurrent(mainContext());
    }
    // Stands for the app being paused: the context goes with no word to the library. A test may
    // call this itself before the destructor does. The display check is what keeps the second call
    // from destroying again, so it counts on destroyEglContext clearing the display.
    void lose() {
        if (egl.display != EGL_NO_DISPLAY) destroyEglContext(&egl);
    }
};

// The app's own objects in its new context: textures of distinct colours
// and a program.
struct AppObjects {
    // textures[i] was filled with colours[i], so a test can draw a texture and tell whether its
    // contents survived, which its name alone would not show.
    std::vector<GLuint> textures;
    std::vector<Rgba> colours;
    GLuint program = 0;

    explicit AppObjects(int count) {
        for (int i = 0; i < count; ++i) {
            // With a count of 12, texture 3 gets red 3 / 12 = 0.25 and green 0.75. Neighbours
            // differ by 1 / 12, about 21 steps of 255, far more than the tolerance of 1 used when
            // they are drawn.
            Rgba colour = {float(i) / float(count), 1.0f - float(i) / float(count), 0.25f, 1.0f};
            colours.push_back(colour);
            textures.push_back(createCameraTexture(flatImage(2, 2, colour)));
        }
        // Never linked or used: the bare name is enough for glIsProgram to tell whether somebody
        // deleted it.
        program = glCreateProgram();
    }
    ::testing::AssertionResult alive() const {
        // Asks the current context, so the context these objects were made in, or one sharing with
        // it, has to be current. It stops at the first name that is gone and reports its number.
        for (GLuint texture : textures) {
            if (!glIsTexture(texture)) return ::testing::AssertionFailure() << "texture " << texture << " is gone";
        }
        if (!glIsProgram(program)) return ::testing::AssertionFailure() << "program " << program << " is gone";
        return ::testing::AssertionSuccess();
    }
};

class ContextLifecycleTest : public GlTest {
protected:
    // The base goes first. Tests count plug-in events exactly, so events left over from an earlier
    // test in the same process would spoil those counts.
    void SetUp() override {
        GlTest::SetUp();
        plugins::resetDeviceTree();
        plugins::clearEvents();
    }
};

// Draws references in context A, loses A, then resumes in B after the app has made objects there.
// A new context numbers its objects afresh, so the app's can carry the very numbers the library
// still remembers from A. Deleting by remembered number would therefore hit the app's objects.
TEST_F(ContextLifecycleTest, ReinitInANewContextLeavesTheAppsNamesAndDrawsEveryEffectAgain) {
    const Image camera = gradientImage(SIZE, SIZE);
    std::vector<Image> reference;
    std::string probe;
    {
        AppContext a;
        startEverything();
        // Kept outside the block because the path is needed after A is gone, to check that the
        // probe is mapped again.
        probe = installedPlugins()[0];
        reference = drawEveryEffect(camera);
        // Drops the events of the first start, so the counts further down cover the loss and the
        // new init alone.
        plugins::clearEvents();
        a.lose();  // paused: no deinit, the context is simply gone
    }
    AppContext b;
    // Has to come before the library's init: objects made afterwards could not collide with the
    // names it remembers.
    AppObjects app(12);
    logcapture::clear();
    gltrace::start();
    // Nothing but this call is traced, so the older names below are those that existed before
    // init, the app's among them.
    initEffectLibrary(false);
    gltrace::stop();
    EXPECT_TRUE(app.alive());
    // Every name held was the lost context's: nothing that was there is deleted.
    EXPECT_EQ(gltrace::deletesOfOlderNames(), 0);
    // One line from each family of effects that keeps its own names, however many names it held.
    EXPECT_EQ(logcapture::countContaining("they are dropped"), 3) << logcapture::dump();
    // The lost probe was destroyed without asking for its textures (those died
    // with the context), then loaded again from the names the app gave.
    EXPECT_EQ(plugins::countEvents("Destroy"), 1);
    EXPECT_EQ(plugins::countEvents("getFilterTextures"), 0);
    EXPECT_EQ(plugins::countEvents("Create probe"), 1);
    EXPECT_TRUE(plugins::isMapped(probe));
    // init alone brings every effect back, as the full sequence below does.
    std::vector<Image> alone = drawEveryEffect(camera);
    std::vector<int> effects = everyEffect();
    for (size_t i = 0; i < effects.size(); ++i) {
        // Tolerance 0: the same camera image and the same overlays have to give identical bytes in
        // the new context.
        EXPECT_TRUE(imageNear(alone[i], reference[i], 0, "init-alone-effect-" + std::to_string(effects[i])));
    }

    // A second start, this time over names that are alive in B. It has to replace the library's
    // own objects without touching the app's.
    startEverything();
    EXPECT_TRUE(app.alive());
    std::vector<Image> again = drawEveryEffect(camera);
    std::vector<int> ids = everyEffect();
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_TRUE(imageNear(again[i], reference[i], 0, "new-context-effect-" + std::to_string(ids[i])));
    }
    // A live name could still have had its image replaced, so each app texture is drawn through
    // the normal effect and compared with the colour it was given.
    for (size_t i = 0; i < app.textures.size(); ++i) {
        setCurrEffect(EFFECT_NORMAL);
        Image frame;
        ASSERT_TRUE(renderEffect(EFFECT_NORMAL, app.textures[i], 2, 2, &frame));
        EXPECT_TRUE(pixelNear(frame, 1, 1, app.colours[i], 1)) << "app texture " << app.textures[i];
    }
    deinitEffectLibrary();
    EXPECT_TRUE(app.alive());
}

// A plug-in whose Destroy deletes its own textures, as many do, called after
// a loss: its old names must reach none of the app's new objects, whether
// the app resumes with init alone or with the whole sequence.
TEST_F(ContextLifecycleTest, ADestroyThatDeletesItsTexturesAfterALossLeavesTheAppsAlone) {
    // The plug-in is the same in both cases and only the way of resuming differs. The label goes
    // into SCOPED_TRACE, so a failure says which case it was.
    const struct {
        const char* resume;
        bool whole;
    } CASES[] = {{"init alone", false}, {"the whole sequence", true}};
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.resume);
        const std::vector<PluginSpec> plugins = {{plugins::builtPath("probe_destroy_deletes"), "org.example.filters"}};
        std::string error;
        {
            AppContext a;
            ASSERT_TRUE(startLibrary(distinctOverlays(), plugins, &error)) << error;
            a.lose();
        }
        AppContext b;
        AppObjects app(64);  // the same numbers as the plug-in's old names, and more
        // Cleared after the loss, so the single Destroy counted below is the one made for the lost
        // instance during the resume.
        plugins::clearEvents();
        if (c.whole) {
            ASSERT_TRUE(startLibrary(distinctOverlays(), plugins, &error)) << error;
        } else {
            initEffectLibrary(false);
        }
        EXPECT_EQ(plugins::countEvents("Destroy"), 1);
        EXPECT_TRUE(app.alive());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // By now the plug-in has been created again in B, so this Destroy deletes textures that
        // really are its own. The app's 64 still have to be there afterwards.
        deinitEffectLibrary();
        EXPECT_TRUE(app.alive());
    }
}

// The kept copy of an overlay is the one handed in last.
TEST_F(ContextLifecycleTest, InitAloneAfterALossUsesTheOverlayHandedInLast) {
    // Three contexts in turn: A sets the grain, B first has to show that grain and then gets a new
    // one, C has to show the new one. No overlay is handed in after the loss in B's first draw or
    // in C, so those pixels can come only from the library's own copy.
    const Image camera = gradientImage(SIZE, SIZE);
    Image first, second;
    {
        AppContext a;
        startEverything();
        first = drawEffect(EFFECT_SAND_STONE, camera, SIZE, SIZE);
        a.lose();
    }
    {
        AppContext b;
        initEffectLibrary(false);
        EXPECT_TRUE(imageNear(drawEffect(EFFECT_SAND_STONE, camera, SIZE, SIZE), first, 0, "kept-grain"));
        addOverlayImage(TEXTURE_SAND_STONE, flatImage(2, 2, {0.9f, 0.1f, 0.5f, 1}));
        second = drawEffect(EFFECT_SAND_STONE, camera, SIZE, SIZE);
        // Without this difference the last comparison would prove nothing, since an old copy would
        // pass it too.
        EXPECT_NE(second.rgba, first.rgba) << "the new grain shows";
        b.lose();
    }
    AppContext c;
    initEffectLibrary(false);
    EXPECT_TRUE(imageNear(drawEffect(EFFECT_SAND_STONE, camera, SIZE, SIZE), second, 0, "grain-handed-in-last"));
}

// Apps record what the preview shows by drawing the same frame in an encoder
// context that shares the preview's objects, on the encoder's thread.
TEST_F(ContextLifecycleTest, ASharedContextOnAnotherThreadDrawsEveryEffectInTurnWithTheFirst) {
    // Two threads take strict turns. With next at 0 the preview draws ids[0], at 1 the encoder
    // draws the same effect, at 2 the preview draws ids[1], and so on. With 24 effects the
    // encoder's last turn is 47, and next ends at 48.
    const Image camera = gradientImage(SIZE, SIZE);
    AppContext preview;
    startEverything();
    const std::vector<int> ids = everyEffect();
    std::vector<Image> reference;
    for (int id : ids) reference.push_back(drawEffect(id, camera, SIZE, SIZE));

    std::mutex mutex;
    std::condition_variable turn;
    size_t next = 0;  // index into ids, times two: even the preview's turn, odd the encoder's
    logcapture::clear();
    std::thread encoder([&] {
        EglContext shared;
        std::string error;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Waits for the preview's first frame before making the shared context. The mutex is
            // held meanwhile and next stays at 1, so the preview keeps waiting for 2 and the first
            // pass of the loop below starts at once.
            turn.wait(lock, [&] { return next % 2 == 1; });
            EXPECT_TRUE(createEglContext(&shared, &error, &preview.egl)) << error;
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            std::unique_lock<std::mutex> lock(mutex);
            turn.wait(lock, [&] { return next == 2 * i + 1; });
            EXPECT_TRUE(imageNear(drawEffect(ids[i], camera, SIZE, SIZE), reference[i], 0,
                                  "shared-context-effect-" + std::to_string(ids[i])));
            // The two contexts share objects but not their command streams. Flushing before the
            // turn is handed over submits this context's work ahead of what the other one does
            // next.
            glFlush();
            ++next;
            turn.notify_all();
        }
        // Done on the thread that made the context and drew with it, before the thread ends.
        destroyEglContext(&shared);
    });
    for (size_t i = 0; i < ids.size(); ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        turn.wait(lock, [&] { return next == 2 * i; });
        ASSERT_TRUE(makeEglContextCurrent(preview.egl));
        EXPECT_TRUE(imageNear(drawEffect(ids[i], camera, SIZE, SIZE), reference[i], 0,
                              "preview-effect-" + std::to_string(ids[i])));
        glFlush();
        ++next;
        turn.notify_all();
    }
    encoder.join();
    // The names were built in the preview's context, yet they are just as valid in one that shares
    // its objects. No family may refuse to draw there.
    EXPECT_EQ(logcapture::countContaining("not drawn"), 0) << logcapture::dump();
}

// Mesa hands a new context a destroyed one's handle again, often: our names
// of the old context must not be taken as alive there.
TEST_F(ContextLifecycleTest, AReusedHandleIsNotTakenForTheContextThatHadIt) {
    // Uses raw EGL calls and not AppContext, because the test has to compare handles and keep many
    // contexts alive at once.
    const EglContext& tests = mainContext();
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const Image cameraImage = gradientImage(2, 2);
    bool found = false;
    for (int round = 0; round < 20 && !found; ++round) {
        EGLContext lost = eglCreateContext(tests.display, tests.config, EGL_NO_CONTEXT, attributes);
        ASSERT_TRUE(eglMakeCurrent(tests.display, tests.surface, tests.surface, lost));
        startEverything();
        // EGL puts off destroying a context while it is current, so it is released first.
        // Otherwise its handle would not become free for reuse.
        eglMakeCurrent(tests.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(tests.display, lost);
        // Contexts made until one gets the lost one's handle, as Mesa often
        // hands out; fewer at once in a 32-bit address space.
        const size_t most = sizeof(void*) == 8 ? 64 : 6;
        // The contexts that did not match are kept until the end of the round. Destroying them at
        // once would let the same wrong handle come back again and again.
        std::vector<EGLContext> made;
        EGLContext next = EGL_NO_CONTEXT;
        while (made.size() < most && !found) {
            next = eglCreateContext(tests.display, tests.config, EGL_NO_CONTEXT, attributes);
            made.push_back(next);
            found = next == lost;
        }
        // The loop ends with next as the last context made: the one with the reused handle if it
        // was found, otherwise an ordinary new one in which the deinit below runs.
        ASSERT_TRUE(eglMakeCurrent(tests.display, tests.surface, tests.surface, next));
        if (found) {
            AppObjects app(12);
            GLuint camera = createCameraTexture(cameraImage);
            // The target, matrix and camera are prepared before tracing starts and renderFrame is
            // called directly, so the trace holds what the library's frames do and none of the
            // test's own calls.
            RenderTarget target;
            ASSERT_TRUE(createRenderTarget(&target, 2, 2));
            float matrix[16];
            orthographicMatrix(2, 2, matrix);
            const float rect[4] = {0, 0, 2, 2};
            const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
            logcapture::clear();
            gltrace::start();
            for (int id : everyEffect()) {
                setCurrEffect(id);
                renderFrame(matrix, int(camera), rect, texCoords, 0);
            }
            gltrace::stop();
            EXPECT_EQ(gltrace::calls().size(), 0u) << "a frame reached GL with names of the lost context";
            // 24 effects are drawn but three lines are expected: a family reports once, not once
            // for each of its effects.
            EXPECT_EQ(logcapture::countContaining("not drawn, built in another GL context"), 3) << logcapture::dump();
            gltrace::start();
            initEffectLibrary(false);  // rebuilds in the new context, deleting nothing that is there
            deinitEffectLibrary();
            gltrace::stop();
            EXPECT_EQ(gltrace::deletesOfOlderNames(), 0);
            EXPECT_TRUE(app.alive());
            glDeleteTextures(1, &camera);
            destroyRenderTarget(&target);
        }
        // Runs in both outcomes. In a round without a match the library still holds the names of
        // the lost context, which the next round's start must not meet.
        deinitEffectLibrary();
        eglMakeCurrent(tests.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        for (EGLContext context : made) eglDestroyContext(tests.display, context);
        makeEglContextCurrent(tests);
    }
    // Mostly found in a few rounds; the soak meets used handles by the hundred.
    if (!found) GTEST_SKIP() << "Mesa did not hand out the used handle again in 20 rounds";
}

// A frame asks EGL for its context once. Where the library makes another
// context current (after a plug-in left one current, say) it asks again,
// and once the frame is over a switch by the app is seen at once.
TEST_F(ContextLifecycleTest, AFrameAsksForItsContextAgainWhereTheLibraryChangesIt) {
    const EglContext& tests = mainContext();
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext other = eglCreateContext(tests.display, tests.config, EGL_NO_CONTEXT, attributes);
    ASSERT_NE(other, EGL_NO_CONTEXT);
    const unsigned before = currentContextSerial();
    {
        // While this object lives, the serial is meant to be remembered and not asked of EGL each
        // time. The inner block ends its life, so the checks after it see the behaviour outside a
        // frame.
        const ContextSerialHold frame;
        EXPECT_EQ(currentContextSerial(), before);
        const CurrentEgl app = currentEgl();
        CurrentEgl elsewhere = app;
        elsewhere.context = other;
        // Changes the context through the library's own function, keeping display and surfaces.
        // This is the path that has to renew the remembered serial even though the hold is still
        // alive.
        restoreCurrentEgl(elsewhere);
        const unsigned there = currentContextSerial();
        EXPECT_NE(there, before);
        // With nothing current the serial is 0, so 0 has to stay reserved and never number a real
        // context.
        restoreCurrentEgl(CurrentEgl{tests.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT});
        EXPECT_FALSE(contextIsCurrent());
        EXPECT_EQ(currentContextSerial(), 0u);
        restoreCurrentEgl(app);
        EXPECT_TRUE(contextIsCurrent());
        EXPECT_NE(currentContextSerial(), there);
    }
    // The hold is gone and this switch bypasses the library, as an app's own would. The serial has
    // to follow it without being told.
    eglMakeCurrent(tests.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    EXPECT_FALSE(contextIsCurrent());
    EXPECT_EQ(currentContextSerial(), 0u);
    makeEglContextCurrent(tests);
    eglDestroyContext(tests.display, other);
}

TEST_F(ContextLifecycleTest, DeinitInAnotherContextTouchesNoNameOfEither) {
    AppContext a;
    startEverything();
    // Saved first because deinit forgets these variables. They cover a program, a vintage table
    // and an overlay texture.
    std::vector<GLuint> namesInA = {mInternalShaderInfo[EFFECT_NORMAL].program, mVintage_RGBTable[0],
                                    mSandStone_Overlay_Texture};
    // A is still alive here and merely not current, unlike in the tests that lose it. That allows
    // a later look at what became of its names.
    AppContext b;
    AppObjects app(12);
    plugins::clearEvents();
    logcapture::clear();
    gltrace::start();
    deinitEffectLibrary();
    gltrace::stop();
    EXPECT_EQ(gltrace::count("glDeleteTextures"), 0);
    EXPECT_EQ(gltrace::count("glDeleteProgram"), 0);
    EXPECT_TRUE(app.alive());
    // The plug-in is still told to go even though its context is not current; what is withheld is
    // the deletion of names.
    EXPECT_EQ(plugins::countEvents("Destroy"), 1);
    EXPECT_EQ(logcapture::countContaining("they are dropped"), 3);

    // A's names are forgotten, not deleted: they live on in A until A goes.
    ASSERT_TRUE(makeEglContextCurrent(a.egl));
    EXPECT_TRUE(glIsProgram(namesInA[0]));
    EXPECT_TRUE(glIsTexture(namesInA[1]));
    EXPECT_TRUE(glIsTexture(namesInA[2]));
    // The old names exist in A but no longer belong to the library's records, so init has to make
    // new ones and leave the old alone.
    gltrace::start();
    initEffectLibrary(false);  // starts afresh in A; the old names stay A's
    gltrace::stop();
    EXPECT_EQ(gltrace::deletesOfOlderNames(), 0);
    deinitEffectLibrary();
}

TEST_F(ContextLifecycleTest, ReleaseWithNoContextCurrentForgetsAndFreesTheRest) {
    AppContext a;
    startEverything();
    std::string probe = installedPlugins()[0];
    // A precondition: unless the probe is mapped now, finding it unmapped after deinit would say
    // nothing.
    ASSERT_TRUE(plugins::isMapped(probe));
    plugins::clearEvents();
    eglMakeCurrent(a.egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    gltrace::start();
    deinitEffectLibrary();
    gltrace::stop();
    // GoogleTest builds the message only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(gltrace::calls().empty()) << gltrace::calls().front().name;
    EXPECT_EQ(plugins::countEvents("Destroy"), 1);
    EXPECT_FALSE(plugins::isMapped(probe));
    // The variables have to read 0 even though nothing could be deleted, or a later init would
    // take them for names it still owns.
    EXPECT_EQ(mInternalShaderInfo[EFFECT_NORMAL].program, 0u);
    EXPECT_EQ(mSandStone_Overlay_Texture, 0u);
}

// The library is built in A, then B becomes current without an init. Frames drawn there have to be
// dropped before they reach GL, and the drop has to be logged without flooding the log.
TEST_F(ContextLifecycleTest, DrawingBeforeReinitMakesNoCallAndLogsOnce) {
    const Image camera = gradientImage(4, 4);
    AppContext a;
    startEverything();
    AppContext b;
    GLuint texture = createCameraTexture(camera);
    AppFrames app(4, 4);
    ASSERT_TRUE(app.ready());
    logcapture::clear();
    for (int id : everyEffect()) {
        setCurrEffect(id);
        // 24 effects with three frames each make 72 dropped frames, and the log check after the
        // loop allows three lines for all of them.
        gltrace::start();
        for (int frame = 0; frame < 3; ++frame) app.draw(texture);
        gltrace::stop();
        EXPECT_TRUE(gltrace::calls().empty()) << "effect " << id << " called " << gltrace::calls().front().name;
    }
    // One line per family, not one per frame.
    EXPECT_EQ(logcapture::countContaining("not drawn, built in another GL context"), 3) << logcapture::dump();
    // The target still reads as zero in all four channels, so none of the dropped frames left a
    // mark on it.
    EXPECT_TRUE(pixelNear(app.read(), 2, 2, {0, 0, 0, 0}, 0));

    // Back in A the internal family draws; lost again in B, it says so again.
    ASSERT_TRUE(makeEglContextCurrent(a.egl));
    const GLuint cameraInA = createCameraTexture(camera);  // left to die with A
    // The frame is drawn by hand because the AppFrames object was made in B and its objects do not
    // exist in A.
    float matrix[16];
    orthographicMatrix(4, 4, matrix);
    const float rect[4] = {0, 0, 4, 4};
    const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    setCurrEffect(EFFECT_NORMAL);
    logcapture::clear();
    gltrace::start();
    renderFrame(matrix, int(cameraInA), rect, texCoords, 0);
    gltrace::stop();
    EXPECT_EQ(gltrace::count("glDrawElements"), 1);
    EXPECT_EQ(logcapture::countContaining("not drawn"), 0) << logcapture::dump();
    ASSERT_TRUE(makeEglContextCurrent(b.egl));
    logcapture::clear();
    app.draw(texture);
    app.draw(texture);
    // Two dropped frames, one line. That the line comes at all shows that the frame drawn in A
    // made the family ready to report again; without it the earlier report would still count.
    EXPECT_EQ(logcapture::countContaining("internal effects: not drawn, built in another GL context"), 1)
        << logcapture::dump();
    glDeleteTextures(1, &texture);
}

// Here the context stays the same, so the names are alive and init really deletes and rebuilds.
// The overlays came from the app through addTexture, and init alone must not throw them away.
TEST_F(ContextLifecycleTest, SecondInitInOneContextKeepsTheOverlaysAndOldTimePhoto) {
    const Image camera = gradientImage(SIZE, SIZE);
    startEverything();
    const int kept[] = {EFFECT_OLD_TIME_PHOTO, EFFECT_PASTEL_SKETCH, EFFECT_SAND_STONE};
    std::vector<Image> before;
    for (int id : kept) before.push_back(drawEffect(id, camera, SIZE, SIZE));
    const GLuint overlays[] = {mOldTimePhoto_Overlay_Texture, mPastelSketch_Overlay_Texture,
                               mSandStone_Overlay_Texture};
    // Sizes are compared below, not the sets themselves, because a rebuilt object may get another
    // number. A larger count would be a leak, a smaller one a lost object.
    auto programs = gltrace::livePrograms();
    auto textures = gltrace::liveTextures();

    initEffectLibrary(false);
    EXPECT_EQ(gltrace::livePrograms().size(), programs.size());  // 13 rebuilt for 13 deleted
    EXPECT_EQ(gltrace::liveTextures().size(), textures.size());  // 3 vintage tables likewise
    // Equal names show that the textures were kept and not made again from a copy; the drawn
    // frames then show that their contents are intact.
    EXPECT_EQ(mOldTimePhoto_Overlay_Texture, overlays[0]);
    EXPECT_EQ(mPastelSketch_Overlay_Texture, overlays[1]);
    EXPECT_EQ(mSandStone_Overlay_Texture, overlays[2]);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(imageNear(drawEffect(kept[i], camera, SIZE, SIZE), before[i], 0,
                              "second-init-" + std::to_string(kept[i])));
    }
    // A second initExternalEffectResources touches nothing internal.
    initExternalEffectResources(EXTERNAL_SLOTS);
    EXPECT_EQ(mSandStone_Overlay_Texture, overlays[2]);
    EXPECT_NE(mInternalShaderInfo[EFFECT_OLD_TIME_PHOTO].program, 0u);

    stopLibrary();
    EXPECT_EQ(gltrace::foreignDeletes(), 0);
}

// --- The app's own GL state around our draw and uploads

TEST_F(ContextLifecycleTest, AppBuffersLeftBoundNeitherBlankTheFrameNorChange) {
    // With a buffer bound, GL reads the pointers given for vertices and indices as offsets into
    // that buffer. A draw from client memory has to unbind both buffers first and bind the app's
    // again afterwards.
    const Image camera = gradientImage(SIZE, SIZE);
    startEverything();
    GLuint buffers[2] = {0, 0};
    glGenBuffers(2, buffers);
    const float junk[64] = {};
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof junk, junk, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof junk, junk, GL_STATIC_DRAW);
    // Two internal effects, the first built-in filter and the probe, so the internal, built-in and
    // plug-in drawing paths are all covered.
    for (int id : {int(EFFECT_NORMAL), int(EFFECT_SEPIA), EXTERNAL_EFFECT_BASE, EXTERNAL_EFFECT_BASE + 8}) {
        // The reference is drawn with nothing bound and the second frame with the app's buffers
        // bound, so the bindings are the one difference between the two.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        Image expected = drawEffect(id, camera, SIZE, SIZE);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        Image actual = drawEffect(id, camera, SIZE, SIZE);
        EXPECT_TRUE(imageNear(actual, expected, 0, "app-buffers-" + std::to_string(id)));
        GLint arrayBuffer = 0;
        GLint elementBuffer = 0;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
        EXPECT_EQ(GLuint(arrayBuffer), buffers[0]);
        EXPECT_EQ(GLuint(elementBuffer), buffers[1]);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    // Unbound before deletion so that the tests' context is left with no trace of these buffers.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDeleteBuffers(2, buffers);
}

TEST_F(ContextLifecycleTest, AppVertexArrayObjectLeftBoundStaysTheApps) {
    if (!currentContextIsEs3()) GTEST_SKIP() << "vertex array objects need ES 3";
    const Image camera = gradientImage(SIZE, SIZE);
    initEffectLibrary(false);
    Image expected = drawEffect(EFFECT_SEPIA, camera, SIZE, SIZE);
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    // In ES 3 a vertex array object other than 0 does not accept client memory pointers. The draw
    // has to switch to object 0 and then back to the app's.
    glBindVertexArray(vertexArray);
    Image actual = drawEffect(EFFECT_SEPIA, camera, SIZE, SIZE);
    EXPECT_TRUE(imageNear(actual, expected, 0, "app-vertex-array"));
    GLint bound = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), vertexArray);
    // Starts at 1, so a query that fails and writes nothing cannot pass for a disabled attribute.
    GLint enabled = 1;
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0) << "the app's vertex array was changed";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
}

// A 3-texel-wide overlay has 12-byte rows: with the app's alignment of 8 it
// would be read as 16-byte rows and come out sheared.
TEST_F(ContextLifecycleTest, AppUnpackStateNeitherShearsAnOverlayNorChanges) {
    // The camera image is flat, so a difference between the two frames can come only from the
    // grain.
    const Image camera = flatImage(SIZE, SIZE, {0.2f, 0.4f, 0.6f, 1});
    const Image grain = gradientImage(3, 5);
    initEffectLibrary(false);
    addOverlayImage(TEXTURE_SAND_STONE, grain);
    Image expected = drawEffect(EFFECT_SAND_STONE, camera, SIZE, SIZE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    GLuint unpackBuffer = 0;
    // ES 2 has row length and skips through GL_EXT_unpack_subimage.
    const bool subimage = currentContextIsEs3() || hasGlExtension("GL_EXT_unpack_subimage");
    if (subimage) {
        // Were these applied to the 3 x 5 overlay, a row would be 7 * 4 = 28 bytes, rounded up to
        // 32 by the alignment of 8. Reading would start at 2 * 32 + 4 = 68, past the end of its 60
        // bytes.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 2);
    }
    if (currentContextIsEs3()) {
        glGenBuffers(1, &unpackBuffer);
        // While a buffer is bound here, GL takes the pixel pointer as an offset into it, so the
        // upload has to unbind it and bind it again afterwards.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, 4096, nullptr, GL_STATIC_DRAW);
    }
    addOverlayImage(TEXTURE_SAND_STONE, grain);
    // This overlay is uploaded for the sake of the state checks below; its pixels are not compared
    // here.
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, grain);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 8);
    if (subimage) {
        GLint rowLength = 0;
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        EXPECT_EQ(rowLength, 7);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    }
    if (currentContextIsEs3()) {
        GLint bound = 0;
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
        EXPECT_EQ(GLuint(bound), unpackBuffer);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glDeleteBuffers(1, &unpackBuffer);
    }
    // Back to GL's default of 4, since the context is shared with the tests that follow.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    EXPECT_TRUE(imageNear(drawEffect(EFFECT_SAND_STONE, camera, SIZE, SIZE), expected, 0, "app-unpack-state"));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ContextLifecycleTest, OverlayOfExactlyTheGpuLimitIsTaken) {
    initEffectLibrary(false);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // One buffer serves both shapes: N x 1 and 1 x N texels both take N * 4 bytes. With all bits
    // set, each texel is opaque white.
    std::vector<int32_t> row(size_t(maxSize), -1);
    for (int type : {TEXTURE_SAND_STONE, TEXTURE_OLD_TIME_PHOTO, TEXTURE_PASTEL_SKETCH}) {
        for (bool wide : {true, false}) {
            logcapture::clear();
            gltrace::start();
            initInternalTexture(type, 0, wide ? float(maxSize) : 1.0f, wide ? 1.0f : float(maxSize), row.data());
            gltrace::stop();
            EXPECT_EQ(logcapture::countStartingWith("initInternalTexture failed"), 0) << logcapture::dump();
            const double width = wide ? maxSize : 1;
            const double height = wide ? 1 : maxSize;
            int uploads = 0;
            for (const gltrace::Call& call : gltrace::calls()) {
                // The traced call has to carry this width and height. The condition is a bool
                // added to the count, so 1 means a single upload at full size, neither scaled down
                // nor repeated.
                uploads += std::string(call.name) == "glTexImage2D" && call.args[1] == width && call.args[2] == height;
            }
            EXPECT_EQ(uploads, 1) << "type " << type << (wide ? " wide" : " tall");
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The limit itself is accepted in the test before this one, so one texel more is the smallest size
// that has to be refused, in width and in height alike.
TEST_F(ContextLifecycleTest, OverlayBeyondTheGpuLimitIsRefusedAndTheEarlierKept) {
    const Image camera = flatImage(SIZE, SIZE, {0.2f, 0.4f, 0.6f, 1});
    initEffectLibrary(false);
    addOverlayImage(TEXTURE_SAND_STONE, gradientImage(3, 5));
    addOverlayImage(TEXTURE_OLD_TIME_PHOTO, gradientImage(3, 5));
    Image sandstone = drawEffect(EFFECT_SAND_STONE, camera, SIZE, SIZE);
    Image oldTime = drawEffect(EFFECT_OLD_TIME_PHOTO, camera, SIZE, SIZE);
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const GLuint grain = mSandStone_Overlay_Texture;
    // The program is remembered as well as the texture: a refused overlay must not cost the effect
    // its program either.
    const GLuint oldTimeProgram = mInternalShaderInfo[EFFECT_OLD_TIME_PHOTO].program;
    logcapture::clear();
    std::vector<int32_t> row(size_t(maxSize) + 1, -1);
    for (int type : {TEXTURE_SAND_STONE, TEXTURE_OLD_TIME_PHOTO, TEXTURE_PASTEL_SKETCH}) {
        gltrace::start();
        initInternalTexture(type, 0, float(maxSize + 1), 1.0f, row.data());
        initInternalTexture(type, 0, 1.0f, float(maxSize + 1), row.data());
        gltrace::stop();
        // Both counts are at least 0, so a sum of 0 means neither was called: the size is checked
        // before a texture name is made.
        EXPECT_EQ(gltrace::count("glGenTextures") + gltrace::count("glTexImage2D"), 0);
    }
    // Three types, refused once for width and once for height, make six lines.
    EXPECT_EQ(logcapture::countStartingWith("initInternalTexture failed : type "), 6) << logcapture::dump();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(mSandStone_Overlay_Texture, grain);
    EXPECT_EQ(mInternalShaderInfo[EFFECT_OLD_TIME_PHOTO].program, oldTimeProgram);
    EXPECT_TRUE(imageNear(drawEffect(EFFECT_SAND_STONE, camera, SIZE, SIZE), sandstone, 0, "oversized-sandstone"));
    EXPECT_TRUE(imageNear(drawEffect(EFFECT_OLD_TIME_PHOTO, camera, SIZE, SIZE), oldTime, 0, "oversized-old-time"));
}

// --- Identity nothing in the process can fool

const char BUILTIN_NAME[] = "com.kelvora.android.provider.filterprovider.libdahlia.so";
const char BUILTIN_PACKAGE[] = "com.kelvora.android.provider.filterprovider";

struct ShaderDeletion {
    const char* plugin;
    const char* line;  // the start of its refusal or out-of-service line; null: it loads and draws
};

// The rows move the deletion through a plug-in's life, from Create to the first draw. The fifth
// gets as far as being loaded and is stopped only while drawing, hence its different wording. The
// first deletes just its own shader and has to keep working.
const ShaderDeletion SHADER_DELETIONS[] = {
    {"probe_deletes_own_shader", nullptr},
    {"probe_deletes_shaders_1", "libshaders.so : Create deleted shader names of the library"},
    {"probe_deletes_shaders_2", "libshaders.so : getFilterName deleted shader names of the library"},
    {"probe_deletes_shaders_3", "libshaders.so : getFragmentShader deleted shader names of the library"},
    {"probe_deletes_shaders_4", "libshaders.so refused: initFilter deleted shader names of the library"},
    {"probe_deletes_shaders_5",
     "libshaders.so taken out of service: its prepareFilterDraw deleted shader names of the library"},
};

class ShaderDeletionTest : public ContextLifecycleTest, public ::testing::WithParamInterface<ShaderDeletion> {};

// The sentinels among them: the plug-in's slot goes, the library's effects stay.
TEST_P(ShaderDeletionTest, APluginDeletingShadersItDidNotMakeLosesOnlyItsOwnSlot) {
    const ShaderDeletion& row = GetParam();
    // The different plug-ins are installed under one file name, so the expected log lines can name
    // libshaders.so whichever row is running.
    plugins::install(row.plugin, DOWNLOAD_LIBRARY_DIRECTORY, "libshaders.so");
    const Image camera = flatImage(SIZE, SIZE, {0.2f, 0.4f, 0.6f, 1});
    initEffectLibrary(false);
    // Two slots: 0 for the built-in filter, which has to survive, and 1 for the plug-in under
    // test.
    initExternalEffectResources(2);
    initExternalEffects(0, BUILTIN_NAME, BUILTIN_PACKAGE);
    std::vector<int> ids(std::begin(INTERNAL_IDS), std::end(INTERNAL_IDS));
    ids.push_back(EXTERNAL_EFFECT_BASE);
    std::vector<Image> before;
    for (int id : ids) before.push_back(drawEffect(id, camera, SIZE, SIZE));
    logcapture::clear();
    initExternalEffects(1, "libshaders.so", "org.example.filters");
    // Three frames, while the log is expected to hold its line once: a slot taken out of service
    // must not be tried and reported again on each frame.
    for (int frame = 0; frame < 3; ++frame) {
        Image out = drawEffect(EXTERNAL_EFFECT_BASE + 1, camera, SIZE, SIZE);
        if (row.line == nullptr) {
            // Inverting 0.2, 0.4, 0.6 gives 0.8, 0.6, 0.4, so this colour shows that the plug-in
            // itself drew and not some fallback.
            EXPECT_TRUE(pixelNear(out, 3, 3, {0.8f, 0.6f, 0.4f, 1}, 2)) << "the probe inverts the camera image";
        } else {
            // An alpha of 0 in the first pixel means the slot left the target untouched.
            EXPECT_EQ(out.rgba[3], 0) << "frame " << frame;
        }
    }
    // For the row without a line this searches for a refusal and expects none; for the others it
    // expects their own line exactly once.
    EXPECT_EQ(logcapture::countContaining(row.line != nullptr ? row.line : "libshaders.so refused"),
              row.line != nullptr ? 1 : 0)
        << logcapture::dump();
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_TRUE(imageNear(drawEffect(ids[i], camera, SIZE, SIZE), before[i], 0,
                              "after-shader-deletion-" + std::to_string(ids[i])));
    }
    // Losing a sentinel would make a family believe its context was gone and stop drawing. That
    // this line is absent shows the deletion did not have that effect.
    EXPECT_EQ(logcapture::countContaining("built in another GL context"), 0) << logcapture::dump();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Started again in this context: nothing of ours is taken for lost, and
    // the sentinels made then can be deleted by no one.
    initEffectLibrary(false);
    EXPECT_EQ(logcapture::countContaining("they are dropped"), 0) << logcapture::dump();
    // The last id is the built-in filter pushed above; this round leaves it out and compares the
    // internal effects.
    for (size_t i = 0; i < ids.size() - 1; ++i) {
        EXPECT_TRUE(imageNear(drawEffect(ids[i], camera, SIZE, SIZE), before[i], 0,
                              "started-again-" + std::to_string(ids[i])));
    }
    deinitEffectLibrary();
    EXPECT_TRUE(gltrace::liveSentinelHolders().empty());
}

INSTANTIATE_TEST_SUITE_P(Plugins, ShaderDeletionTest, ::testing::ValuesIn(SHADER_DELETIONS),
                         [](const auto& info) { return std::string(info.param.plugin); });

// A family that cannot make its sentinel builds nothing: names it could not
// tell from the app's would be deleted as its own after a loss.
TEST_F(ContextLifecycleTest, WithoutItsSentinelAFamilyBuildsNothingAndALaterInitDeletesNoAppName) {
    {
        AppContext a;
        logcapture::clear();
        // Fails the first shader creation after this point, which is the internal family's attempt
        // at its sentinel, as the log line below shows.
        gltrace::failAt(gltrace::Fault::CreateShader, 0);
        initEffectLibrary(false);
        gltrace::clearFaults();
        EXPECT_EQ(logcapture::countContaining("internal effects: no sentinel shader could be made in GL context "), 1)
            << logcapture::dump();
        for (int id : INTERNAL_IDS) EXPECT_EQ(mInternalShaderInfo[id].program, 0u) << "effect " << id;
        a.lose();
    }
    AppContext b;
    std::vector<GLuint> programs;
    // 40 is more than the 14 internal programs, so numbers left over from A would very likely fall
    // on one of these.
    for (int i = 0; i < 40; ++i) programs.push_back(glCreateProgram());
    gltrace::start();
    initEffectLibrary(false);
    gltrace::stop();
    EXPECT_EQ(gltrace::deletesOfOlderNames(), 0);
    for (GLuint program : programs) EXPECT_TRUE(glIsProgram(program)) << "app program " << program;
    // The failure is not remembered: the next init, in a context where shaders can be made, builds
    // the family as usual.
    EXPECT_NE(mInternalShaderInfo[EFFECT_SEPIA].program, 0u);
    deinitEffectLibrary();
    for (GLuint program : programs) glDeleteProgram(program);
}

// The native library as a second copy in this process, loaded from a file of
// its own so that its state (and its sentinels' numbers) starts afresh.
struct NativeCopy {
    std::string path;
    void* handle = nullptr;
    int32_t (*init)(int32_t) = nullptr;
    void (*setCurrentEffect)(int32_t) = nullptr;
    void (*setSize)(float, float) = nullptr;
    void (*drawTexture)(const float*, int32_t, const float*, const float*, float) = nullptr;
    void (*deinit)() = nullptr;

    // The loader recognises a file it has already opened and would return the same library with
    // the same globals. Copying it to a file of its own for each n is what makes the state
    // separate.
    explicit NativeCopy(const std::string& directory, int n) : path(directory + "/native-" + std::to_string(n) + ".so") {
        {
            // The inner block closes both streams, so the copy is completely written before dlopen
            // reads it.
            std::ifstream source(TAV_NATIVE_LIBRARY, std::ios::binary);
            std::ofstream target(path, std::ios::binary | std::ios::trunc);
            target << source.rdbuf();
        }
        // RTLD_LOCAL keeps this copy's symbols out of the global scope, so a later copy does not
        // bind to them by name.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << dlerror();
        // Leaves the function pointers null, so a test has to check handle before calling through
        // them.
        if (handle == nullptr) return;
        init = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(handle, "tavInit"));
        setCurrentEffect = reinterpret_cast<void (*)(int32_t)>(dlsym(handle, "tavSetCurrentEffect"));
        setSize = reinterpret_cast<void (*)(float, float)>(dlsym(handle, "tavSetSize"));
        drawTexture = reinterpret_cast<void (*)(const float*, int32_t, const float*, const float*, float)>(
            dlsym(handle, "tavDrawTexture"));
        deinit = reinterpret_cast<void (*)()>(dlsym(handle, "tavDeinit"));
    }
    // Does not call deinit: the test does that itself while the right context is current, because
    // here GL names could no longer be released.
    ~NativeCopy() {
        if (handle != nullptr) dlclose(handle);
        unlink(path.c_str());
    }
    // Sepia into the 1 x 1 pbuffer of the current context.
    std::vector<uint8_t> drawSepia(GLuint camera) const {
        // With the identity matrix the rectangle is given directly in clip coordinates, and -1 to
        // 1 covers the whole one-pixel viewport.
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const float rect[4] = {-1, -1, 1, 1};
        const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, 1, 1);
        // Cleared to zero alpha first, so a pixel that comes back with alpha shows that something
        // was drawn.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        setCurrentEffect(EFFECT_SEPIA);
        setSize(1, 1);
        drawTexture(identity, int32_t(camera), rect, texCoords, 0);
        std::vector<uint8_t> pixel(4);
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }
};

// The JNI library and libtavcameraeffect_native, both loaded by one app:
// after a loss neither takes the other's sentinel for its own.
TEST_F(ContextLifecycleTest, TwoCopiesOfTheLibraryNeverTakeEachOthersSentinels) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char directory[] = "/tmp/tav-copies-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    {
        NativeCopy first(directory, 1);
        NativeCopy second(directory, 2);
        ASSERT_TRUE(first.handle != nullptr && second.handle != nullptr);
        {
            AppContext lost;
            first.init(0);
            lost.lose();
        }
        AppContext b;
        GLuint camera = createCameraTexture(flatImage(1, 1, {0.2f, 0.4f, 0.6f, 1}));
        // The second copy starts in B before the first one does, so its new names and sentinel can
        // carry numbers the first still remembers from the lost context. Only then is there
        // anything to mistake.
        second.init(0);
        const std::vector<uint8_t> sepia = second.drawSepia(camera);
        EXPECT_NE(sepia[3], 0);
        logcapture::clear();
        first.init(0);  // its names were the lost context's, none of them is the second copy's
        EXPECT_EQ(logcapture::countContaining("internal effects: our names are not alive in GL context"), 1)
            << logcapture::dump();
        // An unchanged pixel shows that the first copy's init deleted nothing of the second's. The
        // same check after first.deinit() covers its release.
        EXPECT_EQ(second.drawSepia(camera), sepia);
        EXPECT_EQ(first.drawSepia(camera), sepia);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        first.deinit();
        EXPECT_EQ(second.drawSepia(camera), sepia);
        second.deinit();
        glDeleteTextures(1, &camera);
    }
    // rmdir needs an empty directory. The block above has ended by now, so both copies have
    // already removed their files.
    rmdir(directory);
}

}  // namespace
