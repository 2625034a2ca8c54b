#include "ui/games/LocalGameTiles.h"

#include "ui/skin/WinControl.h"

namespace ld {
namespace {

// A tile that shows the game's name on the page colour, until the game info panel takes its place.
class CNameTile final : public ILocalGameTile {
public:
    bool Create(CWindow& parent, const CRect& rect, uint32_t gid, const std::string& name,
                const std::string& /*picturePath*/) override {
        m_gid = gid;
        m_window.SetBackground(RGB(21, 28, 35));
        return m_window.Create(parent, rect, name);
    }
    void SetPicture(const std::string& /*path*/) override {}
    uint32_t Gid() const override { return m_gid; }
    CWindow& Window() override { return m_window; }

private:
    CWinControl m_window;
    uint32_t m_gid = 0;
};

} // namespace

std::unique_ptr<ILocalGameTile> MakeGameInfoTile(CLocalGameList& /*grid*/) {
    return std::make_unique<CNameTile>();
}

} // namespace ld
