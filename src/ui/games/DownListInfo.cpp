#include "ui/games/DownListInfo.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "tasks/Task.h"
#include "ui/games/DownListSource.h"
#include "ui/games/DownRowProgress.h"
#include "ui/skin/SkinResources.h"

namespace ld {

namespace {

constexpr int kDefaultPicture = 295;
constexpr int kActionImage = 188;
constexpr int kDeleteImage = 335;
// The part of the default picture that shows the game (the rest is its frame).
constexpr SkinRect kDefaultPictureArea{2, 2, 176, 131};
constexpr int kNameRight = 380;
constexpr int kNameTop = 16;
constexpr int kNameBottom = 44;
constexpr int kSpeedX = 315;
constexpr int kSpeedY = 30;
constexpr int kStatusLeft = 400; // from the right edge
constexpr int kStatusTop = 30;
constexpr int kStatusBottom = 50;

// A row's own copy of a button image. The images are decoded once per process and copied for each
// row: a list of a hundred tasks would otherwise decode two hundred PNG files on its first refresh.
std::unique_ptr<CSkinDib> ButtonImage(int id) {
    static std::map<int, std::unique_ptr<CSkinDib>> decoded;
    auto it = decoded.find(id);
    if (it == decoded.end()) it = decoded.emplace(id, LoadSkinDib(id, true)).first;
    const CSkinDib* source = it->second.get();
    if (!source) {
        decoded.erase(it); // asked again next time
        return nullptr;
    }
    auto copy = CSkinDib::Create(source->Width(), source->Height(), source->HasAlpha(), source->Premultiplied());
    if (!copy) return nullptr;
    std::copy_n(source->Bits(), static_cast<size_t>(source->Pitch()) * source->Height(), copy->Bits());
    copy->Update();
    return copy;
}

// A task whose package infos never came (the game does not exist, the service cannot be reached)
// has no name of its own; its row names it by its kind and number, so the user can tell which one
// to delete.
std::string UnnamedTaskName(int type, uint32_t id) {
    static const char* const kKinds[] = {"游戏", "组件", "工具", "网页游戏"};
    const char* kind = type >= 0 && type < 4 ? kKinds[type] : "任务";
    return std::string(kind) + " " + std::to_string(id);
}

} // namespace

// ---- logo cache ----

std::shared_ptr<const CSkinImage> CDownLogoCache::Get(const std::string& path) {
    if (path.empty()) return nullptr;
    if (auto it = m_images.find(path); it != m_images.end()) return it->second;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(path.c_str(), kDownLogoWidth, kDownLogoHeight, FALSE, &error);
    if (error) g_error_free(error);
    if (!pixbuf) return nullptr;
    std::shared_ptr<const CSkinImage> image = CSkinImage::FromPixbuf(pixbuf);
    g_object_unref(pixbuf);
    if (!image) return nullptr;
    ++m_decodes;
    // A long session may see many games come and go; when the cache is full the logos no row
    // shows any more are let go (the rows hold their own references).
    if (m_images.size() >= kMaxEntries)
        std::erase_if(m_images, [](const auto& entry) { return entry.second.use_count() == 1; });
    m_images.emplace(path, image);
    return image;
}

void CDownLogoCache::Forget(const std::string& path) {
    m_images.erase(path);
}

CDownLogoCache& CDownLogoCache::Shared() {
    static CDownLogoCache cache;
    return cache;
}

// ---- row ----

CDownInfo::CDownInfo(uint32_t taskId, IDownRowOwner* owner) : m_taskId(taskId), m_owner(owner) {
    m_rect = {0, 0, 600, kDownRowHeight};
    auto action = std::make_unique<zImgButton>();
    action->SetImage(ButtonImage(kActionImage), 2, 3);
    action->SetId(kDownCmdAction);
    action->SetCallback(this);
    action->SetHandCursor(true);
    m_action = Add(std::move(action));
    auto remove = std::make_unique<zImgButton>();
    remove->SetImage(ButtonImage(kDeleteImage), 2, 1);
    remove->SetId(kDownCmdDelete);
    remove->SetCallback(this);
    remove->SetHandCursor(true);
    m_delete = Add(std::move(remove));
    auto progress = std::make_unique<CDownRowProgress>();
    progress->Create({0, 0, 10, kProgressHeight}, 0);
    m_progress = Add(std::move(progress));
    m_info.status = kStatusInit;
    OnLayout();
}

bool CDownInfo::Update(IDownListSource& source) {
    TaskInfo info;
    if (!source.GetTaskInfo(m_taskId, &info)) return false;
    int errorKind = 0, installerResult = 0;
    if (info.status == kStatusInit || info.status == kStatusFailed) {
        source.GetTaskError(m_taskId, &errorKind, &installerResult);
    } else {
        errorKind = info.errorKind;
        installerResult = info.installerResult;
    }
    Apply(info, errorKind, installerResult);
    return true;
}

void CDownInfo::Apply(const TaskInfo& info, int errorKind, int installerResult) {
    m_info = info;
    m_name = info.name.empty() ? UnnamedTaskName(info.type, m_taskId) : info.name;
    const DownRowStatus row = DownStatusRow(info.status, errorKind, installerResult);
    m_statusText = row.text;
    m_showSpeed = row.showSpeed;
    m_buttonsEnabled = row.buttonsEnabled;
    if (row.actionRow != kActionUnchanged) m_action->SetRowIndex(row.actionRow);
    m_actionTaken = false;
    // In the downloaded and waiting-to-install states the bar keeps the download's last values;
    // while installing the engine reports the installation's totals instead of the package's.
    if (DownProgressFollows(info.status)) {
        m_progress->SetRange(0, info.total);
        m_progress->SetPos(info.done);
    }
    Invalidate();
}

void CDownInfo::SetLogo(std::shared_ptr<const CSkinImage> logo) {
    m_logo = std::move(logo);
    Invalidate();
}

void CDownInfo::OnLayout() {
    const int w = Width();
    const int actionW = m_action->Image() ? m_action->Image()->Width() / 2 : 76;
    const int actionH = m_action->Image() ? m_action->Image()->Height() / 3 : 26;
    m_action->SetRect(MakeRect(w - kActionX, kActionY, actionW, actionH));
    const int deleteW = m_delete->Image() ? m_delete->Image()->Width() / 2 : 14;
    const int deleteH = m_delete->Image() ? m_delete->Image()->Height() : 20;
    m_delete->SetRect(MakeRect(w - kDeleteX, kDeleteY, deleteW, deleteH));
    m_progress->SetRect({w - kProgressLeft, kProgressY, w - kProgressRight, kProgressY + kProgressHeight});
}

void CDownInfo::Paint(CDC& dc) {
    const int w = Width(), h = Height();
    dc.Line(0, h - 1, w, h - 1, kSeparator);
    cairo_t* cr = dc.Cr();
    if (m_logo) {
        m_logo->DrawStretched(cr, {kDownLogoX, kDownLogoY, kDownLogoWidth, kDownLogoHeight});
    } else if (const CSkinImage* picture = CSkinShared::Image(kDefaultPicture)) {
        picture->DrawPart(cr, {kDownLogoX, kDownLogoY, kDownLogoWidth, kDownLogoHeight}, kDefaultPictureArea);
    }
    const CFont& small = SmallFont();
    dc.DrawText(m_name, {kDownTextX, kNameTop, kNameRight, kNameBottom}, small, kText,
                DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
    int y = kDownFirstLineY;
    for (const std::string& line : Lines()) {
        dc.DrawText(line, {kDownTextX, y, kSpeedX - 2, y + kDownLineHeight}, small, kText, DT_LEFT | DT_SINGLELINE);
        y += kDownLineHeight;
    }
    if (m_showSpeed) {
        dc.DrawText(DownSpeedText(m_info.bytesPerSecond), {kSpeedX, kSpeedY, w - kActionX, kSpeedY + 30}, LargeFont(),
                    kText, DT_LEFT | DT_SINGLELINE);
    }
    dc.DrawText(m_statusText, {w - kStatusLeft, kStatusTop, w - kProgressRight, kStatusBottom}, small, kText,
                DT_RIGHT | DT_SINGLELINE);
    PaintChildren(dc);
}

void CDownInfo::OnButton(uint32_t id) {
    // Whether the click counts (enabled buttons, one action per refresh) is judged by the owner
    // when it carries the command out, so that a command sent without a click obeys the same rules.
    if (!m_buttonsEnabled || !m_owner) return;
    // Last: the owner may destroy this row.
    m_owner->OnRowCommand(m_taskId, id);
}

const CFont& CDownInfo::SmallFont() {
    static const CFont font("宋体", 12);
    return font;
}

const CFont& CDownInfo::LargeFont() {
    static const CFont font("微软雅黑", 22);
    return font;
}

} // namespace ld
