// The GL context every test runs in, and helpers to draw an effect on a
// camera image made by code and compare the pixels read back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/effect_render.h"
#include "host/image_io.h"

struct Rgba {
    float r, g, b, a;
};

// Each test starts with an empty library, no faults and a clear log, and
// leaves the library released.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

Image flatImage(int width, int height, Rgba colour);

// Draws effect id over a width x height target from the camera image, as one
// frame (setCurrEffect, setSize, renderFrame) and reads it back.
Image drawEffect(int id, const Image& camera, int width, int height);

// Uploads an image as an addTexture overlay of the given type.
void addOverlayImage(int type, const Image& image);

// The texture coordinate of output pixel (x, y) of a width x height frame.
inline float texcoordOf(int pixel, int size) {
    return (static_cast<float>(pixel) + 0.5f) / static_cast<float>(size);
}

// Channel values compared in 8-bit steps of 1/255.
::testing::AssertionResult pixelNear(const Image& image, int x, int y, Rgba expected, float toleranceSteps);

// Whole images; on failure the expected, actual and difference images are
// written to test-output/<name>-*.png beside the test log.
::testing::AssertionResult imageNear(const Image& actual, const Image& expected, int toleranceSteps,
                                     const std::string& name);
