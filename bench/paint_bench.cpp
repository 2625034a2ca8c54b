// Measures a full repaint of a 1040×669 window: painting the back buffer (background, frame,
// rows of text as a list page has them) and copying it to a screen-like surface in one operation.
// Usage: paint_bench [frames]
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/ui/Surface.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the upper middle value after sorting; frames is at least 1, so the vector is never
// empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // Defaults to 200 frames; any value below 1 is raised to 1.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    constexpr int kWidth = 1040, kHeight = 669;
    ld::CBackBuffer buffer;
    if (!buffer.Ensure(kWidth, kHeight)) return 1;
    // The image surface stands in for the window, so the present step is a plain copy between two
    // surfaces of the same size.
    cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* screenCr = cairo_create(screen);
    const ld::CFont font("宋体", 12);
    const ld::CFont caption("宋体", 14);

    std::vector<double> paintMs, presentMs;
    for (int frame = 0; frame < frames; ++frame) {
        const auto start = Clock::now();
        // Ensure is called again every frame with the same size inside the timed span. The
        // Allocations count printed at the end shows whether these calls allocated again.
        buffer.Ensure(kWidth, kHeight);
        ld::CDC& dc = buffer.BeginFrame({0, 0, kWidth, kHeight});
        dc.FillRect({0, 0, kWidth, kHeight}, ld::RGB(21, 28, 35));
        dc.FillRect({0, 0, kWidth, 90}, ld::RGB(3, 18, 31));
        dc.DrawText("乐途坊", {30, 0, 300, 40}, caption, ld::RGB(255, 255, 255), ld::DT_SINGLELINE | ld::DT_VCENTER);
        // Ten rows 50 px high start every 54 px from y 100. The last row starts at 586 and ends at
        // 636, inside the 669 px height.
        for (int row = 0; row < 10; ++row) {
            const ld::CRect item = ld::MakeRect(8, 100 + row * 54, kWidth - 36, 50);
            dc.FillRect(item, ld::RGB(8, 30, 49));
            dc.FrameRect(item, ld::RGB(34, 84, 130));
            dc.DrawText("游戏名称 · 下载中 45% · 1.2 MB/s", item.Inflate(-10, 0), font, ld::RGB(203, 208, 193),
                        ld::DT_SINGLELINE | ld::DT_VCENTER);
        }
        dc.FrameRect({0, 0, kWidth, kHeight}, ld::RGB(0, 0, 0));
        buffer.EndFrame();
        const auto painted = Clock::now();
        // Present is timed apart from painting, and the flush makes the copy finish within its
        // span.
        buffer.PresentTo(screenCr, {0, 0, kWidth, kHeight});
        cairo_surface_flush(screen);
        const auto presented = Clock::now();
        paintMs.push_back(std::chrono::duration<double, std::milli>(painted - start).count());
        presentMs.push_back(std::chrono::duration<double, std::milli>(presented - painted).count());
    }
    std::printf("full repaint %dx%d, %d frames: paint %.3f ms, present %.3f ms (medians); buffers allocated: %d\n",
                kWidth, kHeight, frames, Median(paintMs), Median(presentMs), buffer.Allocations());
    // The context is destroyed before the surface it draws to.
    cairo_destroy(screenCr);
    cairo_surface_destroy(screen);
    return 0;
}
