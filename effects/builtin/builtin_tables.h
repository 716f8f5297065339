// The colour tables and options of the eight built-in filters.
#pragma once

#include <array>
#include <stdint.h>

constexpr int BUILTIN_TABLE_ROWS = 8;

using RgbTableRow = std::array<uint8_t, 256 * 4>;  // red, green, blue, alpha per entry

// Row r: the colour table of registry row r, each channel a monotone curve
// through its documented points.
extern const std::array<RgbTableRow, BUILTIN_TABLE_ROWS> RGBTABLE_EFFECT;

// Per row: o0 black-and-white switch, o1 saturation step in twentieths, o2
// fade toward white in fortieths, o3 unused, o4 strength in tenths.
extern const int32_t OPTIONTABLE_EFFECT[BUILTIN_TABLE_ROWS][5];
