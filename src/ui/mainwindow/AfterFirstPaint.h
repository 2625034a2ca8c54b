// Runs a piece of the program's start once a window has first been mapped and painted, so that it
// never holds up the window's first appearance: the desktop client starts its engine with it.
//
// After the window's first map the work runs when the loop is next idle, below the redraws (so
// the newly mapped window paints first) and above the window's own work for after its first map
// (CMainForm::FinishStart, which then finds the engine running). A window that is not shown (the
// client started hidden) has it run on the loop's first turn; a window the display has not mapped
// within kLimitMs has it run then.
//
// Thread: the UI thread; the window outlives this object.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace ld {

class CWindow;

class CAfterFirstPaint {
public:
    static constexpr unsigned kLimitMs = 700;

    CAfterFirstPaint(CWindow& window, std::function<void()> work);
    ~CAfterFirstPaint();
    CAfterFirstPaint(const CAfterFirstPaint&) = delete;
    CAfterFirstPaint& operator=(const CAfterFirstPaint&) = delete;

    bool HasRun() const { return m_ran; }

private:
    static gboolean OnMap(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean OnDue(gpointer self);
    void Run();

    std::function<void()> m_work;
    GtkWidget* m_top = nullptr;
    unsigned long m_mapHandler = 0;
    unsigned m_source = 0;
    bool m_ran = false;
};

} // namespace ld
