#include "tests/support/reference_effects.h"

namespace reference {

namespace {

struct Neighbours {
    float y, n0, n1, n2;  // the texel, left-below, below, left
    Rgb c;
};

Neighbours neighbours(const Image& camera, float s, float t, float step, bool* ambiguous) {
    Neighbours n;
    n.c = sampleNearest(camera, s, t, ambiguous);
    n.y = luma(n.c);
    n.n0 = luma(sampleNearest(camera, s - step, t - step, ambiguous));
    n.n1 = luma(sampleNearest(camera, s, t - step, ambiguous));
    n.n2 = luma(sampleNearest(camera, s - step, t, ambiguous));
    return n;
}

float gradient(const Neighbours& n) {
    float gx = ((n.n0 - n.n1) + (n.n2 - n.y)) / 2.0f;
    float gy = ((n.n0 - n.n2) + (n.n1 - n.y)) / 2.0f;
    return sqrtf(gx * gx + gy * gy);
}

float smoothstep(float edge0, float edge1, float x) {
    float k = fminf(fmaxf((x - edge0) / (edge1 - edge0), 0.0f), 1.0f);
    return k * k * (3.0f - 2.0f * k);
}

}  // namespace

// Posterised luma from four samples 0.002 apart, less six times the left
// sample's distance from their mean; chroma at 80 %; black where the luma
// gradient exceeds 0.08.
bool comicAt(const Image& camera, float s, float t, Rgb* out) {
    bool ambiguous = false;
    Neighbours n = neighbours(camera, s, t, 0.002f, &ambiguous);
    float u = (-0.147f * n.c.r - 0.28886f * n.c.g + 0.436f * n.c.b) * 0.8f;
    float v = (0.615f * n.c.r - 0.515f * n.c.g - 0.1f * n.c.b) * 0.8f;
    float edge = gradient(n);
    float ym = (n.y + n.n0 + n.n1 + n.n2) / 4.0f;
    ambiguous = ambiguous || nearInteger(6.0f * ym, AMBIGUOUS_VALUE) || fabsf(edge - 0.08f) < AMBIGUOUS_EDGE;
    float yp = fmaxf(floorf(6.0f * ym) / 6.0f - 6.0f * fabsf(n.n2 - ym), 0.0f);
    const float gray = 0.738f;  // the luma of the grey (0.738, 0.738, 0.738)
    float yq = (yp + gray / 4.0f) * gray;
    float keep = edge <= 0.08f ? 1.0f : 0.0f;
    *out = {(yq + 1.14f * v) * keep, (yq - 0.39f * u - 0.58f * v) * keep, (yq + 2.0f * u) * keep};
    return !ambiguous;
}

// Five grey levels of the mean luma (0 where the gradient exceeds 0.07) at
// 70 % contrast around 0.4, darkened from 0.2 to 0.9 away from the centre.
bool gothicNoirAt(const Image& camera, float s, float t, Rgb* out) {
    bool ambiguous = false;
    Neighbours n = neighbours(camera, s, t, 0.002f, &ambiguous);
    float edge = gradient(n);
    float ym = (n.y + n.n0 + n.n1 + n.n2) / 4.0f;
    ambiguous = ambiguous || nearInteger(5.0f * ym, AMBIGUOUS_VALUE) || fabsf(edge - 0.07f) < AMBIGUOUS_EDGE;
    float yp = (edge <= 0.07f ? 1.0f : 0.0f) * fminf(floorf(5.0f * ym) / 5.0f, 1.0f);
    float dist = sqrtf((s - 0.5f) * (s - 0.5f) + (t - 0.5f) * (t - 0.5f));
    float yv = ((yp - 0.5f) * 0.7f + 0.4f) * (1.0f - smoothstep(0.2f, 0.9f, dist));
    *out = {yv, yv, yv};
    return !ambiguous;
}

// Luma in five bands from 0.1 to 0.9 with the camera's chroma; band 0 to 3
// mixes in tiles D, C, B, A of the 2 x 2 atlas at weights 0.6, 0.6, 0.5,
// 0.4; band 4 shows no tile; black where the gradient to the samples 0.001
// left and below exceeds 0.05.
bool pastelSketchAt(const Image& camera, const Image& atlas, float s, float t, Rgb* out) {
    bool ambiguous = false;
    Rgb c = sampleNearest(camera, s, t, &ambiguous);
    float y = luma(c);
    float u = -0.147f * c.r - 0.28886f * c.g + 0.436f * c.b;
    float v = 0.615f * c.r - 0.515f * c.g - 0.1f * c.b;
    float n0 = luma(sampleNearest(camera, s - 0.001f, t, &ambiguous));
    float n1 = luma(sampleNearest(camera, s, t - 0.001f, &ambiguous));
    float edge = sqrtf((n0 - y) * (n0 - y) + (n1 - y) * (n1 - y));
    ambiguous = ambiguous || nearInteger(4.99f * y, AMBIGUOUS_VALUE) || fabsf(edge - 0.05f) < AMBIGUOUS_EDGE;
    int band = int(floorf(4.99f * y));
    band = band > 4 ? 4 : band;
    float yp = 0.1f + float(band) / 5.0f;
    static const float TILE_S[5] = {0.5f, 0.0f, 0.5f, 0.0f, 0.0f};  // D, C, B, A, A
    static const float TILE_T[5] = {0.5f, 0.5f, 0.0f, 0.0f, 0.0f};
    static const float WEIGHT[5] = {0.6f, 0.6f, 0.5f, 0.4f, 1.0f};
    Rgb tile = sampleNearest(atlas, s / 2.0f + TILE_S[band], t / 2.0f + TILE_T[band], &ambiguous);
    float w = WEIGHT[band];
    float keep = edge <= 0.05f ? 1.0f : 0.0f;
    Rgb colour = {yp + 1.14f * v, yp - 0.39f * u - 0.58f * v, yp + 2.0f * u};
    *out = {(w * colour.r + (1 - w) * tile.r) * keep, (w * colour.g + (1 - w) * tile.g) * keep,
            (w * colour.b + (1 - w) * tile.b) * keep};
    return !ambiguous;
}

}  // namespace reference
