#include "ui/games/GameTile.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "platform/FileUtil.h"
#include "ui/games/ExeIcon.h"
#include "ui/skin/SkinResources.h"

// The tile's own controls (the buttons and the picture) and the images they share; the tile
// itself is in GameTile.cpp.

namespace ld {

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr int kButtonWidth = 40;
constexpr int kButtonHeight = 16;
constexpr int kIconSize = 48;
constexpr int kFirstSkin = kSkinTileHighlight;
constexpr int kSkinCount = kSkinIconBackdrop - kSkinTileHighlight + 1;

// The shared tile images (UI thread only, like the tiles).
std::array<std::unique_ptr<CSkinDib>, kSkinCount>& SharedSkins() {
    static std::array<std::unique_ptr<CSkinDib>, kSkinCount> skins;
    return skins;
}

bool EndsWithExe(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".exe";
}

// The program's own icon from its resources; a program without one readable here gets the
// desktop's icon for programs, so it still shows on the icon backdrop.
std::unique_ptr<CSkinImage> ProgramIcon(const std::string& path) {
    std::string bytes;
    SExeIcon icon;
    if (ReadWholeFile(path, bytes) && ExtractExeIcon(bytes, kIconSize, &icon)) {
        if (!icon.png.empty()) {
            if (auto image = CSkinImage::Decode(icon.png.data(), icon.png.size())) return image;
        } else {
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                         icon.height, icon.width * 4, nullptr, nullptr);
            std::unique_ptr<CSkinImage> image = pixbuf ? CSkinImage::FromPixbuf(pixbuf) : nullptr;
            if (pixbuf) g_object_unref(pixbuf);
            if (image) return image;
        }
    }
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return nullptr;
    for (const char* name : {"application-x-executable", "application-x-ms-dos-executable", "system-run"}) {
        GdkPixbuf* pixbuf = gtk_icon_theme_load_icon(theme, name, kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
        if (!pixbuf) continue;
        std::unique_ptr<CSkinImage> image = CSkinImage::FromPixbuf(pixbuf);
        g_object_unref(pixbuf);
        if (image) return image;
    }
    return nullptr;
}

} // namespace

const CSkinDib* TileSkin(int id) {
    if (id < kFirstSkin || id >= kFirstSkin + kSkinCount) return nullptr;
    std::unique_ptr<CSkinDib>& slot = SharedSkins()[id - kFirstSkin];
    if (!slot) slot = LoadSkinDib(id, true);
    return slot.get();
}

void CGameInfo::LoadSharedResources() {
    for (int i = 0; i < kSkinCount; ++i)
        SharedSkins()[i] = LoadSkinDib(kFirstSkin + i, true);
}

void CGameInfo::ReleaseSharedResources() {
    for (auto& skin : SharedSkins())
        skin.reset();
}

const CFont& CGameInfo::TileFont() {
    static const CFont font("宋体", 12);
    return font;
}

// CGameInfoBtn

bool CGameInfoBtn::Create(CWindow* parent, int x, int y, const std::string& label) {
    m_label = label;
    return CGraphicControl::Create(parent, MakeRect(x, y, kButtonWidth, kButtonHeight));
}

void CGameInfoBtn::SetHighlighted(bool on) {
    if (m_highlighted == on) return;
    m_highlighted = on;
    Invalidate();
}

void CGameInfoBtn::Paint(CDC& dc) {
    const CRect& r = Rect();
    const bool lit = m_highlighted || IsHovered();
    if (const CSkinDib* face = TileSkin(kSkinTileButton)) {
        SkinBlit(dc.Cr(), r.left, r.top, kButtonWidth, kButtonHeight, *face, lit ? kButtonWidth : 0, 0, kButtonWidth,
                 kButtonHeight);
    }
    // One character at a time at fixed places, so both halves sit evenly on the face whatever
    // the font's own spacing.
    const CFont& font = CGameInfo::TileFont();
    const COLORREF colour = lit ? kBlack : kWhite;
    std::vector<std::string> characters;
    for (size_t i = 0; i < m_label.size();) {
        size_t length = 1;
        while (i + length < m_label.size() && (static_cast<unsigned char>(m_label[i + length]) & 0xC0) == 0x80)
            ++length;
        characters.push_back(m_label.substr(i, length));
        i += length;
    }
    for (size_t i = 0; i < characters.size(); ++i) {
        const int x = i + 1 == characters.size() && i > 0 ? r.left + 23 : r.left + 6 + static_cast<int>(i) * 12;
        dc.DrawText(characters[i], {x, r.top, x + 16, r.bottom}, font, colour, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
}

// CGameImg

bool CGameImg::Create(CWindow* parent, int x, int y) {
    return CGraphicControl::Create(parent, MakeRect(x, y, kPictureWidth, kPictureHeight));
}

void CGameImg::SetPicture(const std::string& path) {
    m_image.reset();
    m_icon.reset();
    m_program = false;
    if (!path.empty() && FileExists(path)) {
        if (EndsWithExe(path)) {
            m_program = true;
            m_icon = ProgramIcon(path);
        } else {
            m_image = CSkinImage::LoadFile(path);
        }
    }
    Invalidate();
}

void CGameImg::Paint(CDC& dc) {
    const CRect& r = Rect();
    if (m_image) {
        // A picture of the frame's size (the default picture's 180 x 135) keeps its 2-pixel
        // border out of view; any other logo is fitted to the picture area, so that a small one
        // does not leave a dark band under it.
        if (m_image->Width() >= kPictureWidth + 2 && m_image->Height() >= kPictureHeight + 2) {
            dc.CopySurface(m_image->Surface(), 2, 2, kPictureWidth, kPictureHeight, r.left, r.top);
        } else if (m_image->Width() > 0 && m_image->Height() > 0) {
            m_image->DrawStretched(dc.Cr(), {r.left, r.top, kPictureWidth, kPictureHeight});
        }
    } else if (m_program) {
        if (const CSkinDib* backdrop = TileSkin(kSkinIconBackdrop)) {
            SkinBlit(dc.Cr(), r.left, r.top, kPictureWidth, kPictureHeight, *backdrop, 0, 0, kPictureWidth,
                     kPictureHeight);
        }
        if (m_icon) m_icon->DrawStretched(dc.Cr(), {r.left + 64, r.top + 41, kIconSize, kIconSize});
    } else if (const CSkinDib* fallback = TileSkin(kSkinDefaultPicture)) {
        SkinBlit(dc.Cr(), r.left, r.top, kPictureWidth, kPictureHeight, *fallback, 2, 2, kPictureWidth, kPictureHeight);
    }
    if (const CSkinDib* frame = TileSkin(kSkinPictureFrame)) SkinBlit(dc.Cr(), r.left, r.top, *frame);
}

} // namespace ld
