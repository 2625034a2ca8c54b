// Measures a full repaint of the download list with 127 rows into an off-screen surface of the
// page's size (only the rows that show are painted), and a repaint scrolled to the middle.
// Usage: downlist_bench [frames]
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "ui/games/DownList.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts a copy and returns the element at size/2, the upper of the two middle values when the
// count is even: for 100 frames it is the 51st smallest. Each vector passed here has at least one
// value because frames is never below 1.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// 127 tasks in every displayed status.
class CBenchSource : public ld::IDownListSource {
public:
    // Ids run from 1 to kTasks. Every source method below builds its answer from the id alone, so
    // every Refresh sees the same 127 tasks.
    static constexpr int kTasks = 127;
    // Writes one entry per id into the caller's map, overwriting any value already stored under
    // that id.
    void GetTaskStates(std::map<uint32_t, int>& states) override {
        for (uint32_t id = 1; id <= kTasks; ++id)
            states[id] = Status(id);
    }
    // Appends the ids in ascending order without clearing the vector first.
    void GetTaskIds(std::vector<uint32_t>& ids) override {
        for (uint32_t id = 1; id <= kTasks; ++id)
            ids.push_back(id);
    }
    int GetTaskType(uint32_t) override { return 0; }
    // Every task is 1 GiB, with id % 100 percent done: id 50 gives 536870912 bytes, and ids 100
    // and 200 give 0. The speed is 1.5 MiB/s, elapsed is 1 h 1 min 1 s, and 9 min 59 s remain.
    bool GetTaskInfo(uint32_t id, ld::TaskInfo* info) override {
        info->name = "测试游戏 " + std::to_string(id);
        info->status = Status(id);
        info->total = int64_t{1} << 30;
        info->done = (int64_t{1} << 30) * (id % 100) / 100;
        info->bytesPerSecond = 1536 * 1024;
        info->elapsedMs = 3661000;
        info->remainingMs = 599000;
        return true;
    }
    void GetTaskError(uint32_t, int* kind, int* result) override { *kind = 5, *result = 0; }
    // The actions report success and change nothing, so the task set stays fixed across frames.
    bool ToggleTask(uint32_t) override { return true; }
    bool MarkForInstall(uint32_t) override { return true; }
    bool RemoveTaskAndFiles(uint32_t) override { return true; }

private:
    // Cycles the ids through nine status values by id % 9: id 9 gives 0, id 10 gives 1 and id 8
    // gives 10. The values 7 and 9 never occur.
    static int Status(uint32_t id) {
        static const int kStatuses[] = {0, 1, 2, 3, 4, 5, 6, 8, 10};
        return kStatuses[id % std::size(kStatuses)];
    }
};

} // namespace

int main(int argc, char** argv) {
    // A missing argument means 100 frames. A zero, negative or non-numeric argument is raised to 1
    // frame.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    constexpr int kWidth = 1000, kHeight = 560;
    ld::CMyDownList::CHooks hooks;
    // Neither hook does any work: confirm answers false and findLogo gives no path.
    hooks.confirm = [](ld::CWindow&, const std::string&) { return false; };
    hooks.findLogo = [](uint32_t) { return std::string(); };
    ld::CMyDownList list(std::make_shared<CBenchSource>(), hooks);
    list.SetViewSize(kWidth, kHeight);
    const auto refreshStart = Clock::now();
    // The first Refresh is timed on its own because it makes the rows. The Refresh calls in the
    // loop are reported separately.
    list.Refresh();
    const double firstRefreshMs = std::chrono::duration<double, std::milli>(Clock::now() - refreshStart).count();

    // One surface of the list's view size is reused by every paint.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    std::vector<double> topMs, middleMs, refreshMs;
    for (int frame = 0; frame < frames; ++frame) {
        for (bool middle : {false, true}) {
            // The first value is 7140 for the middle pass and 0 for the top pass. The bar's
            // current Maximum is passed back unchanged. OnScroll then lets the list take the new
            // bar state before it paints.
            list.ScrollBar()->SetRange(middle ? 60 * 119 : 0, list.ScrollBar()->Maximum());
            list.OnScroll(0, 0);
            const auto start = Clock::now();
            cairo_t* cr = cairo_create(surface);
            {
                // The inner scope destroys the CDC before cairo_destroy releases the context it
                // was given.
                ld::CDC dc(cr);
                list.PaintTo(dc);
            }
            cairo_destroy(cr);
            // Flushing inside the timed span makes any pending drawing count toward the frame.
            cairo_surface_flush(surface);
            (middle ? middleMs : topMs)
                .push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        // Each frame ends with a timed Refresh after both paints.
        const auto start = Clock::now();
        list.Refresh();
        refreshMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    cairo_surface_destroy(surface);
    std::printf("download list %dx%d, %d rows, %d frames: full repaint %.3f ms at the top, %.3f ms scrolled to the "
                "middle (medians); refresh %.3f ms (first, with the rows made: %.3f ms)\n",
                kWidth, kHeight, list.RowCount(), frames, Median(topMs), Median(middleMs), Median(refreshMs),
                firstRefreshMs);
    return 0;
}
