// The download list over a fake task source: rows that follow the tasks (never a web game), the
// values and buttons a refresh gives them, the progress bar's rules, the layout and the scroll bar
// with the wheel, the action taken once per refresh, the delete question, logo notices and the
// painted pixels; then a real window under Xvfb clicked with xdotool.
#include "ui/games/DownList.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UiTestPump.h"
#include "support/TempDir.h"
#include "ui/games/DownRowProgress.h"

namespace ld {
namespace {

struct CFakeTask {
    uint32_t id = 0;
    int type = 0;
    TaskInfo info;
    int errorKind = 0; // what GetTaskError answers
    int installerResult = 0;
};

class CFakeSource : public IDownListSource {
public:
    CFakeTask& Add(uint32_t id, int type, int status, int64_t total = 1000, int64_t done = 0) {
        CFakeTask task;
        task.id = id;
        task.type = type;
        task.info.name = "游戏" + std::to_string(id);
        task.info.type = type;
        task.info.status = status;
        task.info.total = total;
        task.info.done = done;
        tasks.push_back(task);
        return tasks.back();
    }
    CFakeTask* Find(uint32_t id) {
        auto it = std::find_if(tasks.begin(), tasks.end(), [id](const CFakeTask& t) { return t.id == id; });
        return it == tasks.end() ? nullptr : &*it;
    }
    void Remove(uint32_t id) {
        std::erase_if(tasks, [id](const CFakeTask& t) { return t.id == id; });
    }

    void GetTaskStates(std::map<uint32_t, int>& states) override {
        for (const CFakeTask& t : tasks)
            states[t.id] = t.info.status;
    }
    void GetTaskIds(std::vector<uint32_t>& ids) override {
        for (const CFakeTask& t : tasks)
            ids.push_back(t.id);
    }
    int GetTaskType(uint32_t id) override { return Find(id) ? Find(id)->type : 0; }
    bool GetTaskInfo(uint32_t id, TaskInfo* info) override {
        if (hideInfo || !Find(id)) return false;
        *info = Find(id)->info;
        return true;
    }
    void GetTaskError(uint32_t id, int* errorKind, int* installerResult) override {
        const CFakeTask* t = Find(id);
        *errorKind = t ? t->errorKind : 0;
        *installerResult = t ? t->installerResult : 0;
    }
    bool ToggleTask(uint32_t id) override {
        calls.push_back("toggle " + std::to_string(id));
        return true;
    }
    bool MarkForInstall(uint32_t id) override {
        calls.push_back("install " + std::to_string(id));
        return true;
    }
    bool RemoveTaskAndFiles(uint32_t id) override {
        calls.push_back("remove " + std::to_string(id));
        Remove(id);
        return true;
    }

    std::vector<CFakeTask> tasks;
    std::vector<std::string> calls;
    bool hideInfo = false;
};

// A list without a window, sized like the page, with the questions answered by the test.
struct CListFixture {
    explicit CListFixture(int height = 600) {
        CMyDownList::CHooks hooks;
        hooks.confirm = [this](CWindow&, const std::string& question) {
            questions.push_back(question);
            return answer;
        };
        hooks.findLogo = [this](uint32_t id) {
            auto it = logos.find(id);
            return it == logos.end() ? std::string() : it->second;
        };
        list = std::make_unique<CMyDownList>(source, hooks);
        list->SetViewSize(800, height);
    }
    std::vector<uint32_t> RowIds() const {
        std::vector<uint32_t> ids;
        for (int i = 0; i < list->RowCount(); ++i)
            ids.push_back(list->RowAt(i)->TaskId());
        return ids;
    }

    std::shared_ptr<CFakeSource> source = std::make_shared<CFakeSource>();
    std::vector<std::string> questions;
    bool answer = true;
    std::map<uint32_t, std::string> logos;
    std::unique_ptr<CMyDownList> list;
};

TEST(DownListTest, RowsFollowTheTasksInListOrderWithoutWebGames) {
    CListFixture f;
    f.source->Add(1, 0, 2);
    f.source->Add(2, 3, 2); // a web game
    f.source->Add(3, 2, 1);
    f.list->Refresh();
    EXPECT_EQ(f.RowIds(), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(f.list->States().size(), 3u);

    // A task that went away loses its row; a new one is appended at the end, even when the
    // manager lists it first.
    f.source->Remove(1);
    f.source->tasks.insert(f.source->tasks.begin(), CFakeTask{});
    f.source->tasks.front().id = 9;
    f.source->tasks.front().info.status = 3;
    f.list->Refresh();
    EXPECT_EQ(f.RowIds(), (std::vector<uint32_t>{3, 9}));
    EXPECT_FALSE(f.list->FindRow(2));
}

TEST(DownListTest, RefreshGivesEachRowItsTextsButtonsAndValues) {
    CListFixture f;
    CFakeTask& failed = f.source->Add(4, 0, 4);
    failed.info.errorKind = 1; // the snapshot's kind is not what the row shows:
    failed.errorKind = 8;      // the step or error comes from GetTaskError
    CFakeTask& init = f.source->Add(5, 0, 0);
    init.errorKind = 2;
    CFakeTask& down = f.source->Add(6, 0, 2, 2048, 1024);
    down.info.bytesPerSecond = 1536;
    f.source->Add(7, 0, 3);
    // Tasks whose infos never came are named by their kind and number.
    f.source->Add(99999, 0, 4).info.name.clear();
    f.source->Add(8, 2, 4).info.name.clear();
    f.list->Refresh();
    EXPECT_EQ(f.list->FindRow(99999)->Name(), "游戏 99999");
    EXPECT_EQ(f.list->FindRow(8)->Name(), "工具 8");

    const CDownInfo* row4 = f.list->FindRow(4);
    EXPECT_EQ(row4->StatusText(), "磁盘空间不足");
    EXPECT_EQ(row4->ActionButton()->RowIndex(), kActionResume);
    EXPECT_EQ(f.list->FindRow(5)->StatusText(), "获取大小中...");
    const CDownInfo* row6 = f.list->FindRow(6);
    EXPECT_EQ(row6->Name(), "游戏6");
    EXPECT_EQ(row6->StatusText(), "正在下载");
    EXPECT_TRUE(row6->ShowsSpeed());
    EXPECT_EQ(row6->ActionButton()->RowIndex(), kActionPause);
    EXPECT_EQ(row6->Progress()->Maximum(), 2048);
    EXPECT_EQ(row6->Progress()->Pos(), 1024);
    EXPECT_EQ(row6->Lines().size(), 4u);
    // A paused task: no remaining time, the resume image, no speed line.
    const CDownInfo* row7 = f.list->FindRow(7);
    EXPECT_EQ(row7->ActionButton()->RowIndex(), kActionResume);
    EXPECT_FALSE(row7->ShowsSpeed());
    EXPECT_EQ(row7->Lines(), (std::vector<std::string>{"文件大小：< 1K", "已经下载：< 1K", "已用时间：00:00"}));

    // A task whose info cannot be read keeps its row as it was.
    f.source->Find(6)->info.status = 3;
    f.source->hideInfo = true;
    f.list->Refresh();
    EXPECT_EQ(f.list->FindRow(6)->StatusText(), "正在下载");
}

TEST(DownListTest, ProgressKeepsTheDownloadInTheWaitingStatesAndShowsTheInstall) {
    CListFixture f;
    CFakeTask& task = f.source->Add(8, 0, 2, 5000, 5000);
    f.list->Refresh();
    const struct {
        int status;
        int64_t total, done;
        int64_t maximum, position;
        int actionRow;
    } steps[] = {
        {5, 0, 0, 5000, 5000, kActionInstall},   // downloaded: the values stay
        {8, 0, 0, 5000, 5000, kActionInstall},   // waiting to install: still, and the button unchanged
        {6, 800, 200, 800, 200, kActionInstall}, // installing: the installation's totals
    };
    for (const auto& step : steps) {
        task.info.status = step.status;
        task.info.total = step.total;
        task.info.done = step.done;
        f.list->Refresh();
        const CDownInfo* row = f.list->FindRow(8);
        EXPECT_EQ(row->Progress()->Maximum(), step.maximum) << step.status;
        EXPECT_EQ(row->Progress()->Pos(), step.position) << step.status;
        // The row's own bar, whose fill starts from nothing (DownRowProgressTest).
        EXPECT_NE(dynamic_cast<const CDownRowProgress*>(row->Progress()), nullptr);
        EXPECT_EQ(row->ActionButton()->RowIndex(), step.actionRow) << step.status;
    }
}

TEST(DownListTest, LayoutMakesRoomForTheScrollBarAndTheWheelScrolls) {
    CListFixture f(500); // four rows fit (4 × 119 + 3 = 479), five do not
    for (uint32_t id = 1; id <= 4; ++id)
        f.source->Add(id, 0, 1);
    f.list->Refresh();
    EXPECT_FALSE(f.list->ScrollBar()->IsVisible());
    EXPECT_EQ(f.list->RowAt(3)->Rect(), (CRect{3, 360, 797, 479}));
    EXPECT_EQ(f.list->RowAt(0)->ActionButton()->Rect().left, 794 - 91);

    f.source->Add(5, 0, 1);
    f.list->Refresh();
    zScrollBar* bar = f.list->ScrollBar();
    EXPECT_TRUE(bar->IsVisible());
    EXPECT_EQ(bar->Rect(), (CRect{784, 0, 800, 500}));
    EXPECT_EQ(bar->ContentHeight(), 5 * 119 + 3);
    EXPECT_EQ(f.list->RowAt(0)->Rect(), (CRect{3, 3, 777, 122}));

    // One notch down scrolls the rows up by the bar's step; the end is the content's bottom.
    f.list->Root()->OnMessage(WM_MOUSEWHEEL, MakeWParam(0, -120), 0);
    EXPECT_EQ(bar->GetPos(), zScrollBar::kStep);
    EXPECT_EQ(f.list->RowAt(0)->Rect().top, 3 - zScrollBar::kStep);
    for (int i = 0; i < 10; ++i)
        f.list->Root()->OnMessage(WM_MOUSEWHEEL, MakeWParam(0, -120), 0);
    EXPECT_EQ(bar->GetPos(), 598 - 500);
    EXPECT_EQ(f.list->RowAt(4)->Rect().bottom, 500);

    // Rows removed from the end never leave the rest scrolled past the bottom.
    f.source->Remove(5);
    f.list->Refresh();
    EXPECT_FALSE(bar->IsVisible());
    EXPECT_EQ(f.list->RowAt(0)->Rect().top, 3);
}

TEST(DownListTest, TheActionIsTakenOncePerRefreshAndFollowsTheButtonsRow) {
    CListFixture f;
    f.source->Add(1, 0, 2);
    f.source->Add(2, 0, 5);
    f.source->Add(3, 0, 6);
    f.source->Add(4, 0, 8);
    f.list->Refresh();
    for (uint32_t id : {1u, 1u, 2u, 2u, 3u, 4u})
        f.list->ExecuteRowCommand(id, kDownCmdAction);
    EXPECT_EQ(f.source->calls, (std::vector<std::string>{"toggle 1", "install 2"}));
    f.list->Refresh();
    f.list->ExecuteRowCommand(1, kDownCmdAction);
    EXPECT_EQ(f.source->calls.back(), "toggle 1");
    // The buttons of the installing states take no delete either.
    f.list->ExecuteRowCommand(3, kDownCmdDelete);
    EXPECT_TRUE(f.questions.empty());
}

TEST(DownListTest, DeleteAsksOnceAndRemovesOnlyOnOk) {
    CListFixture f;
    f.source->Add(1, 0, 3);
    f.source->Add(2, 0, 3);
    f.list->Refresh();
    f.answer = false;
    f.list->ExecuteRowCommand(1, kDownCmdDelete);
    EXPECT_EQ(f.questions, (std::vector<std::string>{"您确定要删除下载的任务吗？"}));
    EXPECT_TRUE(f.source->calls.empty());
    EXPECT_EQ(f.list->RowCount(), 2);

    f.answer = true;
    f.list->ExecuteRowCommand(1, kDownCmdDelete);
    EXPECT_EQ(f.questions.size(), 2u);
    EXPECT_EQ(f.source->calls, (std::vector<std::string>{"remove 1"}));
    EXPECT_EQ(f.RowIds(), (std::vector<uint32_t>{2}));
}

std::string WritePng(const std::string& path, uint32_t rgba, int width = 60, int height = 45) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    return path;
}

uint32_t PixelAt(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface));
    return row[x] & 0xFFFFFF;
}

TEST(DownListTest, LogosComeFromTheLookupAndTheNoticeAndArePainted) {
    ldtest::CTempDir dir;
    CListFixture f(300);
    f.logos[1] = WritePng(dir / "1_logo.png", 0xFF0000FF);
    f.source->Add(1, 0, 3);
    f.source->Add(2, 0, 3);
    f.list->Refresh();
    EXPECT_TRUE(f.list->FindRow(1)->HasLogo());
    EXPECT_FALSE(f.list->FindRow(2)->HasLogo());

    // The notice carries the path in the message itself; a rewritten file is read again.
    const std::string fetched = WritePng(dir / "2_logo.png", 0x00FF00FF);
    const int decodes = CDownLogoCache::Shared().Decodes();
    f.list->OnAppMessage({kMsgLogoArrived, 2, 0, fetched});
    f.list->OnAppMessage({kMsgLogoArrived, 77, 0, fetched}); // no such row: nothing happens
    EXPECT_TRUE(f.list->FindRow(2)->HasLogo());
    EXPECT_EQ(CDownLogoCache::Shared().Decodes(), decodes + 1);
    f.list->Refresh();
    f.list->Refresh();
    EXPECT_EQ(CDownLogoCache::Shared().Decodes(), decodes + 1);

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 800, 300);
    {
        CDC dc(cairo_create(surface));
        f.list->PaintTo(dc);
        cairo_destroy(dc.Cr());
    }
    // Row 1 from y 3, row 2 from y 122; the logo frame's middle at (3 + 19 + 60, 13 + 45).
    EXPECT_EQ(PixelAt(surface, 82, 3 + 58), 0xFF0000u);
    EXPECT_EQ(PixelAt(surface, 82, 122 + 58), 0x00FF00u);
    EXPECT_EQ(PixelAt(surface, 400, 3 + 118), 0x6C6C6Cu); // the separator
    EXPECT_EQ(PixelAt(surface, 400, 280), 0x151C23u);     // the background below the rows

    // An empty path brings back the default picture.
    f.list->OnAppMessage({kMsgLogoArrived, 2, 0, ""});
    EXPECT_FALSE(f.list->FindRow(2)->HasLogo());
    cairo_surface_destroy(surface);
}

// ---- a real window ----

class DownListWindowTest : public test::CPointerTest {};

TEST_F(DownListWindowTest, ClicksPauseOnceAndDeleteAsksAndRemoves) {
    CListFixture f;
    f.source->Add(1, 0, 2);
    f.source->Add(2, 0, 3);
    CWindow parent;
    ASSERT_TRUE(parent.CreateTopLevel("下载列表", MakeRect(100, 100, 820, 400)));
    ASSERT_TRUE(f.list->Create(parent, {0, 0, 820, 400}));
    parent.Show();
    f.list->Refresh();
    ASSERT_TRUE(test::PumpUntil(
        [&] { return f.list->IsVisible() && f.list->Widget() && gtk_widget_get_mapped(f.list->Widget()); }));
    test::PumpFor(std::chrono::milliseconds(100));

    auto clickAt = [&](const zWidget* button) {
        const CPoint origin = button->HostOrigin();
        const CPoint screen = f.list->ClientToScreen({origin.x + button->Width() / 2, origin.y + button->Height() / 2});
        test::Xdotool("mousemove " + std::to_string(screen.x) + " " + std::to_string(screen.y) + " click 1");
    };
    const CDownInfo* first = f.list->FindRow(1);
    clickAt(first->ActionButton());
    ASSERT_TRUE(test::PumpUntil([&] { return !f.source->calls.empty(); }));
    clickAt(first->ActionButton());
    test::PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(f.source->calls, (std::vector<std::string>{"toggle 1"}));

    const CDownInfo* second = f.list->FindRow(2);
    clickAt(second->DeleteButton());
    ASSERT_TRUE(test::PumpUntil([&] { return f.list->RowCount() == 1; }));
    EXPECT_EQ(f.questions, (std::vector<std::string>{"您确定要删除下载的任务吗？"}));
    EXPECT_EQ(f.source->calls.back(), "remove 2");

    // The engine's logo notice reaches the list through the registered window.
    ldtest::CTempDir dir;
    const std::string logo = WritePng(dir / "1_logo.png", 0x0000FFFF);
    EXPECT_TRUE(PostAppMessage(EAppWindow::kDownloadList, {kMsgLogoArrived, 1, 0, logo}));
    EXPECT_TRUE(test::PumpUntil([&] { return f.list->FindRow(1)->HasLogo(); }));
    f.list.reset();
    EXPECT_FALSE(HasMessageTarget(EAppWindow::kDownloadList));
}

} // namespace
} // namespace ld
