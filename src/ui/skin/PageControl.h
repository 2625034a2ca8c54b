// CPageControl and CTabSheet: a container that shows one of several sheets. Each sheet is a
// CWinControl child window covering the page control's client area inside its borders; only the
// active sheet is visible. Tabs that pick the sheet are the owner's business (usually image
// buttons that call SetActivePage).
//
// Thread: the UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "ui/skin/WinControl.h"

namespace ld {

class CPageControl;

class CTabSheet : public CWinControl {
public:
    explicit CTabSheet(CPageControl* pageControl) : m_pageControl(pageControl) {}
    ~CTabSheet() override;
    const char* ClassName() const override { return "TabSheet"; }
    CPageControl* PageControl() const { return m_pageControl; }

    // A sheet that gets the keyboard focus hands it to its first child window.
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    CPageControl* m_pageControl;
};

class CPageControl : public CWinControl {
public:
    CPageControl() = default;
    // Destroys the sheets (and their windows) before the page control's own window.
    ~CPageControl() override;
    const char* ClassName() const override { return "PageControl"; }

    // A new hidden sheet over the client area inside the borders, appended to the sheets and
    // owned by the page control. Null when its window cannot be created.
    CTabSheet* AddSheet();
    // Shows the sheet at `index` and hides the active one; an index out of range only hides.
    void SetActivePage(int index);
    int ActivePage() const { return m_active; }
    int SheetCount() const { return static_cast<int>(m_sheets.size()); }
    CTabSheet* Sheet(int index) const;

protected:
    // Moves every sheet to the new area inside the borders.
    void OnResize(int type, int cx, int cy) override;

private:
    bool IsValidIndex(int index) const { return index >= 0 && index < SheetCount(); }

    std::vector<std::unique_ptr<CTabSheet>> m_sheets; // in creation order
    int m_active = -1;
};

} // namespace ld
