/*
 * Builds the download list as a widget tree: a CDownListPanel root that holds a hidden scroll bar
 * and one CDownInfo row per task, with m_rows mirroring those rows in list order. Refresh
 * reconciles the rows with the source's task states and ids, and Layout then sizes the scroll bar
 * and places the rows at its position. Row clicks arrive through OnRowCommand, are posted to the
 * list's own window and come back through OnAppMessage into ExecuteRowCommand. The logo notices
 * registered in Create also arrive through OnAppMessage.
 */
#include "ui/games/DownList.h"

#include <algorithm>
#include <set>

#include "ui/skin/SkinMessageBox.h"

namespace ld {

namespace {

// The list's root: the background (a colour, optionally a tiled image) under the rows, and the
// wheel for the scroll bar wherever the pointer is.
class CDownListPanel : public zWidget {
public:
    void SetScrollBar(zScrollBar* bar) { m_bar = bar; }
    void SetImage(std::shared_ptr<const CSkinImage> image) {
        m_image = std::move(image);
        Invalidate();
    }

    void Paint(CDC& dc) override {
        dc.FillRect({0, 0, Width(), Height()}, CMyDownList::kBackground);
        if (m_image && m_image->Width() > 0 && m_image->Height() > 0) {
            const CRect clip = dc.ClipBox();
            // Tiles start on multiples of the image size so they line up across partial repaints:
            // a clip.left of 250 with a 100-wide image starts at 200. The max with 0 keeps tiling
            // from starting before the panel's origin.
            const int x0 = clip.left - clip.left % m_image->Width();
            const int y0 = clip.top - clip.top % m_image->Height();
            for (int y = std::max(y0, 0); y < clip.bottom; y += m_image->Height()) {
                for (int x = std::max(x0, 0); x < clip.right; x += m_image->Width())
                    m_image->Draw(dc.Cr(), x, y);
            }
        }
        // Rows that lie outside the area being painted are skipped: a list of a hundred tasks
        // repaints only what shows.
        const CRect clip = dc.ClipBox();
        for (const auto& child : Children()) {
            const CRect& r = child->Rect();
            if (!child->IsVisible() || r.bottom <= clip.top || r.top >= clip.bottom) continue;
            // Each child paints in its own coordinates, clipped to its rectangle, and Save and
            // Restore keep one row's translation and clip from reaching the next row.
            dc.Save();
            dc.Translate(r.left, r.top);
            dc.IntersectClip({0, 0, r.Width(), r.Height()});
            child->Paint(dc);
            dc.Restore();
        }
    }

    void OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_MOUSEWHEEL) {
            // The wheel is dropped while the bar is hidden, so a list that fits never scrolls, and
            // the wheel never reaches the rows.
            if (m_bar && m_bar->IsVisible()) m_bar->OnMessage(message, wParam, lParam);
            return;
        }
        RouteToChildren(message, wParam, lParam);
    }

private:
    zScrollBar* m_bar = nullptr;
    std::shared_ptr<const CSkinImage> m_image;
};

// Shows the skinned box modally over the top-level window with two buttons; only IDOK counts as
// yes, and any other result declines.
bool AskWithSkinBox(CWindow& owner, const std::string& question) {
    CSkinMsgBox box(owner.TopLevel());
    box.SetText(question);
    box.SetTwoButtons(true);
    return box.DoModal() == IDOK;
}

// The source of a list that has none yet: no tasks.
class CNoTasksSource final : public IDownListSource {
public:
    void GetTaskStates(std::map<uint32_t, int>& states) override { states.clear(); }
    void GetTaskIds(std::vector<uint32_t>& ids) override { ids.clear(); }
    int GetTaskType(uint32_t) override { return 0; }
    bool GetTaskInfo(uint32_t, TaskInfo*) override { return false; }
    void GetTaskError(uint32_t, int* errorKind, int* installerResult) override {
        if (errorKind) *errorKind = 0;
        if (installerResult) *installerResult = 0;
    }
    bool ToggleTask(uint32_t) override { return false; }
    bool MarkForInstall(uint32_t) override { return false; }
    bool RemoveTaskAndFiles(uint32_t) override { return false; }
};

} // namespace

CMyDownList::CMyDownList(std::shared_ptr<IDownListSource> source, CHooks hooks)
    : m_source(source ? std::move(source) : std::make_shared<CNoTasksSource>()), m_hooks(std::move(hooks)) {
    if (!m_hooks.confirm) m_hooks.confirm = AskWithSkinBox;
    if (!m_hooks.findLogo) m_hooks.findLogo = [](uint32_t) { return std::string(); };
    SetFillColour(kBackground);
    auto panel = std::make_unique<CDownListPanel>();
    auto bar = std::make_unique<zScrollBar>();
    bar->SetBackColour(kBackground);
    bar->SetCallback(this);
    bar->SetVisible(false);
    // The bar is the root's first child, added before any row, and it stays hidden until Layout
    // finds the content taller than the view.
    m_scrollBar = panel->Add(std::move(bar));
    panel->SetScrollBar(m_scrollBar);
    m_panel = SetRoot(std::move(panel));
}

void CMyDownList::SetSource(std::shared_ptr<IDownListSource> source) {
    // A null source is ignored and the current one stays, which is at least the empty source from
    // the constructor.
    if (source) m_source = std::move(source);
}

void CMyDownList::SetFindLogo(std::function<std::string(uint32_t id)> findLogo) {
    if (findLogo) m_hooks.findLogo = std::move(findLogo);
}

CMyDownList::~CMyDownList() {
    // Unregisters the logo receiver only if Create registered one, and does so before the window
    // is destroyed.
    if (m_logoTarget) SetMessageTarget(EAppWindow::kDownloadList, nullptr);
    Destroy();
}

bool CMyDownList::Create(CWindow& parent, const CRect& rect) {
    if (!CreateChild(parent, rect)) return false;
    SetTitle("MyDownList");
    SetCursor(ECursor::kArrow);
    m_panel->SetRect(GetClientRect());
    Layout();
    // The receiver is bound to the window's handle, so it can only be made once CreateChild has
    // succeeded.
    m_logoTarget = std::make_unique<CWindowMessageTarget>(Handle());
    SetMessageTarget(EAppWindow::kDownloadList, m_logoTarget.get());
    return true;
}

CDownInfo* CMyDownList::RowAt(int index) const {
    return index >= 0 && index < RowCount() ? m_rows[index] : nullptr;
}

CDownInfo* CMyDownList::FindRow(uint32_t taskId) const {
    for (CDownInfo* row : m_rows) {
        if (row->TaskId() == taskId) return row;
    }
    return nullptr;
}

void CMyDownList::RemoveRow(size_t index) {
    CDownInfo* row = m_rows[index];
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(index));
    // The row's capture (a pressed button) must not outlive it.
    if (zWidget* capture = m_panel->CaptureWidget(); capture && (capture == row || capture->Parent() == row)) {
        m_panel->SetCaptureWidget(nullptr);
    }
    m_panel->DetachChild(row);
}

void CMyDownList::AddRow(uint32_t taskId) {
    CDownInfo* row = m_panel->Add(std::make_unique<CDownInfo>(taskId, this));
    m_rows.push_back(row);
    // An empty path leaves the default picture; the file can be set later through SetRowLogo.
    const std::string logo = m_hooks.findLogo(taskId);
    if (!logo.empty()) row->SetLogo(CDownLogoCache::Shared().Get(logo));
}

void CMyDownList::Refresh() {
    std::map<uint32_t, int> states;
    m_source->GetTaskStates(states);
    // Walks backwards so that erasing index i never shifts a row still to be visited; a row whose
    // task has no state is dropped.
    for (size_t i = m_rows.size(); i-- > 0;) {
        if (!states.contains(m_rows[i]->TaskId())) RemoveRow(i);
    }
    std::vector<uint32_t> ids;
    m_source->GetTaskIds(ids);
    for (uint32_t id : ids) {
        // Existing rows and web-game tasks are skipped, and new rows are appended in the order of
        // the source's ids.
        if (FindRow(id) || m_source->GetTaskType(id) == kWebGameType) continue;
        // A task that went away between the two reads gets its row on the next refresh, if ever.
        if (!states.contains(id)) continue;
        AddRow(id);
    }
    m_states = std::move(states);
    // Every row, old or new, re-reads its task; Update leaves a row as it is when its task has
    // vanished since the state read.
    for (CDownInfo* row : m_rows)
        row->Update(*m_source);
    Layout();
}

void CMyDownList::Layout() {
    const int w = m_panel->Width(), h = m_panel->Height(), count = RowCount();
    const int content = DownContentHeight(count);
    // The bar shows only when the rows are taller than the view. For example, a content height of
    // 600 in a view 400 high gives a scroll range up to 200.
    const bool needBar = content > h;
    m_scrollBar->SetRect({w - kDownScrollWidth, 0, w, h});
    m_scrollBar->OnLayout();
    m_scrollBar->SetContentHeight(content);
    m_scrollBar->SetVisible(needBar);
    // The range first: rows removed from the end never leave the rest scrolled past the bottom.
    m_scrollBar->SetRange(needBar ? m_scrollBar->GetPos() : 0, needBar ? content - h : 0);
    const int position = m_scrollBar->GetPos();
    const int right = DownRowRight(w, h, count);
    for (int i = 0; i < count; ++i) {
        // Rows stack from the margin and are shifted up by the scroll position: at position 50,
        // row 0 starts at kDownRowMargin - 50, and row i starts i row heights lower.
        const int top = kDownRowMargin + i * kDownRowHeight - position;
        m_rows[i]->SetRect({kDownRowMargin, top, right, top + kDownRowHeight});
        m_rows[i]->OnLayout();
    }
    m_panel->InvalidateHost();
}

void CMyDownList::OnScroll(int, int) {
    Layout();
}

void CMyDownList::OnRowCommand(uint32_t taskId, uint32_t command) {
    // Without a window, or when posting fails, the command runs at once, inside the click.
    if (IsCreated() && PostMessage(Handle(), kMsgRowCommand, taskId, command)) return;
    ExecuteRowCommand(taskId, command);
}

void CMyDownList::ExecuteRowCommand(uint32_t taskId, uint32_t command) {
    CDownInfo* row = FindRow(taskId);
    // Commands for a vanished row, or for a row whose buttons are disabled, are ignored, including
    // those that arrive from the queue.
    if (!row || !row->ButtonsEnabled()) return;
    if (command == kDownCmdDelete) {
        // The row may be gone once the question is answered (a refresh runs meanwhile); only the
        // id is used after it.
        if (!m_hooks.confirm(*this, kDeleteQuestion)) return;
        // The refresh runs whatever RemoveTaskAndFiles returns, so the list then shows whatever
        // the source reports.
        m_source->RemoveTaskAndFiles(taskId);
        Refresh();
        return;
    }
    // TakeAction lets one action through per refresh, because Apply clears the flag on each
    // Update; commands other than delete and action are ignored.
    if (command != kDownCmdAction || !row->TakeAction()) return;
    // The action button's image row chooses the operation: the install row marks the task for
    // installation, and any other row toggles the task.
    if (row->ActionButton()->RowIndex() == kActionInstall) {
        m_source->MarkForInstall(taskId);
    } else {
        m_source->ToggleTask(taskId);
    }
}

void CMyDownList::SetBackgroundImage(std::shared_ptr<const CSkinImage> image) {
    // m_panel is the CDownListPanel made in the constructor, and that is what makes this cast
    // hold.
    static_cast<CDownListPanel*>(m_panel)->SetImage(std::move(image));
}

void CMyDownList::SetRowLogo(uint32_t taskId, const std::string& path) {
    CDownInfo* row = FindRow(taskId);
    if (!row) return;
    if (path.empty()) {
        row->SetLogo(nullptr);
        return;
    }
    // The file has just been written (or rewritten): read it again.
    CDownLogoCache::Shared().Forget(path);
    row->SetLogo(CDownLogoCache::Shared().Get(path));
}

void CMyDownList::SetViewSize(int width, int height) {
    // A created list is resized through its window; a list without a window sizes its root
    // directly and lays it out.
    if (IsCreated()) {
        SetSize(width, height);
        return;
    }
    m_panel->SetRect({0, 0, width, height});
    Layout();
}

void CMyDownList::PaintTo(CDC& dc) {
    dc.Save();
    // Clips to the root's rectangle and restores the state afterwards, so the caller's dc is left
    // unchanged.
    dc.IntersectClip(m_panel->Rect());
    m_panel->Paint(dc);
    dc.Restore();
}

LRESULT CMyDownList::OnAppMessage(const CAppMessage& message) {
    if (message.message == kMsgLogoArrived) {
        // A logo notice carries the task id in wParam and the file path in its text.
        SetRowLogo(static_cast<uint32_t>(message.wParam), message.text);
        return 0;
    }
    if (message.message == kMsgRowCommand) {
        // Runs here, after the click handling has returned, so a refresh may destroy the clicked
        // row.
        ExecuteRowCommand(static_cast<uint32_t>(message.wParam), static_cast<uint32_t>(message.lParam));
        return 0;
    }
    return CZWidgetWindow::OnAppMessage(message);
}

} // namespace ld
