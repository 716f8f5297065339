/*
 * Puts a contact sheet together by writing straight into the sheet's RGBA bytes. pasteTile copies
 * a finished picture row by row, and drawLabel turns text into rectangles with stb_easy_font and
 * fills them with opaque white.
 */
#include "host/sheet.h"

#include <string.h>

#include <vector>

#include "stb_easy_font.h"

void pasteTile(Image* sheet, const Image& tile, int x, int y) {
    // Nothing is clipped here: the whole tile must lie inside the sheet.
    for (int row = 0; row < tile.height; ++row) {
        memcpy(&sheet->rgba[(static_cast<size_t>(y + row) * static_cast<size_t>(sheet->width) + static_cast<size_t>(x)) * 4],
               &tile.rgba[static_cast<size_t>(row) * static_cast<size_t>(tile.width) * 4],
               static_cast<size_t>(tile.width) * 4);
    }
}

void drawLabel(Image* sheet, int x, int y, const std::string& text) {
    struct Vertex {
        float x, y, z;
        unsigned char colour[4];
    };
    // Room for 16 quads of four vertices per character, and 16 more; Vertex matches the 16-byte
    // layout stb_easy_font writes.
    std::vector<Vertex> quads(text.size() * 64 + 64);
    std::vector<char> characters(text.begin(), text.end());
    characters.push_back('\0');
    int count = stb_easy_font_print(0, 0, characters.data(), nullptr, quads.data(),
                                    static_cast<int>(quads.size() * sizeof(Vertex)));
    const int scale = 2;
    for (int q = 0; q < count; ++q) {
        const Vertex* v = &quads[static_cast<size_t>(q) * 4];
        // Corners 0 and 2 of a quad are opposite, which is enough for an upright rectangle.
        int left = x + scale * static_cast<int>(v[0].x);
        int top = y + scale * static_cast<int>(v[0].y);
        int right = x + scale * static_cast<int>(v[2].x);
        int bottom = y + scale * static_cast<int>(v[2].y);
        for (int py = top; py < bottom; ++py) {
            for (int px = left; px < right; ++px) {
                if (px < 0 || py < 0 || px >= sheet->width || py >= sheet->height) continue;
                uint8_t* p = &sheet->rgba[(static_cast<size_t>(py) * static_cast<size_t>(sheet->width) + static_cast<size_t>(px)) * 4];
                p[0] = p[1] = p[2] = p[3] = 255;
            }
        }
    }
}
