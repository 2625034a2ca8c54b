#pragma once

// An in-memory image to paint controls into and read pixels back from, for the skin tests.

#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/ui/Surface.h"

namespace ld::test {

class CTestCanvas {
public:
    // A width × height ARGB image, filled with `fill` when given, else left transparent.
    CTestCanvas(int width, int height, std::optional<COLORREF> fill = std::nullopt)
        : m_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)) {
        m_dc.Attach(cairo_create(m_surface), true);
        if (fill) m_dc.FillRect({0, 0, width, height}, *fill);
    }
    ~CTestCanvas() {
        m_dc.Attach(nullptr);
        cairo_surface_destroy(m_surface);
    }
    CTestCanvas(const CTestCanvas&) = delete;
    CTestCanvas& operator=(const CTestCanvas&) = delete;

    CDC& Dc() { return m_dc; }

    COLORREF At(int x, int y) {
        cairo_surface_flush(m_surface);
        const uint8_t* p =
            cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface) + x * 4;
        return RGB(p[2], p[1], p[0]);
    }

    // Pixels of `rect` that are not `colour`.
    int CountNot(const CRect& rect, COLORREF colour) {
        int count = 0;
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x)
                count += At(x, y) != colour;
        return count;
    }

    // Pixels of `rect` whose three channels are all at least `floor`.
    int CountBright(const CRect& rect, int floor = 230) {
        int count = 0;
        for (int y = rect.top; y < rect.bottom; ++y) {
            for (int x = rect.left; x < rect.right; ++x) {
                const COLORREF c = At(x, y);
                count += GetRValue(c) >= floor && GetGValue(c) >= floor && GetBValue(c) >= floor;
            }
        }
        return count;
    }
    bool AnyBright(const CRect& rect, int floor) { return CountBright(rect, floor) > 0; }

    // Writes the image to LDTEST_SCREENSHOT_DIR/<name>.png when that is set, to look at.
    void Save(const char* name) {
        if (const char* dir = std::getenv("LDTEST_SCREENSHOT_DIR"))
            cairo_surface_write_to_png(m_surface, (std::string(dir) + "/" + name + ".png").c_str());
    }

private:
    cairo_surface_t* m_surface;
    CDC m_dc;
};

} // namespace ld::test
