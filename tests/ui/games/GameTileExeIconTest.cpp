// The program icon of a tile: icons read from a small Windows program built here byte by byte
// (an icon group and its images in the resource section), and the tile showing one.
#include "ui/games/ExeIcon.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/UiTestPump.h"
#include "support/TempDir.h"
#include "ui/games/FakeGamesCore.h"
#include "ui/games/GameTile.h"
#include "ui/skin/TestCanvas.h"

namespace ld {
namespace {

// Writes a little-endian 16-bit value. It first grows the string with zero bytes, so fields can be
// written at any offset and in any order.
void Put16(std::string& b, size_t at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2, '\0');
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
// Writes the low half first, so for example 0x00004550 becomes the bytes 'P', 'E', 0, 0.
void Put32(std::string& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

struct SIconImage {
    // The group entry and its icon resource share this id, which links the two.
    int width; // as the group states it (0 for 256)
    int bits;
    uint16_t id;
    std::string data;
};

// A PE32 program whose only section holds the resources: one icon group listing `images`, and
// the images as icon resources.
std::string BuildProgram(const std::vector<SIconImage>& images, bool withGroup = true) {
    // `kRva` is the section's address once loaded, and `kRaw` is the section's offset in the file.
    // The headers are padded up to `kRaw`.
    constexpr uint32_t kRva = 0x1000;
    constexpr size_t kRaw = 0x200;
    std::string rsrc;
    // A resource directory has its entry count at +14. Each entry is 8 bytes from +16: an id, then
    // an offset, whose high bit marks a subdirectory.
    auto directory = [&](size_t at, const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
        Put16(rsrc, at + 14, static_cast<uint32_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            Put32(rsrc, at + 16 + i * 8, entries[i].first);
            Put32(rsrc, at + 20 + i * 8, entries[i].second);
        }
    };
    // Worked for one image (n = 1): the root takes 32 bytes, so the icons directory is at 32 and
    // the group directory at 56. The language directories start at 80, the data entries at 128 and
    // the raw data at 160.
    const size_t n = images.size();
    const size_t root = 0;
    const size_t icons = 32;
    const size_t group = icons + 16 + n * 8;
    const size_t languages = group + 24;                 // one per icon, then the group's
    const size_t dataEntries = languages + (n + 1) * 24; // 16 bytes each
    size_t blob = dataEntries + (n + 1) * 16;
    // 3 and 14 are the standard resource type ids for icon and icon group. Passing `withGroup` as
    // false drops the group and keeps the icons.
    std::vector<std::pair<uint32_t, uint32_t>> rootEntries{{3, 0x80000000u | icons}};
    if (withGroup) rootEntries.push_back({14, 0x80000000u | group});
    directory(root, rootEntries);
    std::vector<std::pair<uint32_t, uint32_t>> iconEntries;
    for (size_t i = 0; i < n; ++i)
        iconEntries.push_back({images[i].id, 0x80000000u | (languages + i * 24)});
    directory(icons, iconEntries);
    // The group gets id 1 and points to the last language directory, the one after the icons'.
    directory(group, {{1, 0x80000000u | (languages + n * 24)}});
    std::string groupData;
    // The group header is: reserved 0, type 1, then the image count. Entries of 14 bytes follow
    // from offset 6, holding width, height, planes, bit count, byte size and resource id.
    Put16(groupData, 2, 1);
    Put16(groupData, 4, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        const size_t at = 6 + i * 14;
        groupData.resize(at + 14, '\0');
        groupData[at] = static_cast<char>(images[i].width);
        groupData[at + 1] = static_cast<char>(images[i].width);
        Put16(groupData, at + 4, 1);
        Put16(groupData, at + 6, images[i].bits);
        Put32(groupData, at + 8, static_cast<uint32_t>(images[i].data.size()));
        Put16(groupData, at + 12, images[i].id);
    }
    // Runs n + 1 times; the last pass writes the group data. Each data entry holds an address
    // (`kRva` plus the blob's offset) and a size, and the bytes are appended at `blob`.
    for (size_t i = 0; i <= n; ++i) {
        const std::string& data = i < n ? images[i].data : groupData;
        directory(languages + i * 24, {{0x804, static_cast<uint32_t>(dataEntries + i * 16)}});
        Put32(rsrc, dataEntries + i * 16, kRva + static_cast<uint32_t>(blob));
        Put32(rsrc, dataEntries + i * 16 + 4, static_cast<uint32_t>(data.size()));
        // `rsrc` can still be shorter than `blob`, so it is padded before `replace` writes past
        // its end.
        if (rsrc.size() < blob) rsrc.resize(blob, '\0');
        rsrc.replace(blob, data.size(), data);
        blob += data.size();
    }
    // The DOS header's 0x3C field points to the PE signature at 0x40. The file header follows:
    // i386 machine, one section, and a 224-byte optional header at 0x58.
    std::string file = "MZ";
    Put32(file, 0x3C, 0x40);
    Put32(file, 0x40, 0x00004550);
    Put16(file, 0x44, 0x14C);
    Put16(file, 0x46, 1);
    Put16(file, 0x54, 224);
    const size_t optional = 0x58;
    Put16(file, optional, 0x10B);
    // In a PE32 optional header the data directories start at offset 96. The resource entry is the
    // third one, at +16, holding address and size.
    Put32(file, optional + 96 + 16, kRva);
    Put32(file, optional + 96 + 20, static_cast<uint32_t>(rsrc.size()));
    // The section header comes right after the optional header: name, virtual size at +8, address
    // at +12, raw size at +16 and file offset at +20.
    const size_t section = optional + 224;
    file.resize(section + 40, '\0');
    file.replace(section, 5, ".rsrc");
    Put32(file, section + 8, static_cast<uint32_t>(rsrc.size()));
    Put32(file, section + 12, kRva);
    Put32(file, section + 16, static_cast<uint32_t>(rsrc.size()));
    Put32(file, section + 20, kRaw);
    file.resize(kRaw, '\0');
    return file + rsrc;
}

// A 2×2 icon bitmap: `rows` top row first, each pixel 0xAARRGGBB; 32 bits, or 1 bit with the
// palette black/white (any non-black pixel is white) and the mask from alpha 0.
std::string IconBitmap(const std::vector<std::vector<uint32_t>>& rows, int bits) {
    const size_t h = rows.size();
    const size_t w = rows[0].size();
    std::string b;
    Put32(b, 0, 40);
    Put32(b, 4, static_cast<uint32_t>(w));
    // Icon bitmaps state double the height, to cover the colour rows and the AND mask.
    Put32(b, 8, static_cast<uint32_t>(h * 2));
    Put16(b, 12, 1);
    Put16(b, 14, bits);
    if (bits == 1) {
        Put32(b, 40, 0x000000);
        Put32(b, 44, 0xFFFFFF);
    }
    // Rows are padded to 4 bytes. With width 2, 32 bits gives a stride of (64+31)/32×4 = 8, and 1
    // bit gives (2+31)/32×4 = 4.
    const size_t stride = ((w * static_cast<size_t>(bits) + 31) / 32) * 4;
    // The 1-bit pixels start after the 40-byte header and the two 4-byte palette entries.
    const size_t pixels = bits == 1 ? 48 : 40;
    const size_t mask = pixels + stride * h;
    b.resize(mask + 4 * h, '\0');
    for (size_t y = 0; y < h; ++y) {
        // Bitmap rows are stored bottom-up, so the top row y = 0 goes last.
        const size_t row = pixels + stride * (h - 1 - y);
        const size_t maskRow = mask + 4 * (h - 1 - y);
        for (size_t x = 0; x < w; ++x) {
            const uint32_t p = rows[y][x];
            if (bits == 32) {
                Put32(b, row + x * 4, p);
            } else if ((p & 0xFFFFFF) != 0) {
                b[row] = static_cast<char>(b[row] | (0x80 >> x));
            }
            // A set mask bit marks the pixel as transparent.
            if ((p >> 24) == 0) b[maskRow] = static_cast<char>(b[maskRow] | (0x80 >> x));
        }
    }
    return b;
}

// Repacks the extracted RGBA bytes as 0xAARRGGBB, so they compare directly with the pixels given
// to `IconBitmap`.
std::vector<uint32_t> Pixels(const SExeIcon& icon) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
        out.push_back(static_cast<uint32_t>(icon.rgba[i + 3]) << 24 | icon.rgba[i] << 16 | icon.rgba[i + 1] << 8 |
                      icon.rgba[i + 2]);
    }
    return out;
}

// Only the eight-byte PNG signature is real. The extractor is expected to hand these bytes back
// unchanged in `png`.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";

TEST(GameTileExeIcon, ChoosesTheImageNearestTheWantedSize) {
    const std::string bitmap = IconBitmap({{0xFF0000FF, 0xFF00FF00}, {0xFFFF0000, 0x00000000}}, 32);
    struct Case {
        std::vector<SIconImage> images;
        bool png;
        const char* what;
    };
    // A width of 0 stands for 256, 208 away from 48, while 16 is only 32 away. So the 16 bitmap
    // wins, and `png` stays empty.
    const std::vector<Case> cases = {
        {{{16, 32, 1, bitmap}, {48, 32, 2, kPng}, {32, 32, 3, bitmap}}, true, "exact size"},
        {{{48, 8, 1, bitmap}, {48, 32, 2, kPng}}, true, "more colours at the same size"},
        {{{0, 32, 7, kPng}, {16, 32, 8, bitmap}}, false, "16 is nearer 48 than 256"},
    };
    for (const Case& c : cases) {
        SExeIcon icon;
        ASSERT_TRUE(ExtractExeIcon(BuildProgram(c.images), 48, &icon)) << c.what;
        EXPECT_EQ(!icon.png.empty(), c.png) << c.what;
        if (c.png) {
            EXPECT_EQ(std::string(icon.png.begin(), icon.png.end()), kPng) << c.what;
        }
    }
}

TEST(GameTileExeIcon, BitmapsComeOutTopRowFirstWithTheirTransparency) {
    struct Case {
        int bits;
        std::vector<std::vector<uint32_t>> rows;
        std::vector<uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {32, {{0xFF0000FF, 0x8000FF00}, {0xFFFF0000, 0x00000000}}, {0xFF0000FF, 0x8000FF00, 0xFFFF0000, 0x00000000}},
        // No alpha channel: the mask decides, the palette gives the colours.
        {1, {{0xFFFFFFFF, 0x00000000}, {0xFF000000, 0xFFFFFFFF}}, {0xFFFFFFFF, 0x00000000, 0xFF000000, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        SExeIcon icon;
        ASSERT_TRUE(ExtractExeIcon(BuildProgram({{2, c.bits, 5, IconBitmap(c.rows, c.bits)}}), 48, &icon)) << c.bits;
        EXPECT_EQ(icon.width, 2);
        EXPECT_EQ(icon.height, 2);
        EXPECT_TRUE(icon.png.empty());
        EXPECT_EQ(Pixels(icon), c.expected) << c.bits;
    }
}

TEST(GameTileExeIcon, RefusesWhatIsNoProgramWithAnIcon) {
    const std::string program = BuildProgram({{48, 32, 2, kPng}});
    std::string notMz = program;
    notMz[0] = 'X';
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"", "empty"},
        {"MZ", "only the signature"},
        {notMz, "no MZ"},
        {program.substr(0, program.size() / 2), "cut short"},
        {BuildProgram({{48, 32, 2, kPng}}, false), "no icon group"},
        {BuildProgram({{48, 32, 2, IconBitmap({{0xFF0000FF}}, 32).substr(0, 20)}}), "bitmap cut short"},
    };
    for (const auto& [bytes, what] : cases) {
        SExeIcon icon;
        EXPECT_FALSE(ExtractExeIcon(bytes, 48, &icon)) << what;
    }
}

// A grid that ignores every call; this test only paints the tile.
class CNoGrid : public ITileHost {
public:
    void OnDragItem(int, int) override {}
    void EndDrag() override {}
    void SetDraggedTile(CGameInfo*) override {}
    void DeleteGame(uint32_t) override {}
};

TEST(GameTileExeIcon, TileShowsTheProgramsIconOnTheBackdrop) {
    // Creating the window needs a display; without one the test is skipped rather than failed.
    if (!UiInit()) GTEST_SKIP() << "no display";
    ldtest::CTempDir dir;
    const std::string exe = dir / "Game.Exe";
    ldtest::WriteFile(exe,
                      BuildProgram({{2, 32, 1, IconBitmap({{0xFF00FF00, 0xFF00FF00}, {0xFF00FF00, 0xFF00FF00}}, 32)}}));
    CWindow owner;
    ASSERT_TRUE(owner.CreateTopLevel("图标", MakeRect(100, 100, 240, 220)));
    CNoGrid grid;
    test::CFakeGamesCore core;
    CGameInfo tile(grid, core, STileWindowOps{});
    // The picture path names a program, so the tile shows the program's icon instead of an image.
    ASSERT_TRUE(tile.Create(owner, MakeRect(0, 0, 228, 213), 16777216, "游戏", exe));
    EXPECT_TRUE(tile.Picture()->IsProgram());
    EXPECT_TRUE(tile.Picture()->HasIcon());
    test::CTestCanvas canvas(228, 213);
    tile.PaintTo(canvas.Dc());
    // The green icon, stretched to 48×48 at (64, 41) of the picture.
    const COLORREF centre = canvas.At(26 + 64 + 24, 44 + 41 + 24);
    EXPECT_GT(GetGValue(centre), 200);
    EXPECT_LT(GetRValue(centre), 60);
    // Outside the icon the backdrop shows, not the icon's green.
    const COLORREF beside = canvas.At(26 + 20, 44 + 65);
    EXPECT_FALSE(GetGValue(beside) > 200 && GetRValue(beside) < 60);
}

} // namespace
} // namespace ld
