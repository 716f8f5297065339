// 256-entry tone curves through given sample points, made at compile time.
// Between points the curve is a monotone cubic (Fritsch-Butland tangents), so
// it passes exactly through every point, never decreases, and stays flat
// between two equal points: floors and ceilings hold where the points say.
#pragma once

#include <array>
#include <stddef.h>
#include <stdint.h>

struct CurvePoint {
    int x;  // input level, 0 to 255, strictly increasing along a list
    int y;  // output level at x
};

using ToneCurve = std::array<uint8_t, 256>;

// The points must start at 0 and end at 255.
template <size_t N>
constexpr ToneCurve monotoneCurve(const CurvePoint (&points)[N]) {
    static_assert(N >= 2, "a curve needs two points");
    double secant[N - 1] = {};
    for (size_t k = 0; k + 1 < N; ++k) {
        secant[k] = double(points[k + 1].y - points[k].y) / double(points[k + 1].x - points[k].x);
    }
    double tangent[N] = {};
    tangent[0] = secant[0];
    tangent[N - 1] = secant[N - 2];
    for (size_t k = 1; k + 1 < N; ++k) {
        double d0 = secant[k - 1];
        double d1 = secant[k];
        if (d0 * d1 > 0.0) {
            // Weighted harmonic mean: never overshoots, so the curve stays monotone.
            double h0 = double(points[k].x - points[k - 1].x);
            double h1 = double(points[k + 1].x - points[k].x);
            tangent[k] = 3.0 * (h0 + h1) / ((2.0 * h1 + h0) / d0 + (h1 + 2.0 * h0) / d1);
        }
    }
    ToneCurve curve = {};
    for (size_t k = 0; k + 1 < N; ++k) {
        double h = double(points[k + 1].x - points[k].x);
        for (int i = points[k].x; i <= points[k + 1].x; ++i) {
            double t = double(i - points[k].x) / h;
            double t2 = t * t;
            double t3 = t2 * t;
            double y = (2.0 * t3 - 3.0 * t2 + 1.0) * points[k].y + (t3 - 2.0 * t2 + t) * h * tangent[k] +
                       (-2.0 * t3 + 3.0 * t2) * points[k + 1].y + (t3 - t2) * h * tangent[k + 1];
            curve[size_t(i)] = uint8_t(int(y + 0.5));
        }
    }
    return curve;
}
