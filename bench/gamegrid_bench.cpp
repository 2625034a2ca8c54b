// Measures the local game grid over a library of 2,000 games, each with a logo file of its own:
// building the page, a full repaint of the grid as it is seen, and scrolling page by page (the
// tiles of each new page are made and their pictures decoded on the way).
// Needs a display (run it under xvfb-run). Usage: gamegrid_bench [games] [pages]
#include <cairo.h>
#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/GameInstallManager.h"
#include "platform/ui/Window.h"
#include "session/GamesCoreImpl.h"
#include "ui/games/LocalGamePager.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The engine's games core over the bench's own library, with every logo already on disk and no
// info refresh.
class CBenchGames final : public ld::CGamesCore {
public:
    // The parts struct has only its library set. m_dir is the bench folder and ends in '/'.
    CBenchGames(ld::CGameInstallManager& library, std::string dir)
        : CGamesCore(Parts(library)), m_dir(std::move(dir)) {}
    // This is the same path main writes each picture to: gid 42 gives <dir>GamesInfo/42/logo.png.
    std::string Logo(uint32_t gid) override { return m_dir + "GamesInfo/" + std::to_string(gid) + "/logo.png"; }
    // Left empty, so no info refresh work falls inside any timed span.
    void StartInfoRefresh(uint32_t) override {}

private:
    static ld::SGamesCoreParts Parts(ld::CGameInstallManager& library) {
        ld::SGamesCoreParts parts;
        parts.library = &library;
        return parts;
    }
    std::string m_dir;
};

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Returns 0 for an empty vector; otherwise returns the upper middle value after sorting.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Dispatches pending main-loop events without blocking until an iteration dispatches nothing. The
// timed spans that call it therefore include the queued work.
void Drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// One 176×131 picture per game, each a little different so that no two files are the same.
void WriteLogo(const std::string& path, int gid) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 176, 131);
    cairo_t* cr = cairo_create(surface);
    // The colour comes from gid % 7, % 11 and % 13. For gid 1000 that is (6/7, 10/11, 12/13), and
    // the white 26×31 block lands at (100, 0).
    cairo_set_source_rgb(cr, (gid % 7) / 7.0, (gid % 11) / 11.0, (gid % 13) / 13.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, gid % 150, gid % 100, 26, 31);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

// The grid and every tile window it has, painted into one buffer as the screen shows them.
double RepaintGrid(ld::CLocalGameList& grid, ld::CBackBuffer& buffer) {
    const auto start = Clock::now();
    const ld::CRect client = grid.GetClientRect();
    ld::CDC& dc = buffer.BeginFrame(client);
    grid.PaintTo(dc);
    // Tiles are separate windows, so the grid's own PaintTo leaves them out. Each visible tile
    // whose window is a CWinControl is painted shifted to its placement and clipped to its size.
    // Save and Restore keep one tile's shift and clip from reaching the next. Hidden tiles and
    // tiles of any other window type are skipped.
    for (ld::ILocalGameTile* tile : grid.LiveTiles()) {
        if (!tile->Window().IsVisible()) continue;
        auto* control = dynamic_cast<ld::CWinControl*>(&tile->Window());
        if (!control) continue;
        const ld::CRect at = tile->Window().GetPlacement();
        dc.Save();
        dc.Translate(at.left, at.top);
        dc.IntersectClip({0, 0, at.Width(), at.Height()});
        control->PaintTo(dc);
        dc.Restore();
    }
    buffer.EndFrame();
    return Ms(start, Clock::now());
}

} // namespace

int main(int argc, char** argv) {
    // Games and pages both default as shown and are never below 1.
    const int games = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int pages = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    // UiInit must succeed before any window is made.
    if (!ld::UiInit()) {
        std::fprintf(stderr, "gamegrid_bench: no display (run it under xvfb-run)\n");
        return 1;
    }
    // mkdtemp overwrites the XXXXXX in the string itself, so dir holds the real folder name
    // afterwards.
    std::string dir = "/tmp/gamegrid_bench.XXXXXX";
    if (!mkdtemp(dir.data())) return 1;
    dir += "/";
    // The data folder variable is set, overwriting any inherited value, before the library or any
    // window is made.
    setenv("LDSOFT_DATA_DIR", (dir + "data/").c_str(), 1);
    fs::create_directories(dir + "data");

    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<MANAGER>\n";
    for (int gid = 1; gid <= games; ++gid) {
        const std::string info = dir + "GamesInfo/" + std::to_string(gid);
        fs::create_directories(info);
        WriteLogo(info + "/logo.png", gid);
        text += "<game status=\"0\" gid=\"" + std::to_string(gid) + "\" type=\"1\" gname=\"游戏 " +
                std::to_string(gid) + "\" exeparam=\"\" installpath=\"\" exepath=\"\" setupath=\"\"/>\n";
    }
    text += "</MANAGER>\n";
    // The temporary stream is flushed and closed at the end of this statement, before Load reads
    // the file.
    std::ofstream(dir + "Games.dat", std::ios::binary) << text;

    // The hooks return empty or do nothing. The service hook maps only "SGameInfoXml" to a path in
    // the bench folder and gives an empty string for any other key.
    ld::CLibraryHooks libraryHooks;
    libraryHooks.gameInfo = [](int) { return ld::GameInfoItem{}; };
    libraryHooks.startFolderScan = [] {};
    libraryHooks.authCode = [] { return std::string(); };
    libraryHooks.service = [&](const std::string& key) { return key == "SGameInfoXml" ? dir + "sgame.xml" : ""; };
    ld::CGameInstallManager library(libraryHooks);
    if (!library.Load(dir + "Games.dat")) return 1;

    // Counts calls to the tile factory, each of which makes one tile window.
    int made = 0;
    CBenchGames core(library, dir);
    ld::SLocalGameHooks hooks;
    hooks.core = &core;
    {
        ld::CWindow window;
        window.CreateTopLevel("gamegrid_bench", ld::MakeRect(0, 0, 1040, 700));
        window.Show();
        ld::CLocalGamePager page;
        page.SetTileFactory([&](ld::CLocalGameList& grid) {
            ++made;
            return ld::MakeGameInfoTile(grid);
        });
        // The build time covers Create plus the grid toggle. The events those calls queue are
        // timed next as the first frame.
        auto start = Clock::now();
        page.Create(window, hooks, nullptr);
        page.OnButton(ld::CLocalGamePager::kGridToggle);
        const double createMs = Ms(start, Clock::now());
        start = Clock::now();
        Drain();
        const double firstFrameMs = Ms(start, Clock::now());
        ld::CLocalGameList& grid = page.Grid();
        std::printf("%d games: page with both views built in %.1f ms, first frame on screen %.1f ms later; %d tile "
                    "windows made, %d live\n",
                    games, createMs, firstFrameMs, made, grid.LiveTileCount());

        ld::CBackBuffer buffer;
        // The buffer is sized once to the grid's client area, and every repaint below reuses it.
        buffer.Ensure(grid.ClientWidth(), grid.ClientHeight());
        std::vector<double> repaint;
        repaint.reserve(50);
        for (int i = 0; i < 50; ++i)
            repaint.push_back(RepaintGrid(grid, buffer));
        std::printf("full repaint of the visible grid (%dx%d, %d tiles): %.3f ms (median of 50)\n", grid.ClientWidth(),
                    grid.ClientHeight(), grid.LiveTileCount(), Median(repaint));

        std::vector<double> scroll;
        double worst = 0;
        // made minus before is the number of tiles made while scrolling: 60 tiles over 20 pages
        // prints 3.0 a page.
        const int before = made;
        for (int i = 0; i < pages; ++i) {
            start = Clock::now();
            // Each step moves one client height. The timed span covers the events drained and a
            // full repaint.
            grid.ScrollBar().ScrollTo(grid.ScrollBar().GetPos() + grid.ClientHeight());
            Drain();
            RepaintGrid(grid, buffer);
            const double ms = Ms(start, Clock::now());
            scroll.push_back(ms);
            worst = std::max(worst, ms);
        }
        std::printf("a page of scrolling (new tiles made, pictures decoded, grid repainted): %.1f ms median, %.1f ms "
                    "worst over %d pages; %.1f tiles made a page, %d live\n",
                    Median(scroll), worst, pages, static_cast<double>(made - before) / pages, grid.LiveTileCount());
    }
    // Runs the events posted while the window and page were torn down, before their files are
    // removed.
    Drain();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
