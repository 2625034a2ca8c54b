// A local game page on a real window (Xvfb) over a game library of the test's own in a temporary
// folder (behind a fake games core, which records the rest), with stand-in tiles that count how
// often they are made, a detail host that records what it is asked to show, and hooks that record
// the main window's operations.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "library/GameInstallManager.h"
#include "platform/ui/Window.h"
#include "support/TempDir.h"
#include "ui/games/FakeGamesCore.h"
#include "ui/games/LocalGamePager.h"
#include "ui/skin/WinControl.h"

namespace ld::test {

// Counts of the stand-in tiles of one page.
struct STileStats {
    int created = 0;
    int destroyed = 0;
    std::map<uint32_t, std::string> pictures; // what each live tile shows now
    std::set<uint32_t> busy;                  // games whose tiles say they are busy
};

// A plain window where the game info panel would be: enough for placing, scrolling and dragging.
class CStandInTile final : public ILocalGameTile {
public:
    explicit CStandInTile(STileStats& stats) : m_stats(stats) {}
    ~CStandInTile() override {
        ++m_stats.destroyed;
        m_stats.pictures.erase(m_gid);
    }
    bool Create(CWindow& parent, const CRect& rect, uint32_t gid, const std::string& name,
                const std::string& picturePath) override {
        m_gid = gid;
        ++m_stats.created;
        m_stats.pictures[gid] = picturePath;
        return m_window.Create(parent, rect, name);
    }
    void SetPicture(const std::string& path) override { m_stats.pictures[m_gid] = path; }
    uint32_t Gid() const override { return m_gid; }
    CWindow& Window() override { return m_window; }
    bool IsBusy() override { return m_stats.busy.count(m_gid) > 0; }

private:
    STileStats& m_stats;
    CWinControl m_window;
    uint32_t m_gid = 0;
};

class CRecordingDetailHost : public IGameDetailHost {
public:
    void ShowGameDetail(CWindow& /*parent*/, const CRect& rect, uint32_t gid) override {
        shown.push_back(gid);
        lastRect = rect;
        visible = true;
    }
    void HideGameDetail() override {
        ++hides;
        visible = false;
    }
    std::vector<uint32_t> shown;
    CRect lastRect;
    int hides = 0;
    bool visible = false;
};

class LocalGamePage : public ::testing::Test {
protected:
    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 700;

    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "no display";
        // The trash of this test, never the user's.
        const char* old = std::getenv("XDG_DATA_HOME");
        m_oldDataHome = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("XDG_DATA_HOME", (m_dir / "xdg").c_str(), 1);
    }

    void TearDown() override {
        m_page.reset();
        m_window.reset();
        m_library.reset();
        EXPECT_TRUE(CGameInstallManager::WaitForBackgroundWork(5000));
        if (m_oldDataHome) {
            setenv("XDG_DATA_HOME", m_oldDataHome->c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
    }

    static std::string GameLine(int gid, int type, const std::string& name) {
        return "<game status=\"0\" gid=\"" + std::to_string(gid) + "\" type=\"" + std::to_string(type) + "\" gname=\"" +
               name + "\" exeparam=\"\" installpath=\"\" exepath=\"\" setupath=\"\"/>\n";
    }

    // Writes Games.dat with the games (gid, type, name) and opens a library over it.
    void WriteLibrary(const std::vector<std::tuple<int, int, std::string>>& games) {
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<MANAGER>\n";
        for (const auto& [gid, type, name] : games)
            text += GameLine(gid, type, name);
        text += "</MANAGER>\n";
        ldtest::WriteFile(GamesDat(), text);
        m_library = OpenLibrary();
    }

    std::unique_ptr<CGameInstallManager> OpenLibrary() {
        CLibraryHooks hooks;
        hooks.gameInfo = [](int) { return GameInfoItem{}; };
        hooks.startFolderScan = [] {};
        hooks.authCode = [] { return std::string(); };
        hooks.service = [this](const std::string& key) {
            return key == "SGameInfoXml" ? m_dir / "sgame.xml" : std::string();
        };
        auto library = std::make_unique<CGameInstallManager>(hooks);
        EXPECT_TRUE(library->Load(GamesDat())) << library->LastError();
        return library;
    }

    // The gids of a fresh library read from the file.
    std::vector<uint32_t> OrderOnDisk() {
        std::vector<uint32_t> order;
        for (const GameItem& game : OpenLibrary()->GetGames())
            order.push_back(static_cast<uint32_t>(game.gid));
        return order;
    }

    SLocalGameHooks Hooks() {
        m_core.library = m_library.get();
        SLocalGameHooks hooks;
        hooks.core = &m_core;
        hooks.showGameCentre = [this] { ++m_gameCentre; };
        hooks.addLocalGame = [this](const std::string& name, const std::string& path) {
            m_added.emplace_back(name, path);
        };
        hooks.showGameIntro = [this](uint32_t gid) { m_intro.push_back(gid); };
        hooks.confirm = [this](CWindow*, const std::string& text) {
            m_questions.push_back(text);
            return m_confirmAnswer;
        };
        hooks.shareGame = [this](uint32_t gid) { m_shared.push_back(gid); };
        return hooks;
    }

    // The core's lines that start with `prefix`, without it.
    std::vector<std::string> Calls(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : m_core.calls)
            if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
        return found;
    }
    // The games the core was asked to run, in order.
    std::vector<uint32_t> Runs() const {
        std::vector<uint32_t> gids;
        for (const std::string& gid : Calls("run "))
            gids.push_back(static_cast<uint32_t>(std::stoul(gid)));
        return gids;
    }
    std::vector<std::string> Opened() const { return Calls("open "); }

    // A window with the page over its whole client area; stand-in tiles unless `realTiles`.
    void OpenPage(int width = kWidth, int height = kHeight, bool realTiles = false) {
        m_window = std::make_unique<CWindow>();
        ASSERT_TRUE(m_window->CreateTopLevel("LocalGamePage", MakeRect(0, 0, width, height)));
        m_window->Show();
        m_page = std::make_unique<CLocalGamePager>();
        if (!realTiles) {
            m_page->SetTileFactory([this](CLocalGameList&) { return std::make_unique<CStandInTile>(m_tiles); });
        }
        ASSERT_TRUE(m_page->Create(*m_window, Hooks(), &m_host));
    }

    // A screen point inside tile `index` of the grid (scrolled as it is now).
    CPoint TileCentre(int index) {
        CLocalGameList& grid = m_page->Grid();
        const CRect rect = TileRect(index, grid.Geometry(), grid.ScrollBar().GetPos());
        return grid.ClientToScreen({rect.left + rect.Width() / 2, rect.top + rect.Height() / 2});
    }

    std::string GamesDat() const { return m_dir / "Games.dat"; }

    ldtest::CTempDir m_dir;
    std::optional<std::string> m_oldDataHome;
    std::unique_ptr<CGameInstallManager> m_library;
    test::CFakeGamesCore m_core; // declared before the page, which it outlives
    std::unique_ptr<CWindow> m_window;
    std::unique_ptr<CLocalGamePager> m_page;
    STileStats m_tiles;
    CRecordingDetailHost m_host;
    std::map<uint32_t, std::string>& m_logos = m_core.logos;
    std::map<uint32_t, int>& m_logoLookups = m_core.logoLookups;
    std::vector<uint32_t>& m_refreshed = m_core.refreshed;
    int m_gameCentre = 0;
    std::vector<std::pair<std::string, std::string>> m_added;
    std::vector<uint32_t> m_intro, m_shared;
    std::vector<std::string> m_questions;
    bool m_confirmAnswer = true;
};

} // namespace ld::test
