// The container sections of the gallery: labels, lines and images in a CWinControl, the
// download progress bars, the scroll bar window scrolled part-way, and a page control with tabs.
#include "GalleryWindow.h"
#include "ui/skin/ZWidgets.h"

namespace ld::gallery {

namespace {

constexpr CRect kLabelPanel{740, 84, 1024, 228};
constexpr CRect kProgressPanel{400, 466, 720, 580};
constexpr CRect kScrollPanel{740, 262, 1004, 402};
constexpr CRect kScrollBar{1008, 262, 1024, 402};
constexpr int kScrollContent = 420;
constexpr int kScrollStart = 120;
constexpr int kTabTop = 446;
constexpr CRect kPageRect{740, 468, 1024, 600};

// A dark panel with a thin frame, the look every container of the gallery shares.
std::unique_ptr<CWinControl> MakePanel(CWindow& parent, const CRect& rect) {
    auto panel = std::make_unique<CWinControl>();
    panel->Create(parent, rect);
    panel->SetBackground(kPanelColour);
    panel->SetBorder(kPanelBorder);
    return panel;
}

void AddLabel(CWinControl& panel, const CRect& rect, std::string_view text, int alignment, COLORREF colour) {
    auto* label = new CLabelControl;
    label->Create(&panel, rect, text, alignment, colour);
}

} // namespace

void CGalleryWindow::CreateContainers() {
    // Labels in each alignment, the two-tone line and images at their natural sizes.
    auto labels = MakePanel(*this, kLabelPanel);
    const int w = kLabelPanel.Width();
    AddLabel(*labels, {10, 6, w - 10, 24}, "左对齐的标签", CLabelControl::kAlignLeft, kTextColour);
    AddLabel(*labels, {10, 24, w - 10, 42}, "居中的标签", CLabelControl::kAlignCentre, kTitleColour);
    AddLabel(*labels, {10, 42, w - 10, 60}, "右对齐的标签", CLabelControl::kAlignRight, RGB(255, 200, 80));
    (new CLineControl)->Create(labels.get(), {10, 64, w - 10, 66});
    (new CImageControl)->Create(labels.get(), 10, 72, 190);  // the default avatar, 68x68
    (new CImageControl)->Create(labels.get(), 90, 82, 133);  // the application icon, 48x48
    (new CImageControl)->Create(labels.get(), 150, 95, 346); // the logo of skinned windows
    (new CImageControl)->Create(labels.get(), 186, 92, 301); // a start page status image
    m_panels.push_back(std::move(labels));

    // The download rows' progress bar at several values.
    auto bars = MakePanel(*this, kProgressPanel);
    static constexpr int kPercentages[] = {0, 25, 60, 100};
    for (int i = 0; i < 4; ++i) {
        auto* bar = new CDownProgress;
        bar->Create(bars.get(), MakeRect(10, 10 + i * 25, kProgressPanel.Width() - 20, 19));
        bar->SetPercentage(kPercentages[i]);
    }
    m_panels.push_back(std::move(bars));

    // A view with the scroll bar window beside it; the label follows the position.
    auto view = MakePanel(*this, kScrollPanel);
    AddLabel(*view, {10, 8, kScrollPanel.Width() - 10, 26}, "内容高 420 像素，视图高 140 像素",
             CLabelControl::kAlignLeft, kTextColour);
    AddLabel(*view, {10, 30, kScrollPanel.Width() - 10, 48}, "用滚轮、箭头或拖动滑块滚动", CLabelControl::kAlignLeft,
             kDimColour);
    m_scrollLabel = new CLabelControl;
    m_scrollLabel->Create(view.get(), {10, 52, kScrollPanel.Width() - 10, 70}, "", CLabelControl::kAlignLeft,
                          kTitleColour);
    m_panels.push_back(std::move(view));

    m_scroll = std::make_unique<CScrollControl>();
    m_scroll->Create(*this, kScrollBar);
    m_scroll->SetBackColour(kPanelColour);
    m_scroll->SetContentHeight(kScrollContent);
    m_scroll->ScrollTo(kScrollStart);
    m_scrollLabel->SetText("位置 " + std::to_string(m_scroll->GetPos()) + " / " + std::to_string(m_scroll->Maximum()));
}

void CGalleryWindow::CreatePages() {
    // The settings tabs: two frames each, normal and selected.
    static constexpr int kTabs[] = {153, 159, 326};
    static const char* const kPageTexts[] = {"界面设置：皮肤、字体和窗口", "下载设置：目录、速度和任务数",
                                             "老板键：一键隐藏所有窗口"};
    constexpr int kActive = 1;
    for (int i = 0; i < 3; ++i) {
        auto tab = std::make_unique<CImgButton>();
        tab->CreateImageButton(kTabs[i], *this, kPageRect.left + i * 74, kTabTop, 2, kTabButtonBase + i);
        tab->SetSelected(i == kActive);
        tab->SetHandCursor(true);
        m_imageButtons.push_back(std::move(tab));
    }

    m_pages = std::make_unique<CPageControl>();
    if (!m_pages->Create(*this, kPageRect)) return;
    m_pages->SetBorder(kPanelBorder);
    m_pages->SetBackground(kPanelColour);
    for (int i = 0; i < 3; ++i) {
        CTabSheet* sheet = m_pages->AddSheet();
        if (!sheet) continue;
        sheet->SetBackground(kPanelColour);
        const int width = sheet->GetClientRect().Width();
        AddLabel(*sheet, {10, 10, width - 10, 28}, kPageTexts[i], CLabelControl::kAlignLeft, kTextColour);
        AddLabel(*sheet, {10, 34, width - 10, 52}, "第 " + std::to_string(i + 1) + " 页，共 3 页",
                 CLabelControl::kAlignLeft, kDimColour);
        (new CLineControl)->Create(sheet, {10, 60, width - 10, 62});
    }
    m_pages->SetActivePage(kActive);
}

} // namespace ld::gallery
