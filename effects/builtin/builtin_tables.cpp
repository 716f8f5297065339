// The colour tables and options of the eight built-in filters, made at
// compile time.
#include "effects/builtin/builtin_tables.h"

#include "effects/monotone_curve.h"

// Each channel of a row is given at inputs 0, 32, ..., 224, 255; the rest of
// its 256 entries follow the monotone curve through those points.
static constexpr int RGB_TABLE_INPUTS[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
static constexpr uint8_t RGB_TABLE_POINTS[BUILTIN_TABLE_ROWS][3][9] = {
    {{5, 13, 57, 96, 125, 166, 204, 219, 223}, {0, 17, 73, 112, 140, 169, 196, 215, 228}, {0, 21, 66, 112, 149, 178, 199, 212, 219}},
    {{0, 4, 29, 81, 137, 184, 220, 242, 255}, {0, 4, 29, 81, 137, 184, 220, 242, 255}, {0, 4, 29, 81, 137, 184, 220, 242, 255}},
    {{12, 65, 112, 150, 179, 201, 218, 231, 242}, {12, 68, 118, 155, 183, 204, 220, 231, 242}, {12, 65, 112, 150, 179, 201, 218, 231, 242}},
    {{0, 6, 82, 145, 179, 201, 227, 252, 255}, {0, 0, 47, 124, 176, 209, 238, 255, 255}, {0, 3, 71, 143, 181, 207, 231, 255, 255}},
    {{3, 66, 115, 153, 179, 196, 209, 219, 227}, {28, 66, 102, 133, 161, 184, 201, 216, 227}, {3, 73, 122, 155, 178, 194, 207, 218, 227}},
    {{0, 0, 54, 115, 164, 201, 227, 244, 255}, {0, 0, 54, 115, 164, 201, 227, 244, 255}, {0, 0, 54, 115, 164, 201, 227, 244, 255}},
    {{0, 16, 49, 92, 139, 183, 221, 251, 255}, {0, 26, 67, 109, 151, 189, 223, 251, 255}, {0, 26, 67, 109, 151, 189, 223, 251, 255}},
    {{4, 30, 65, 106, 143, 172, 193, 210, 223}, {10, 36, 73, 113, 152, 181, 204, 221, 236}, {46, 71, 100, 129, 157, 182, 203, 221, 235}},
};

static constexpr std::array<RgbTableRow, BUILTIN_TABLE_ROWS> makeRgbTable() {
    std::array<RgbTableRow, BUILTIN_TABLE_ROWS> table = {};
    for (int row = 0; row < BUILTIN_TABLE_ROWS; ++row) {
        for (int channel = 0; channel < 3; ++channel) {
            CurvePoint points[9] = {};
            for (int k = 0; k < 9; ++k) {
                points[k] = CurvePoint{RGB_TABLE_INPUTS[k], RGB_TABLE_POINTS[row][channel][k]};
            }
            ToneCurve curve = monotoneCurve(points);
            for (size_t i = 0; i < 256; ++i) {
                table[size_t(row)][i * 4 + size_t(channel)] = curve[i];
            }
        }
        for (size_t i = 0; i < 256; ++i) {
            table[size_t(row)][i * 4 + 3] = 255;
        }
    }
    return table;
}

constexpr std::array<RgbTableRow, BUILTIN_TABLE_ROWS> RGBTABLE_EFFECT = makeRgbTable();

constexpr int32_t OPTIONTABLE_EFFECT[BUILTIN_TABLE_ROWS][5] = {
    {0, 0, 0, 0, 8}, {0, -9, 5, 0, 10}, {0, -7, 4, 0, 10}, {0, 2, 0, 0, 10},
    {0, -4, 9, 0, 10}, {1, 0, 2, 0, 10}, {0, 0, 0, 0, 10}, {0, 0, 0, 0, 10},
};
