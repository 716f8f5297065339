/*
 * Fills images pixel by pixel from formulas, so the pictures need no files and depend only on the
 * size asked for. Each maker gets a blank image, works out a colour in 0..1 for every pixel and
 * stores it through setPixel, which clamps and converts to bytes. The textures draw their
 * randomness from noise, a hash of position and seed, with a different seed for each use so that
 * their patterns do not line up.
 */
#include "host/scene.h"

#include <math.h>

static void setPixel(Image* image, int x, int y, float r, float g, float b, float a = 1.0f) {
    // Clamped before rounding, so callers may overshoot 0..1: 1.2 gives 255, -0.1 gives 0, and 0.5
    // gives 127.5, rounded to 128.
    auto byte = [](float v) { return static_cast<uint8_t>(lroundf(fminf(fmaxf(v, 0.0f), 1.0f) * 255.0f)); };
    uint8_t* p = &image->rgba[(static_cast<size_t>(y) * static_cast<size_t>(image->width) + static_cast<size_t>(x)) * 4];
    p[0] = byte(r);
    p[1] = byte(g);
    p[2] = byte(b);
    p[3] = byte(a);
}

// Deterministic noise in 0..1, so every run makes the same pictures.
static float noise(int x, int y, unsigned seed) {
    // Unsigned arithmetic, since the products are meant to wrap round.
    unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<float>((h ^ (h >> 16)) & 0xffffu) / 65535.0f;
}

static void hueToRgb(float hue, float* r, float* g, float* b) {
    // The hue circle in six parts, for hue in 0..1. A hue of 1/3 gives h = 2: red is |2 - 3| - 1 =
    // 0, green 2 - 0 clamped to 1, blue 2 - 2 = 0, so pure green.
    float h = hue * 6.0f;
    *r = fminf(fmaxf(fabsf(h - 3.0f) - 1.0f, 0.0f), 1.0f);
    *g = fminf(fmaxf(2.0f - fabsf(h - 2.0f), 0.0f), 1.0f);
    *b = fminf(fmaxf(2.0f - fabsf(h - 4.0f), 0.0f), 1.0f);
}

Image makeTestScene(int width, int height) {
    static const float BARS[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                     {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    Image image = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        // Four bands of equal height: at height 480, rows 0 to 119 are band 0 and rows 360 to 479
        // band 3.
        int band = y * 4 / height;
        for (int x = 0; x < width; ++x) {
            float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
            float r = 0, g = 0, b = 0;
            if (band == 0) {
                const float* bar = BARS[x * 8 / width];
                r = bar[0], g = bar[1], b = bar[2];
            } else if (band == 1) {
                r = g = b = u;
            } else if (band == 2) {
                hueToRgb(u, &r, &g, &b);
            } else if (x < width / 2) {
                // Stripes 1, 2, 4 and 8 pixels wide: where edge effects show.
                int stripe = 1 << (x * 8 / width);
                r = g = b = ((x / stripe) % 2 == 0) ? 0.9f : 0.1f;
            } else {
                // The glow is centred in the right half of the bottom band, at (0.75, 0.875) of
                // the picture. The factor 4 makes it fade out a quarter of the width away.
                float dx = u - 0.75f;
                float dy = (static_cast<float>(y) + 0.5f) / static_cast<float>(height) - 0.875f;
                float d = sqrtf(dx * dx + dy * dy) * 4.0f;
                float k = fmaxf(0.0f, 1.0f - d);
                r = 0.2f + 0.8f * k, g = 0.3f + 0.5f * k * k, b = 0.6f - 0.4f * k;
            }
            setPixel(&image, x, y, r, g, b);
        }
    }
    return image;
}

Image makeOldTimePhotoOverlay(int width, int height) {
    Image image = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float grain = 0.15f * (noise(x, y, 1) - 0.5f);
            // Row 0 is passed for every y, so a scratch is a whole column.
            float scratch = noise(x, 0, 2) > 0.985f ? -0.35f : 0.0f;
            float v = 0.75f + grain + scratch;
            setPixel(&image, x, y, v * 1.0f, v * 0.86f, v * 0.62f);
        }
    }
    return image;
}

Image makePastelAtlas(int width, int height) {
    static const float TILE_COLOURS[4][3] = {
        {0.98f, 0.85f, 0.70f},  // A: peach, band 3
        {0.75f, 0.90f, 0.80f},  // B: mint, band 2
        {0.72f, 0.78f, 0.95f},  // C: lavender blue, band 1
        {0.55f, 0.45f, 0.65f},  // D: dusk violet, band 0
    };
    Image image = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int tile = (y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
            // Diagonal crayon strokes: each tile a different direction and pitch.
            int stroke = (tile % 2 == 0) ? (x + y) : (x - y + height);
            // Stroke widths run from 3 to 6 with the tile number. The height added to x - y above
            // keeps stroke positive, as division and remainder of negative numbers would break the
            // pattern at zero.
            float shade = ((stroke / (3 + tile)) % 2 == 0) ? 1.0f : 0.88f;
            shade -= 0.06f * noise(x, y, 3);
            const float* c = TILE_COLOURS[tile];
            setPixel(&image, x, y, c[0] * shade, c[1] * shade, c[2] * shade);
        }
    }
    return image;
}

Image makeSandGrain(int width, int height) {
    Image image = makeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float v = 0.45f + 0.55f * noise(x, y, 4);
            setPixel(&image, x, y, v * 0.95f, v * 0.80f, v * 0.55f);
        }
    }
    return image;
}
