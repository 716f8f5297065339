// The six tone curves of vintage and old-time photo, and where they come from.
#pragma once

#include "effects/monotone_curve.h"

// Vintage curves are hand-shaped: these are their fixed points. Red is black
// up to 93 and holds 243 from 217; green is black up to 41 and reaches 255 at
// 210; blue lifts black to 57 and holds 221 from 200.
inline constexpr CurvePoint VINTAGE_RTAB_POINTS[] = {
    {0, 0},     {16, 0},    {32, 0},    {48, 0},    {64, 0},    {80, 0},    {93, 0},
    {94, 11},   {95, 20},   {96, 26},   {97, 40},   {98, 49},   {99, 57},   {100, 58},
    {101, 63},  {112, 98},  {128, 135}, {144, 162}, {160, 183}, {176, 203}, {192, 219},
    {208, 235}, {212, 239}, {213, 241}, {214, 241}, {215, 242}, {216, 242}, {217, 243},
    {224, 243}, {240, 243}, {255, 243},
};
inline constexpr CurvePoint VINTAGE_GTAB_POINTS[] = {
    {0, 0},     {16, 0},    {32, 0},    {41, 0},    {42, 5},    {43, 5},    {44, 8},
    {48, 12},   {64, 34},   {80, 60},   {96, 82},   {112, 106}, {128, 134}, {144, 152},
    {160, 181}, {176, 205}, {192, 227}, {205, 245}, {206, 245}, {207, 246}, {208, 253},
    {209, 254}, {210, 255}, {224, 255}, {240, 255}, {255, 255},
};
inline constexpr CurvePoint VINTAGE_BTAB_POINTS[] = {
    {0, 57},    {4, 57},    {5, 58},    {6, 58},    {16, 60},   {32, 66},   {48, 76},
    {64, 84},   {80, 95},   {96, 109},  {112, 121}, {128, 141}, {144, 154}, {160, 170},
    {176, 194}, {192, 210}, {196, 218}, {197, 220}, {198, 220}, {199, 220}, {200, 221},
    {208, 221}, {224, 221}, {240, 221}, {255, 221},
};

enum OldTimePhotoChannel { OLD_TIME_PHOTO_RED, OLD_TIME_PHOTO_GREEN, OLD_TIME_PHOTO_BLUE };

// Red is floor(i (128 + i) / 256) up to 255 (reached at 200); blue and green
// are 70 % and 77 % of red, and green is one higher at four hand-set entries.
constexpr ToneCurve oldTimePhotoCurve(OldTimePhotoChannel channel) {
    ToneCurve curve = {};
    for (int i = 0; i < 256; ++i) {
        int red = i * (128 + i) / 256;
        red = red < 255 ? red : 255;
        int value = red;
        if (channel == OLD_TIME_PHOTO_BLUE) {
            value = 70 * red / 100;
        } else if (channel == OLD_TIME_PHOTO_GREEN) {
            value = 77 * red / 100;
            if (i == 99 || i == 157 || i == 164 || i == 196) {
                value += 1;
            }
        }
        curve[size_t(i)] = uint8_t(value);
    }
    return curve;
}

extern const ToneCurve VINTAGE_RTAB;
extern const ToneCurve VINTAGE_GTAB;
extern const ToneCurve VINTAGE_BTAB;
extern const ToneCurve OLDTIMEPHOTO_RTAB;
extern const ToneCurve OLDTIMEPHOTO_GTAB;
extern const ToneCurve OLDTIMEPHOTO_BTAB;
