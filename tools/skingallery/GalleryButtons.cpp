// The button sections of the gallery: image buttons and text buttons in each state, check boxes
// and radio buttons checked, unchecked and disabled.
#include "GalleryWindow.h"
#include "ui/skin/SkinCatalog.h"

namespace ld::gallery {

namespace {

// The creation loops pass the column index as the state, so column c shows state c.
enum EState { kNormal, kHover, kPressed, kDisabled };

// Normal sets nothing and every other state sets exactly one flag, so no button gets two.
void ApplyState(CSkinButton& button, int state) {
    if (state == kHover) button.SetHovered(true);
    if (state == kPressed) button.SetPressed(true);
    if (state == kDisabled) button.Enable(false);
}

} // namespace

void CGalleryWindow::CreateButtons() {
    struct SRow {
        int skinId;
        int frames;
    };
    // Refresh, forward, back, "浏览" and the caption close button (which has no disabled frame).
    static constexpr SRow kRows[] = {{154, 4}, {164, 4}, {171, 4}, {177, 4}, {147, 3}};
    constexpr int kRowHeight = 32;
    for (int r = 0; r < 5; ++r) {
        const SkinArtEntry* art = FindSkinArt(kRows[r].skinId);
        // The art holds its frames side by side, so a 112-pixel strip of 4 frames gives 28-pixel
        // frames; without art, 28×28 is assumed.
        const int frameWidth = art ? art->width / kRows[r].frames : 28;
        const int frameHeight = art ? art->height : 28;
        for (int c = 0; c < 4; ++c) {
            auto button = std::make_unique<CImgButton>();
            // Centres the frame in a 56-pixel cell of each 66-pixel column and in 30 of the row's
            // 32 pixels: a 28-wide frame in column 2 sits at x = 90 + 132 + 14 = 236.
            const int x = 90 + c * 66 + (56 - frameWidth) / 2;
            const int y = 100 + r * kRowHeight + (kRowHeight - 2 - frameHeight) / 2;
            // Ids are 1000 + row×10 + column (row 4, column 3 gives 1043), which OnCommand handles
            // with its plain click report.
            button->CreateImageButton(kRows[r].skinId, *this, x, y, kRows[r].frames, 1000 + r * 10 + c);
            ApplyState(*button, c);
            m_imageButtons.push_back(std::move(button));
        }
    }

    static const char* const kCaptions[] = {"正常", "悬停", "按下", "禁用"};
    for (int c = 0; c < 4; ++c) {
        auto button = std::make_unique<CImgButton>();
        button->CreateTextButton(*this, kCaptions[c], 20 + c * 90, 290, 1100 + c);
        ApplyState(*button, c);
        m_imageButtons.push_back(std::move(button));
    }
}

void CGalleryWindow::CreateChecks() {
    static const char* const kCaptions[] = {"未选中", "选中", "禁用", "禁用选中"};
    constexpr int kWidth = 86;
    for (int c = 0; c < 4; ++c) {
        auto box = std::make_unique<CCheckBox>();
        box->Create(*this, kCaptions[c], MakeRect(20 + c * 90, 358, kWidth, 20), 1200 + c, WS_VISIBLE | WS_TABSTOP,
                    kTextColour);
        box->SetCheck(c % 2 == 1);
        if (c >= 2) box->Enable(false);
        m_checks.push_back(std::move(box));
    }
    for (int c = 0; c < 4; ++c) {
        auto radio = std::make_unique<CRadioButton>();
        radio->Create(*this, kCaptions[c], MakeRect(20 + c * 90, 386, kWidth, 20), 1300 + c);
        // Separate groups let the checked radio in each pair stay checked: columns 0 and 1 are in
        // group 1, the disabled columns 2 and 3 in group 2.
        radio->SetGroup(c < 2 ? 1 : 2);
        radio->SetCheck(c % 2 == 1);
        if (c >= 2) radio->Enable(false);
        m_checks.push_back(std::move(radio));
    }
}

} // namespace ld::gallery
