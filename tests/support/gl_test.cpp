#include "tests/support/gl_test.h"

#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "effects/internal/internal_effect.h"
#include "host/egl_context.h"
#include "render/frame.h"
#include "tests/support/gl_trace.h"
#include "tests/support/log_capture.h"

namespace {

class GlEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(createEglContext(&mEgl, &error)) << error;
        logcapture::install();
    }
    void TearDown() override { destroyEglContext(&mEgl); }

private:
    EglContext mEgl;
};

const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new GlEnvironment);

uint8_t toByte(float v) {
    return static_cast<uint8_t>(lroundf(fminf(fmaxf(v, 0.0f), 1.0f) * 255.0f));
}

}  // namespace

void GlTest::SetUp() {
    gltrace::clearFaults();
    logcapture::clear();
}

void GlTest::TearDown() {
    gltrace::stop();
    gltrace::clearFaults();
    releaseInternalEffect();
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

void addOverlayImage(int type, const Image& image) {
    std::vector<int32_t> pixels(image.rgba.size() / 4);
    memcpy(pixels.data(), image.rgba.data(), image.rgba.size());
    initInternalTexture(type, 0, static_cast<float>(image.width), static_cast<float>(image.height), pixels.data());
}

::testing::AssertionResult pixelNear(const Image& image, int x, int y, Rgba expected, float toleranceSteps) {
    const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4];
    const float want[4] = {expected.r, expected.g, expected.b, expected.a};
    for (int c = 0; c < 4; ++c) {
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
        bad += pixelBad;
        difference.rgba[i] = pixelBad ? 255 : 0;
        difference.rgba[i + 3] = 255;
    }
    if (bad == 0) {
        return ::testing::AssertionSuccess();
    }
    mkdir("test-output", 0755);
    std::string error;
    writeImage("test-output/" + name + "-expected.png", expected, &error);
    writeImage("test-output/" + name + "-actual.png", actual, &error);
    writeImage("test-output/" + name + "-difference.png", difference, &error);
    return ::testing::AssertionFailure() << name << ": " << bad << " pixels differ by more than " << toleranceSteps
                                         << " steps (worst " << worst << "); images in test-output/" << name
                                         << "-*.png";
}
