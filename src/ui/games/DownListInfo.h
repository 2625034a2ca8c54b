// CDownInfo: one row of the download list. It holds the values its task had at the last refresh
// (it never asks the engine for anything between refreshes), paints them, and hands the clicks of
// its two buttons to its owner by task id. CDownLogoCache keeps the decoded logos, so that a
// refresh or a repaint never decodes a file.
//
// Thread: the UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tasks/TaskListSnapshot.h"
#include "ui/games/DownListRow.h"
#include "ui/skin/SkinImage.h"
#include "ui/skin/ZWidgets.h"

namespace ld {

class IDownListSource;

// Logos decoded once per file and already scaled to the row's logo frame.
class CDownLogoCache {
public:
    static constexpr size_t kMaxEntries = 256;

    // The logo of `path`, decoded on the first request; null when the file does not decode (a
    // failure is not remembered: the file may be complete on the next request).
    std::shared_ptr<const CSkinImage> Get(const std::string& path);
    // Drops the decoded copy, so that the next Get reads the file again (it has been rewritten).
    void Forget(const std::string& path);
    size_t Size() const { return m_images.size(); }
    int Decodes() const { return m_decodes; }

    // The process-wide cache of the list's rows.
    static CDownLogoCache& Shared();

private:
    std::map<std::string, std::shared_ptr<const CSkinImage>> m_images;
    int m_decodes = 0;
};

// What a row tells its owner.
class IDownRowOwner {
public:
    virtual ~IDownRowOwner() = default;
    // A click on the row's delete (kDownCmdDelete) or action (kDownCmdAction) button that the row
    // accepted. The owner may destroy the row in its handler.
    virtual void OnRowCommand(uint32_t taskId, uint32_t command) = 0;
};

class CDownInfo : public zWidget, public IButtonCallback {
public:
    static constexpr int kActionX = 91; // from the right edge
    static constexpr int kActionY = 40;
    static constexpr int kDeleteX = 22;
    static constexpr int kDeleteY = 8;
    static constexpr int kProgressLeft = 447; // from the right edge
    static constexpr int kProgressRight = 131;
    static constexpr int kProgressY = 62;
    static constexpr int kProgressHeight = 19;
    static constexpr COLORREF kSeparator = RGB(108, 108, 108);
    static constexpr COLORREF kText = RGB(255, 255, 255);

    CDownInfo(uint32_t taskId, IDownRowOwner* owner);

    // Reads the task (info, and the step or error kind for statuses 0 and 4) and takes its
    // values, status text and button states; leaves the row as it is when the task is gone.
    // Also re-arms the action button. Returns whether the task was found.
    bool Update(IDownListSource& source);
    // Takes the values directly (the caller has read them).
    void Apply(const TaskInfo& info, int errorKind, int installerResult);
    // Null selects the default picture.
    void SetLogo(std::shared_ptr<const CSkinImage> logo);

    uint32_t TaskId() const { return m_taskId; }
    const std::string& Name() const { return m_name; }
    const std::string& StatusText() const { return m_statusText; }
    int TaskStatus() const { return m_info.status; }
    const TaskInfo& Values() const { return m_info; }
    bool ShowsSpeed() const { return m_showSpeed; }
    bool ButtonsEnabled() const { return m_buttonsEnabled; }
    bool ActionTaken() const { return m_actionTaken; }
    // Claims the action for this refresh: true the first time after a refresh, false after.
    bool TakeAction() { return !std::exchange(m_actionTaken, true); }
    bool HasLogo() const { return m_logo != nullptr; }
    std::vector<std::string> Lines() const { return DownRowLines(m_info); }
    zImgButton* ActionButton() const { return m_action; }
    zImgButton* DeleteButton() const { return m_delete; }
    zProgress* Progress() const { return m_progress; }

    void OnLayout() override;
    void Paint(CDC& dc) override;
    void OnButton(uint32_t id) override;

    // The row's fonts: 12 pixels for the name and lines, 22 for the speed.
    static const CFont& SmallFont();
    static const CFont& LargeFont();

private:
    uint32_t m_taskId;
    IDownRowOwner* m_owner;
    std::string m_name;
    std::string m_statusText;
    TaskInfo m_info;
    bool m_showSpeed = false;
    bool m_buttonsEnabled = true;
    bool m_actionTaken = false; // the action was accepted since the last refresh
    std::shared_ptr<const CSkinImage> m_logo;
    zImgButton* m_action = nullptr;  // child
    zImgButton* m_delete = nullptr;  // child
    zProgress* m_progress = nullptr; // child
};

} // namespace ld
