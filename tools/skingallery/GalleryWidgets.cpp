// The z-widget section of the gallery: a widget host window holding image buttons and text
// buttons in their states, progress bars at several values and a list scrolled part-way.
#include <cstdio>

#include "GalleryWindow.h"
#include "ui/skin/ZListView.h"

namespace ld::gallery {

namespace {

constexpr CRect kPanelRect{400, 84, 720, 424};
constexpr int kListItems = 12;
constexpr int kListItemHeight = 24;
constexpr int kListScrolled = 70;

// A list row: its number and a name, highlighted when selected.
class CGalleryRow : public zListItem {
public:
    // %02d pads the number to two digits, "01" to "12"; snprintf truncates anything longer to fit
    // the 64-byte buffer.
    explicit CGalleryRow(int index) : m_index(index) {
        char text[64];
        std::snprintf(text, sizeof(text), "列表项 %02d    单机游戏 %d", index + 1, index + 1);
        m_text = text;
    }

    void Paint(CDC& dc) override {
        const CRect area{0, 0, Width(), Height()};
        const bool hot = IsSelected() || IsHovered();
        // Selection is tested first, so the lighter hover fill shows only on a hovered row that is
        // not selected.
        dc.FillRect(area, IsSelected() ? RGB(14, 72, 110) : (hot ? RGB(30, 44, 58) : RGB(27, 36, 46)));
        dc.DrawText(m_text, area.Inflate(-8, 0), DefaultUiFont(), IsSelected() ? RGB(255, 255, 255) : kTextColour,
                    DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }

private:
    int m_index;
    std::string m_text;
};

// The list reports every scroll, so tests see the wheel reach it.
class CGalleryList : public zListView {
public:
    void OnScroll(int position, int maximum) override {
        // The base class scrolls first; the report comes after.
        zListView::OnScroll(position, maximum);
        Report("list " + std::to_string(position));
    }
};

// Reports the z-buttons' clicks like every other button of the gallery.
class CButtonReporter : public IButtonCallback {
public:
    void OnButton(uint32_t id) override { Report("click " + std::to_string(id)); }
};

// One instance serves every z-button; with static storage it outlives the buttons that keep its
// address.
CButtonReporter g_reporter;

void AddImageButtons(zWidget& root) {
    // The download action strip: two columns (normal, hover), three rows (pause, resume, install).
    struct SLook {
        int row;
        bool hovered;
    };
    static constexpr SLook kLooks[] = {{0, false}, {0, true}, {1, false}, {2, true}};
    for (int i = 0; i < 4; ++i) {
        auto button = std::make_unique<zImgButton>();
        std::unique_ptr<CSkinDib> image = LoadSkinDib(188, true);
        // The sheet holds 2 columns by 3 rows of faces. The face size is read before the image
        // moves into the button, and falls back to 76×26 when no image comes back.
        const int width = image ? image->Width() / 2 : 76;
        const int height = image ? image->Height() / 3 : 26;
        button->SetImage(std::move(image), 2, 3);
        // Faces sit 2 pixels apart: with 76-pixel faces, x is 8, 86, 164 and 242.
        button->SetRect(MakeRect(8 + i * (width + 2), 8, width, height));
        button->SetRowIndex(kLooks[i].row);
        button->SetId(1400 + i);
        button->SetCallback(&g_reporter);
        button->SetState(kLooks[i].hovered, false);
        root.AddChild(std::move(button));
    }
}

void AddTextButtons(zWidget& root) {
    struct SText {
        const char* text;
        uint32_t flags;
        bool hovered;
        bool pressed;
        bool checked;
    };
    static constexpr SText kRowOne[] = {
        {"普通文字", 0, false, false, false},
        {"悬停显示边框", zTextButton::kFrameOnHover, true, false, false},
        {"勾选", zTextButton::kCheckMark | zTextButton::kToggle, false, false, true},
        {"未勾选", zTextButton::kCheckMark | zTextButton::kToggle, false, false, false},
    };
    static constexpr SText kRowTwo[] = {
        {"正常", zTextButton::kSkinnedFace, false, false, false},
        {"悬停", zTextButton::kSkinnedFace, true, false, false},
        {"按下", zTextButton::kSkinnedFace, true, true, false},
    };
    // Captured by reference, so the ids keep counting across both rows: 1500 to 1503, then 1504 to
    // 1506.
    uint32_t id = 1500;
    auto addRow = [&](const SText* texts, int count, int top) {
        int left = 8;
        for (int i = 0; i < count; ++i) {
            auto button = std::make_unique<zTextButton>();
            button->Create(top, &g_reporter, texts[i].text, left, texts[i].flags, id++);
            button->SetChecked(texts[i].checked);
            button->SetState(texts[i].hovered, texts[i].pressed);
            // The next button starts 10 pixels past this one's right edge, whatever width Create
            // gave it.
            left = button->Rect().right + 10;
            root.AddChild(std::move(button));
        }
    };
    addRow(kRowOne, 4, 44);
    addRow(kRowTwo, 3, 74);
}

void AddProgressBars(zWidget& root) {
    static constexpr int kValues[] = {0, 35, 70, 100};
    for (int i = 0; i < 4; ++i) {
        auto bar = std::make_unique<zProgress>();
        // The bars sit 24 pixels apart from y 112, with ids 1600 to 1603; with a range of 0 to
        // 100, each value reads as a percentage.
        bar->Create(MakeRect(8, 112 + i * 24, 304, 19), 1600 + i);
        bar->SetRange(0, 100);
        bar->SetPos(kValues[i]);
        root.AddChild(std::move(bar));
    }
}

void AddList(zWidget& root) {
    auto list = std::make_unique<CGalleryList>();
    list->SetRect(MakeRect(8, 212, 304, 120));
    list->SetItemHeight(kListItemHeight);
    list->SetBackground(RGB(12, 18, 24));
    // Add takes ownership and returns the list; list itself is empty after the move, so later
    // calls go through added.
    CGalleryList* added = root.Add(std::move(list));
    for (int i = 0; i < kListItems; ++i)
        added->AddItem(std::make_unique<CGalleryRow>(i));
    added->Select(3);
    // Scrolled part-way, so the bar's thumb sits between its arrows.
    added->ScrollBar()->SetRange(kListScrolled, added->ContentHeight() - added->Height());
    // Layout runs after the rows, the selection and the scroll state are all set.
    added->Layout();
}

} // namespace

void CGalleryWindow::CreateWidgets() {
    m_widgets = std::make_unique<CZWidgetWindow>();
    // Without the host window, the section stays empty.
    if (!m_widgets->CreateChild(*this, kPanelRect)) return;
    m_widgets->SetFillColour(kPanelColour);
    auto root = std::make_unique<zWidget>();
    // SetRoot takes ownership and returns the root, which each adder fills in turn.
    zWidget* added = m_widgets->SetRoot(std::move(root));
    AddImageButtons(*added);
    AddTextButtons(*added);
    AddProgressBars(*added);
    AddList(*added);
}

} // namespace ld::gallery
