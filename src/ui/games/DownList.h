// CMyDownList: the download list page. Every task of the task manager except web games is a row
// (CDownInfo) with its logo, texts, progress bar and two buttons. The list keeps no task state of
// its own: the main window calls Refresh once a second and the list reads everything again.
//
// The row buttons' commands are posted to the list's own window and carried out from the queue,
// so that the delete question's modal loop, and a refresh that destroys the clicked row, never run
// inside the row's own click handling.
//
// Thread: the UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/GameImageLookup.h"
#include "platform/ui/MessageQueue.h"
#include "ui/games/DownListInfo.h"
#include "ui/games/DownListSource.h"
#include "ui/skin/ZWidget.h"
#include "ui/skin/ZWidgets.h"

namespace ld {

class CMyDownList : public CZWidgetWindow, public IScrollBarCallbak, public IDownRowOwner {
public:
    static constexpr COLORREF kBackground = RGB(21, 28, 35);
    // A row's button command, posted to the list itself: wParam task id, lParam command.
    static constexpr uint32_t kMsgRowCommand = WM_USER + 190;
    static constexpr int kWebGameType = 3;
    static constexpr const char* kDeleteQuestion = "您确定要删除下载的任务吗？";

    // What the list asks outside itself; tests replace them.
    struct CHooks {
        // Asks the delete question; true for OK. Default: a skinned box with OK and Cancel.
        std::function<bool(CWindow& owner, const std::string& question)> confirm;
        // The logo file of a game, or empty while it is being fetched (a kMsgLogoArrived follows).
        // Default: no logos (every row shows the default picture).
        std::function<std::string(uint32_t id)> findLogo;
    };

    // `source` null: no tasks until SetSource gives one.
    explicit CMyDownList(std::shared_ptr<IDownListSource> source = nullptr, CHooks hooks = {});
    // For a list made before the engine's side was known (a member of the main window): the task
    // source and the logo lookup, before Create.
    void SetSource(std::shared_ptr<IDownListSource> source);
    void SetFindLogo(std::function<std::string(uint32_t id)> findLogo);
    ~CMyDownList() override;

    // Creates the list as a child window of `parent` and makes it the receiver of the engine's
    // logo notices.
    bool Create(CWindow& parent, const CRect& rect);
    // Reads the tasks again: drops the rows of tasks that are gone, appends rows for new tasks
    // (never for web games), updates every row and lays the list out.
    void Refresh();
    // Carries out a row's command now: the delete question and removal, or the action (pause or
    // resume, install). The action is taken once per row until the next refresh.
    void ExecuteRowCommand(uint32_t taskId, uint32_t command);
    // Tiles `image` behind the rows instead of the plain background colour (null: none).
    void SetBackgroundImage(std::shared_ptr<const CSkinImage> image);
    // Sets the logo of a row from a file (empty: the default picture).
    void SetRowLogo(uint32_t taskId, const std::string& path);

    // For a list that has no window (benchmarks, pixel tests): its size, and a paint into `dc`.
    void SetViewSize(int width, int height);
    void PaintTo(CDC& dc);

    int RowCount() const { return static_cast<int>(m_rows.size()); }
    CDownInfo* RowAt(int index) const;
    CDownInfo* FindRow(uint32_t taskId) const;
    const std::map<uint32_t, int>& States() const { return m_states; }
    zScrollBar* ScrollBar() const { return m_scrollBar; }

    void OnScroll(int position, int maximum) override;
    void OnRowCommand(uint32_t taskId, uint32_t command) override;
    LRESULT OnAppMessage(const CAppMessage& message) override;

private:
    void Layout();
    void RemoveRow(size_t index);
    void AddRow(uint32_t taskId);

    std::shared_ptr<IDownListSource> m_source;
    CHooks m_hooks;
    std::vector<CDownInfo*> m_rows; // children of the root, in list order
    std::map<uint32_t, int> m_states;
    zWidget* m_panel = nullptr;        // the root
    zScrollBar* m_scrollBar = nullptr; // a child of the root, above the rows
    std::unique_ptr<CWindowMessageTarget> m_logoTarget;
};

} // namespace ld
