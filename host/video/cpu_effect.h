// The per-pixel colour effects drawn on the CPU instead of GL where GL is a
// software renderer: on llvmpipe a full-screen pass at 1080p costs more CPU
// than the encoder, a few table lookups a pixel a small part of it. On a GPU
// GL draws them, as on the phone.
#pragma once

#include <stdint.h>

#include "host/video/stage.h"

// Mesa's software renderers, by the GL_RENDERER string.
bool isSoftwareRenderer(const char* renderer);

// Whether the run draws its per-pixel effects on the CPU: forced is
// TAVFX_VIDEO_DRAW ("cpu" or "gl"), else the renderer decides.
bool drawsOnCpu(const char* renderer, const char* forced);

// What an effect's CPU kernel works on; None: it has none, GL draws it.
enum class CpuInput { None, Rgba, Planes };
CpuInput cpuInputOf(int effect);

// An Rgba kernel on the rows of a picture, in place.
void drawRgbaOnCpu(int effect, uint8_t* data, int stride, int width, int height);

// Planes kernels take 8-bit planar YCbCr; other formats go the RGBA way.
bool planesFitCpu(AVPixelFormat format);

// The Planes kernels, with their tables for the clip's colour: rebuilt only
// when it changes, never per frame.
class PlanesDraw {
public:
    // From picture (colour its matrix and range) into out, of the same
    // format and size, in outRange.
    void draw(int effect, const AVFrame* picture, const Colour& colour, AVColorRange outRange, AVFrame* out);

private:
    // Gray in 1/64 steps of a code: R, G and B as the conversion to RGBA
    // gives them, clamped, then their luma and its code on the output.
    static constexpr int ONE = 255 * 64;
    int32_t mY[256], mRed[256], mGreenU[256], mGreenV[256], mBlue[256];  // of Y, Cb and Cr codes
    uint8_t mOut[ONE + 1];
    AVColorSpace mMatrix = AVCOL_SPC_NB;
    AVColorRange mRange = AVCOL_RANGE_NB, mOutRange = AVCOL_RANGE_NB;

    void makeGray(AVColorSpace matrix, AVColorRange range, AVColorRange outRange);
    void drawGray(const AVFrame* picture, AVFrame* out) const;
};
