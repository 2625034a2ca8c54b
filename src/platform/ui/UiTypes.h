#pragma once

// Plain value types of the window layer: window handles, message parameters, rectangles and
// colours. They keep the shapes that window code of this client is written against (a message
// is a number with two integer parameters, a colour is 0x00BBGGRR, a point travels in one
// parameter as two signed 16-bit halves), so control code reads the same on every layer.
//
// Everything in src/platform/ui/ lives in namespace ld, like the rest of the client.

#include <algorithm>
#include <cstdint>

namespace ld {

// A window handle: a process-unique id that is never reused, looked up in the window registry.
// Worker threads hold handles, never window pointers, so a message to a window that has gone
// away finds no receiver and is dropped instead of touching freed memory. 0 is "no window".
using HWND = uint64_t;
using WPARAM = int64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;

// A colour as 0x00BBGGRR.
using COLORREF = uint32_t;
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c) {
    return static_cast<uint8_t>(c & 0xFF);
}
constexpr uint8_t GetGValue(COLORREF c) {
    return static_cast<uint8_t>((c >> 8) & 0xFF);
}
constexpr uint8_t GetBValue(COLORREF c) {
    return static_cast<uint8_t>((c >> 16) & 0xFF);
}

// A point packed into a parameter: x in the low 16 bits, y in the next 16, both signed, so
// coordinates left of or above a window (seen while it holds the mouse capture) survive.
constexpr LPARAM MakeLParam(int x, int y) {
    return static_cast<LPARAM>(static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}
constexpr int GetXLParam(LPARAM lp) {
    return static_cast<int16_t>(static_cast<uint16_t>(lp & 0xFFFF));
}
constexpr int GetYLParam(LPARAM lp) {
    return static_cast<int16_t>(static_cast<uint16_t>((lp >> 16) & 0xFFFF));
}
constexpr WPARAM MakeWParam(int low, int high) {
    return MakeLParam(low, high);
}
constexpr int LoWord(int64_t v) {
    return static_cast<uint16_t>(v & 0xFFFF);
}
constexpr int HiWord(int64_t v) {
    return static_cast<uint16_t>((v >> 16) & 0xFFFF);
}
// The wheel delta of WM_MOUSEWHEEL: the signed high word of wParam, 120 per notch.
constexpr int GetWheelDelta(WPARAM wp) {
    return GetYLParam(wp);
}
constexpr int GetKeyState(WPARAM wp) {
    return LoWord(wp);
}

struct CPoint {
    int x = 0;
    int y = 0;
    friend constexpr bool operator==(const CPoint&, const CPoint&) = default;
};

struct CSize {
    int cx = 0;
    int cy = 0;
    friend constexpr bool operator==(const CSize&, const CSize&) = default;
};

// A rectangle with exclusive right and bottom edges.
struct CRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr int Width() const { return right - left; }
    constexpr int Height() const { return bottom - top; }
    constexpr bool IsEmpty() const { return right <= left || bottom <= top; }
    constexpr bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    constexpr bool Contains(CPoint p) const { return Contains(p.x, p.y); }
    constexpr CRect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    constexpr CRect Inflate(int dx, int dy) const { return {left - dx, top - dy, right + dx, bottom + dy}; }
    // The common part, or an empty rectangle at the origin when there is none.
    constexpr CRect Intersect(const CRect& o) const {
        CRect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
        return r.IsEmpty() ? CRect{} : r;
    }
    // The smallest rectangle holding both; an empty operand does not count.
    constexpr CRect Union(const CRect& o) const {
        if (IsEmpty()) return o;
        if (o.IsEmpty()) return *this;
        return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
    }
    friend constexpr bool operator==(const CRect&, const CRect&) = default;
};

constexpr CRect MakeRect(int x, int y, int width, int height) {
    return {x, y, x + width, y + height};
}

} // namespace ld
