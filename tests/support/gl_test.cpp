/*
 * Draws effects into offscreen targets through the library's own entry points and judges the
 * pixels or the GL calls that result. One EGL context, made before the first test, serves the
 * whole run; the fixture resets recorder and log around each test and then releases the library.
 * The drawing helpers share one path: upload the camera image, select the effect, set the size
 * where needed, call renderFrame and, except when only calls are wanted, read the target back. The
 * checks return an AssertionResult, so the caller decides whether a failure is fatal.
 */
#include "tests/support/gl_test.h"

#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "effects/internal/internal_effect.h"
#include "jni/effect_library.h"
#include "host/egl_context.h"
#include "render/frame.h"
#include "render/gl/gl_context.h"
#include "tests/support/gl_trace.h"
#include "tests/support/log_capture.h"

namespace {

class GlEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // A fatal failure in an environment's SetUp keeps googletest from running the tests, so
        // none starts without a context.
        std::string error;
        ASSERT_TRUE(createEglContext(&mEgl, &error)) << error;
        logcapture::install();
    }
    void TearDown() override { destroyEglContext(&mEgl); }

    EglContext mEgl;
};

// Registered during static initialisation, before main runs. Googletest owns the object and
// deletes it, so this pointer is only for reaching mEgl.
GlEnvironment* const gEnvironment =
    static_cast<GlEnvironment*>(::testing::AddGlobalTestEnvironment(new GlEnvironment));

uint8_t toByte(float v) {
    return static_cast<uint8_t>(lroundf(fminf(fmaxf(v, 0.0f), 1.0f) * 255.0f));
}

}  // namespace

const EglContext& mainContext() {
    return gEnvironment->mEgl;
}

int es3MinorVersion() {
    if (!currentContextIsEs3()) return -1;
    // "OpenGL ES " takes indices 0 to 9, the major digit 10, the dot 11 and the minor digit 12.
    return reinterpret_cast<const char*>(glGetString(GL_VERSION))[12] - '0';  // "OpenGL ES 3.x"
}

void GlTest::SetUp() {
    gltrace::clearFaults();
    gltrace::clearForeignDeletes();  // a test's own: one may delete in a context of its own
    logcapture::clear();
}

void GlTest::TearDown() {
    // A test may have left another context current; the release below has to run in the shared
    // one.
    makeEglContextCurrent(mainContext());
    gltrace::stop();
    // Disarms leftover faults before the release, so that its GL calls cannot set one off.
    gltrace::clearFaults();
    deinitEffectLibrary();
    setCurrEffect(0);
    setSize(0.0f, 0.0f);
}

Image flatImage(int width, int height, Rgba colour) {
    Image image = makeImage(width, height);
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = toByte(colour.r);
        image.rgba[i + 1] = toByte(colour.g);
        image.rgba[i + 2] = toByte(colour.b);
        image.rgba[i + 3] = toByte(colour.a);
    }
    return image;
}

Image drawEffect(int id, const Image& camera, int width, int height) {
    GLuint texture = createCameraTexture(camera);
    Image frame;
    EXPECT_TRUE(renderEffect(id, texture, width, height, &frame));
    glDeleteTextures(1, &texture);
    return frame;
}

Image drawFrame(int id, const Image& camera, const Frame& frame) {
    GLuint texture = createCameraTexture(camera);
    // Both calls act on the bound texture, so they rely on createCameraTexture leaving its own
    // bound and must come before the target is made.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(frame.filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(frame.filter));
    RenderTarget target;
    EXPECT_TRUE(createRenderTarget(&target, frame.width, frame.height));
    float matrix[16];
    orthographicMatrix(static_cast<float>(frame.width), static_cast<float>(frame.height), matrix);
    const float rect[4] = {0.0f, 0.0f, static_cast<float>(frame.width), static_cast<float>(frame.height)};
    setCurrEffect(id);
    if (frame.targetSize) {
        setSize(static_cast<float>(frame.width), static_cast<float>(frame.height));
    } else {
        setSize(frame.sizeWidth, frame.sizeHeight);
    }
    renderFrame(matrix, static_cast<int>(texture), rect, frame.texCoords, 0.0f);
    Image output = makeImage(frame.width, frame.height);
    readRenderTarget(target, output.rgba.data());
    destroyRenderTarget(&target);
    glDeleteTextures(1, &texture);
    return output;
}

Image drawAt(int id, const Image& camera, float s, float t, float sizeWidth, float sizeHeight) {
    Frame frame;
    for (int i = 0; i < 8; i += 2) {
        frame.texCoords[i] = s;
        frame.texCoords[i + 1] = t;
    }
    // The target keeps Frame's default 1 x 1 size; only the size told to the effect follows the
    // arguments.
    frame.targetSize = false;
    frame.sizeWidth = sizeWidth;
    frame.sizeHeight = sizeHeight;
    return drawFrame(id, camera, frame);
}

static const float FULL_TEXCOORDS[8] = {1, 0, 0, 0, 0, 1, 1, 1};

// Members are initialised in declaration order, so target_ exists before createRenderTarget fills
// it and ready_ takes the result. Check ready() before drawing.
AppFrames::AppFrames(int width, int height)
    : ready_(createRenderTarget(&target_, width, height)),
      rect_{0, 0, static_cast<float>(width), static_cast<float>(height)} {
    orthographicMatrix(static_cast<float>(width), static_cast<float>(height), matrix_);
}

AppFrames::~AppFrames() {
    destroyRenderTarget(&target_);
}

// Binds no target and selects no effect: the target bound at construction must still be bound, and
// the caller sets the effect and the size beforehand.
void AppFrames::draw(GLuint camera) const {
    renderFrame(matrix_, static_cast<int>(camera), rect_, FULL_TEXCOORDS, 0.0f);
}

Image AppFrames::read() const {
    Image image = makeImage(target_.width, target_.height);
    readRenderTarget(target_, image.rgba.data());
    return image;
}

// The recorder runs around renderFrame alone, which keeps the camera upload and deletion out of
// the list. The frame goes to whatever framebuffer is bound, with the size last set.
std::vector<std::string> frameCalls(int id) {
    Image camera = flatImage(4, 4, {0.5f, 0.5f, 0.5f, 1.0f});
    GLuint texture = createCameraTexture(camera);
    float matrix[16];
    orthographicMatrix(4, 4, matrix);
    const float rect[4] = {0, 0, 4, 4};
    const float texCoords[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    setCurrEffect(id);
    gltrace::start();
    renderFrame(matrix, static_cast<int>(texture), rect, texCoords, 0.0f);
    gltrace::stop();
    glDeleteTextures(1, &texture);
    return gltrace::callNames();
}

void addOverlayImage(int type, const Image& image) {
    // One int32 holds one pixel; the byte copy keeps R, G, B, A in memory order on any endianness.
    // A 4 x 4 image has 64 bytes, so 16 values.
    std::vector<int32_t> pixels(image.rgba.size() / 4);
    memcpy(pixels.data(), image.rgba.data(), image.rgba.size());
    initInternalTexture(type, 0, static_cast<float>(image.width), static_cast<float>(image.height), pixels.data());
}

::testing::AssertionResult isTextureUpload(GLuint texture, GLenum filter, int width, int height) {
    // The order matters: a position in this list is also the call index used by the argument table
    // below.
    const std::vector<std::string> names = {"glGenTextures",   "glBindTexture",   "glTexParameterf",
                                            "glTexParameterf", "glTexParameteri", "glTexParameteri",
                                            "glTexImage2D"};
    // A first upload in a context also makes the family's sentinel.
    std::vector<std::string> recorded = gltrace::callNamesWithoutSentinels();
    if (recorded.size() > names.size()) recorded.resize(names.size());
    if (gltrace::liveTextures().count(texture) == 0) {
        return ::testing::AssertionFailure() << "texture " << texture << " is not alive";
    }
    // Counts the textures generated during the recording that are still alive. A second one left
    // behind gives 2, and a texture made before the recording gives 0; both fail.
    int made = 0;
    for (const auto& call : gltrace::calls()) {
        for (int i = 0; std::string(call.name) == "glGenTextures" && i < call.nameCount; ++i) {
            made += gltrace::liveTextures().count(call.names[i]) != 0;
        }
    }
    if (made != 1) {
        return ::testing::AssertionFailure() << made << " textures made by the upload are alive";
    }
    if (recorded != names) {
        std::string got;
        for (const std::string& name : recorded) got += name + " ";
        return ::testing::AssertionFailure() << "calls: " << got;
    }
    const auto& all = gltrace::calls();
    // The unfiltered list may open with sentinel calls, so the table's indices count from the
    // first glGenTextures. The name comparison above has already shown that there is one.
    size_t first = 0;
    while (first < all.size() && std::string(all[first].name) != "glGenTextures") ++first;
    const gltrace::Call* calls = all.data() + first;
    // Each row is call index, argument index, expected value: {2, 1, GL_TEXTURE_MAG_FILTER} is the
    // pname of the first glTexParameterf. For glTexImage2D the indices follow the recorder's
    // choice: internal format, width, height, format.
    const double expected[][3] = {
        {1, 1, double(texture)},
        {2, 1, GL_TEXTURE_MAG_FILTER}, {2, 2, double(filter)},
        {3, 1, GL_TEXTURE_MIN_FILTER}, {3, 2, double(filter)},
        {4, 1, GL_TEXTURE_WRAP_S},     {4, 2, GL_CLAMP_TO_EDGE},
        {5, 1, GL_TEXTURE_WRAP_T},     {5, 2, GL_CLAMP_TO_EDGE},
        {6, 0, GL_RGBA}, {6, 1, double(width)}, {6, 2, double(height)}, {6, 3, GL_RGBA},
    };
    for (const auto& e : expected) {
        double actual = calls[size_t(e[0])].args[size_t(e[1])];
        if (actual != e[2]) {
            return ::testing::AssertionFailure() << calls[size_t(e[0])].name << " argument " << e[1] << " is "
                                                 << actual << ", expected " << e[2];
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult pixelNear(const Image& image, int x, int y, Rgba expected, float toleranceSteps) {
    // Rows are packed, four bytes a pixel: in an image 4 wide, pixel (1, 2) starts at byte 36. The
    // caller keeps x and y inside the image.
    const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4];
    const float want[4] = {expected.r, expected.g, expected.b, expected.a};
    for (int c = 0; c < 4; ++c) {
        // An expected value outside 0 to 1 is compared as the nearest bound, since an 8-bit target
        // cannot hold more. It is not rounded, so 0.5 lies half a step from both 127 and 128. The
        // message prints the unclamped value.
        float clamped = fminf(fmaxf(want[c], 0.0f), 1.0f);
        if (fabsf(static_cast<float>(p[c]) - clamped * 255.0f) > toleranceSteps) {
            return ::testing::AssertionFailure()
                   << "pixel (" << x << ", " << y << ") is (" << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2])
                   << ", " << int(p[3]) << "), expected (" << want[0] * 255 << ", " << want[1] * 255 << ", "
                   << want[2] * 255 << ", " << want[3] * 255 << ") within " << toleranceSteps << " steps";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult imageNear(const Image& actual, const Image& expected, int toleranceSteps,
                                     const std::string& name) {
    // Sizes must agree first, because the loop below indexes both images with the same offset.
    if (actual.width != expected.width || actual.height != expected.height) {
        return ::testing::AssertionFailure() << name << ": size " << actual.width << "x" << actual.height
                                             << ", expected " << expected.width << "x" << expected.height;
    }
    Image difference = makeImage(actual.width, actual.height);
    int worst = 0;
    size_t bad = 0;
    for (size_t i = 0; i < actual.rgba.size(); i += 4) {
        bool pixelBad = false;
        for (size_t c = 0; c < 4; ++c) {
            int d = abs(int(actual.rgba[i + c]) - int(expected.rgba[i + c]));
            worst = d > worst ? d : worst;
            pixelBad = pixelBad || d > toleranceSteps;
        }
        // Adds one for each pixel, however many of its channels are off; worst also follows
        // differences within the tolerance.
        bad += pixelBad;
        difference.rgba[i] = pixelBad ? 255 : 0;
        difference.rgba[i + 3] = 255;
    }
    if (bad == 0) {
        return ::testing::AssertionSuccess();
    }
    // The directory is relative to the working directory and usually exists already, so the result
    // is not checked. Failing to write an image does not change the verdict.
    mkdir("test-output", 0755);
    std::string error;
    writeImage("test-output/" + name + "-expected.png", expected, &error);
    writeImage("test-output/" + name + "-actual.png", actual, &error);
    writeImage("test-output/" + name + "-difference.png", difference, &error);
    return ::testing::AssertionFailure() << name << ": " << bad << " pixels differ by more than " << toleranceSteps
                                         << " steps (worst " << worst << "); images in test-output/" << name
                                         << "-*.png";
}
