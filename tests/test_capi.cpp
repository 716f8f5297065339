// The C interface as a native host calls it: pointer and size checks, calls
// out of order and calls with no context current, each logging its line and
// leaving the library usable; the log level and the version call.
#include <EGL/egl.h>
#include <GLES3/gl31.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capi/tav_camera_effect.h"
#include "host/egl_context.h"
#include "host/effect_render.h"
#include "render/gl/log.h"
#include "tests/support/gl_test.h"
#include "tests/support/gl_trace.h"
#include "tests/support/log_capture.h"

namespace {

// Calls the library through its C functions and judges each call by the log lines and GL calls it
// leaves behind. Two tables hold the misuse: bad arguments, and calls out of order or without a
// current context. A case runs its call, has its lines compared, and then drawsTheCameraImage()
// draws a normal frame to show that the library still works. That frame needs a current context
// and initialised() beforehand. Separate tests cover the overlay size, the log level and the
// version number.
const float UPRIGHT[8] = {1, 0, 0, 0, 0, 1, 1, 1};
// The three colour channels differ, so swapped channels would be noticed.
const Rgba CAMERA = {0.2f, 0.6f, 0.8f, 1.0f};
const int32_t PIXELS[4 * 2] = {};  // a 4 x 2 overlay; its colour does not matter here

struct Target {
    // ready is set by the call that fills target, so target has to stay declared before it:
    // members are initialised in order of declaration.
    Target() : ready(createRenderTarget(&target, 2, 2)) { orthographicMatrix(2, 2, matrix); }
    // Deletes GL objects, so a context must be current when a Target goes out of scope.
    ~Target() { destroyRenderTarget(&target); }
    RenderTarget target;
    bool ready;
    float matrix[16];
    // Covers the whole 2 x 2 target.
    float rect[4] = {0, 0, 2, 2};
};

// One frame of the normal effect through the C interface, the way
// examples/native-host draws: does it still give the camera image back?
::testing::AssertionResult drawsTheCameraImage() {
    Target target;
    if (!target.ready) return ::testing::AssertionFailure() << "no render target";
    GLuint camera = createCameraTexture(flatImage(2, 2, CAMERA));
    // Cleared to transparent black, so a draw that does nothing leaves 0 instead of the camera
    // colour and the check fails.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Selects the normal effect explicitly, so the frame does not depend on what the case before
    // it selected.
    tavSetCurrentEffect(0);
    tavSetSize(2, 2);
    tavDrawTexture(target.matrix, static_cast<int32_t>(camera), target.rect, UPRIGHT, 0);
    Image frame = makeImage(2, 2);
    readRenderTarget(target.target, frame.rgba.data());
    glDeleteTextures(1, &camera);
    // The image is one flat colour, so a single pixel is enough; 2 is the tolerance for rounding.
    return pixelNear(frame, 1, 1, CAMERA, 2);
}

// The smallest working setup. It makes a single external slot, so slot 0 is the only valid one,
// which the SlotPastTheCount case relies on.
void initialised() {
    tavInit(0);
    tavInitExternalEffectResources(1);
}

class CapiTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // The level outlives a test. It is set before and after each one, so that the silent case
        // cannot hide the lines that other tests expect.
        tavSetLogLevel(TAV_LOG_INFO);
    }
    void TearDown() override {
        tavSetLogLevel(TAV_LOG_INFO);
        GlTest::TearDown();
    }
};

// --- Bad arguments: refused with a line, no GL call made for them.

struct ArgumentCase {
    const char* name;
    // Receives a ready target, so a drawing case can pass valid arrays beside the null one.
    std::function<void(const Target&)> call;
    const char* tag;
    const char* line;
    // A GL call that the request would lead to if it were not refused; the trace must not contain
    // it.
    const char* glCallNotMade;
};

// Each case spoils one argument, so the line can be traced to that argument. Level 5 is worth a
// case because it lies between two accepted levels, which a plain range check would let through.
const ArgumentCase ARGUMENT_CASES[] = {
    {"NullOverlayPixels", [](const Target&) { tavAddTexture(14, 0, 4, 2, nullptr); }, TAG_INTERNAL,
     "addTexture failed : type 14, 4 x 2 pixels from no array", "glTexImage2D"},
    {"ZeroOverlayWidth", [](const Target&) { tavAddTexture(14, 0, 0, 2, PIXELS); }, TAG_INTERNAL,
     "addTexture failed : type 14, 0 x 2 pixels from an array", "glTexImage2D"},
    {"NegativeOverlayHeight", [](const Target&) { tavAddTexture(11, 0, 4, -2, PIXELS); }, TAG_INTERNAL,
     "addTexture failed : type 11, 4 x -2 pixels from an array", "glTexImage2D"},
    {"NullMatrix", [](const Target& t) { tavDrawTexture(nullptr, 1, t.rect, UPRIGHT, 0); }, TAG_INTERNAL,
     "drawTexture failed : mvpMatrix, rect or texCoords is null or shorter than 16, 4 or 8", "glDrawElements"},
    {"NullRect", [](const Target& t) { tavDrawTexture(t.matrix, 1, nullptr, UPRIGHT, 0); }, TAG_INTERNAL,
     "drawTexture failed : mvpMatrix, rect or texCoords is null or shorter than 16, 4 or 8", "glDrawElements"},
    {"NullTexCoords", [](const Target& t) { tavDrawTexture(t.matrix, 1, t.rect, nullptr, 0); }, TAG_INTERNAL,
     "drawTexture failed : mvpMatrix, rect or texCoords is null or shorter than 16, 4 or 8", "glDrawElements"},
    {"NullLibraryName",
     [](const Target&) { tavInitExternalEffects(0, nullptr, "com.kelvora.android.provider.filterprovider"); },
     TAG_EXTERNAL, "initExternalEffects failed : slot 0 has no library or package name", "glCreateProgram"},
    {"NullPackageName",
     [](const Target&) {
         // The library name is a valid built-in one, leaving the missing package name as the only
         // reason to refuse.
         tavInitExternalEffects(0, "com.kelvora.android.provider.filterprovider.libginkgo.so", nullptr);
     },
     TAG_EXTERNAL, "initExternalEffects failed : slot 0 has no library or package name", "glCreateProgram"},
    {"SlotPastTheCount",
     [](const Target&) {
         // Both names are valid; only the slot is wrong, since initialised() made one slot.
         tavInitExternalEffects(1, "com.kelvora.android.provider.filterprovider.libginkgo.so",
                                "com.kelvora.android.provider.filterprovider");
     },
     TAG_EXTERNAL, "initExternalEffects failed : slot 1 is outside 0 to 0", "glCreateProgram"},
    {"NegativeSlotCount", [](const Target&) { tavInitExternalEffectResources(-1); }, TAG_EXTERNAL,
     "initExternalEffectResources failed : count -1 is outside 0 to 4096", "glCreateProgram"},
    {"UnknownLogLevel", [](const Target&) { EXPECT_EQ(tavSetLogLevel(5), 0); }, TAG_INTERNAL,
     "setLogLevel failed : level 5 is not 4 (info), 6 (error) or 8 (silent)", "glCreateProgram"},
};

class CapiArgumentTest : public CapiTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(CapiArgumentTest, IsRefusedWithItsLineAndLeavesTheLibraryUsable) {
    const ArgumentCase& c = GetParam();
    initialised();
    // Created before the log is cleared and the trace starts, so its own GL calls and lines are
    // not counted against the case.
    Target target;
    ASSERT_TRUE(target.ready);
    logcapture::clear();
    gltrace::start();
    c.call(target);
    gltrace::stop();
    EXPECT_EQ(gltrace::count(c.glCallNotMade), 0);
    // One line in total, of any priority: the refusal may not be accompanied by further messages.
    ASSERT_EQ(logcapture::lines().size(), 1u) << logcapture::dump();
    EXPECT_EQ(logcapture::count(c.tag, c.line, ANDROID_LOG_ERROR), 1) << logcapture::dump();
    EXPECT_TRUE(drawsTheCameraImage());
}

INSTANTIATE_TEST_SUITE_P(Capi, CapiArgumentTest, ::testing::ValuesIn(ARGUMENT_CASES),
                         [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

// The overlay's width and height reach GL as given: a 4 x 2 image is a 4 x 2
// texture (GL ES 3.1 can tell a texture's size).
TEST_F(CapiTest, OverlayKeepsItsWidthAndHeight) {
    if (es3MinorVersion() < 1) GTEST_SKIP() << "glGetTexLevelParameteriv needs ES 3.1";
    initialised();
    gltrace::start();
    tavAddTexture(14, 0, 4, 2, PIXELS);
    gltrace::stop();
    // The first bind in the trace supplies the name of the overlay's texture, which the test needs
    // for its size query.
    const gltrace::Call* bind = gltrace::find("glBindTexture", 0);
    ASSERT_NE(bind, nullptr);
    // Starting at 0 means that a failed query also fails the comparisons below.
    GLint width = 0, height = 0;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bind->args[1]));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Width and height differ, so exchanging them would be caught.
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2);
}

// --- Calls out of order, and with no context current (a host whose context
// died on pause): each logs what it did not do, exactly these ERROR lines,
// and the proper sequence in a current context works afterwards.

struct ExpectedLine {
    const char* tag;
    const char* text;  // ending in "..." : the line starts with the rest
};

struct SequenceCase {
    const char* name;
    bool initFirst;  // tavInit and one external slot, in the test's context
    // When false, the context is released after the setup and before the calls.
    bool contextCurrent;
    std::function<void()> calls;
    // The complete log in order. An empty list, as for DrawBeforeInit, means that nothing may be
    // logged.
    std::vector<ExpectedLine> lines;
};

// All arrays are valid, so a refusal can only come from the state of the library. With the
// identity matrix the rectangle from -1 to 1 fills clip space.
void drawOneFrame() {
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float rect[4] = {-1, -1, 1, 1};
    tavDrawTexture(matrix, 1, rect, UPRIGHT, 0);
}

// Several expected lines only report progress, yet they carry ERROR priority as well. The line
// with a pointer value ends in "..." because the address changes from run to run.
const SequenceCase SEQUENCE_CASES[] = {
    {"DrawBeforeInit", false, true, drawOneFrame, {}},
    {"SlotBeforeResources", false, true,
     [] {
         // Slot and names are valid; what is lacking is the call that makes the slots.
         tavInitExternalEffects(0, "com.kelvora.android.provider.filterprovider.libginkgo.so",
                                "com.kelvora.android.provider.filterprovider");
     },
     {{TAG_EXTERNAL, "initExternalEffects failed : slot 0 before initExternalEffectResources"}}},
    {"DeinitTwice", true, true,
     [] {
         // The first release is the proper one, and its lines are cleared away so that only those
         // of the second are compared.
         tavDeinit();
         logcapture::clear();
         tavDeinit();
     },
     {{TAG_INTERNAL, "release initernal effect"},
      {TAG_EXTERNAL, "cancel deInit(), ExternalEffect is not initialized"},
      {TAG_BUILTIN, "release built-in external effect"}}},
    {"InitWithNoContext", false, false, [] { tavInit(0); },
     {{TAG_INTERNAL, "initialize initernal effect 0"},
      {TAG_INTERNAL, "internal effects: no sentinel shader could be made in GL context (nil); nothing is built"}}},
    // No context: GL reports a texture size limit of 0.
    {"OverlayWithNoContext", true, false, [] { tavAddTexture(14, 0, 4, 2, PIXELS); },
     {{TAG_INTERNAL, "initInternalTexture failed : type 14 overlay of 4 x 2 is outside 1 to 0"}}},
    {"DrawWithNoContext", true, false, drawOneFrame,
     {{TAG_INTERNAL, "internal effects: not drawn, built in another GL context than (nil); call init again"}}},
    {"DeinitWithNoContext", true, false, tavDeinit,
     {{TAG_INTERNAL, "release initernal effect"},
      {TAG_INTERNAL, "internal effects: our names are not alive in GL context (nil), they are dropped"},
      {TAG_EXTERNAL, "releaseExternalEffect failed : already closed."},
      {TAG_EXTERNAL, "free mFilterObjHandle and mFilterLibHandle"},
      {TAG_EXTERNAL, "releaseExternalEffect 0x..."},
      {TAG_BUILTIN, "release built-in external effect"},
      {TAG_BUILTIN, "built-in filters: our names are not alive in GL context (nil), they are dropped"}}},
};

bool matches(const logcapture::Line& line, const ExpectedLine& expected) {
    std::string text = expected.text;
    // The length test comes first because size() - 3 would wrap around for a shorter text, and
    // compare would throw. "releaseExternalEffect 0x..." thus accepts any line that begins with
    // "releaseExternalEffect 0x".
    const bool prefix = text.size() > 3 && text.compare(text.size() - 3, 3, "...") == 0;
    if (prefix) text.resize(text.size() - 3);
    return line.priority == ANDROID_LOG_ERROR && line.tag == expected.tag &&
           (prefix ? line.text.compare(0, text.size(), text) == 0 : line.text == text);
}

class CapiSequenceTest : public CapiTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(CapiSequenceTest, LogsWhatItSkipsAndTheProperSequenceWorksAfterwards) {
    const SequenceCase& c = GetParam();
    if (c.initFirst) initialised();
    if (!c.contextCurrent) {
        // From here until the context is made current again, the library's GL calls have no
        // context to act on.
        ASSERT_TRUE(eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    }
    logcapture::clear();
    c.calls();
    // Copied before the context is restored, so the comparison covers only what the calls
    // themselves logged.
    const std::vector<logcapture::Line> lines = logcapture::lines();
    ASSERT_TRUE(makeEglContextCurrent(mainContext()));
    // Has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(lines.size(), c.lines.size()) << logcapture::dump();
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(matches(lines[i], c.lines[i])) << "line " << i << " of\n" << logcapture::dump();
    }
    // Brings the library back from whatever state the case left, now with a context current,
    // before the proper sequence starts.
    tavDeinit();
    initialised();
    EXPECT_TRUE(drawsTheCameraImage());
}

INSTANTIATE_TEST_SUITE_P(Capi, CapiSequenceTest, ::testing::ValuesIn(SEQUENCE_CASES),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

// --- The log level: which of the library's lines reach liblog.

struct LevelCase {
    const char* name;
    int32_t level;
    // Whether at least one INFO line may and must come through at this level; errorLines says the
    // same for ERROR.
    bool infoLines;
    bool errorLines;
};

const LevelCase LEVEL_CASES[] = {
    {"Info", TAV_LOG_INFO, true, true},
    {"Error", TAV_LOG_ERROR, false, true},
    {"Silent", TAV_LOG_SILENT, false, false},
};

class CapiLogLevelTest : public CapiTest, public ::testing::WithParamInterface<LevelCase> {};

// A start and a stop log both kinds: the shaders compiled (INFO), the
// progress lines (ERROR).
TEST_P(CapiLogLevelTest, PassesOnlyTheLinesAtOrAboveTheLevel) {
    const LevelCase& c = GetParam();
    // Set before the start, because the lines being counted come from the start and the stop.
    ASSERT_EQ(tavSetLogLevel(c.level), 1);
    initialised();
    tavDeinit();
    int info = 0, error = 0;
    for (const auto& line : logcapture::lines()) {
        info += line.priority == ANDROID_LOG_INFO;
        error += line.priority == ANDROID_LOG_ERROR;
    }
    // Only presence is compared, not a number, so adding a shader or a progress line does not
    // break the test.
    EXPECT_EQ(info > 0, c.infoLines) << logcapture::dump();
    EXPECT_EQ(error > 0, c.errorLines) << logcapture::dump();
    // One known line is counted exactly: once when ERROR lines pass, not at all when silent.
    EXPECT_EQ(logcapture::count(TAG_INTERNAL, "release initernal effect"), c.errorLines ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Capi, CapiLogLevelTest, ::testing::ValuesIn(LEVEL_CASES),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return info.param.name; });

TEST_F(CapiTest, VersionCallGivesTheHeadersVersion) {
    // The library reports the number it was built with, and the test compiles in the header's.
    // They differ when the two do not belong together.
    EXPECT_EQ(tavVersion(), TAV_VERSION);
    // Version 1.2.3 would be 10203. Minor and patch have to stay below 100, or they would run into
    // the digits beside them.
    EXPECT_EQ(TAV_VERSION, TAV_VERSION_MAJOR * 10000 + TAV_VERSION_MINOR * 100 + TAV_VERSION_PATCH);
}

}  // namespace
