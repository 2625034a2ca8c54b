// "安装必备组件": the runtime components a game needs that are missing, each with a ticked check
// box; "确定" hands back the ids the user left ticked. Closing the window (its close button,
// Escape) declines them all.
//
// Thread: the UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/skin/SkinButtons.h"
#include "ui/skin/SkinWnd.h"

namespace ld {

class CCompLib;

// The name of a component the library knows; empty for an unknown id.
using CompNameLookup = std::function<std::string(uint32_t id)>;
// The names as `lib` knows them.
CompNameLookup CompNamesOf(CCompLib& lib);

// One component offered: its id and the name shown beside its check box.
struct CCompChoice {
    uint32_t id = 0;
    std::string name;
};

class CSelectCompDlg : public CSkinWnd {
public:
    static constexpr int kWidth = 300;
    static constexpr int kInitialHeight = 180;
    static constexpr int kFirstRowY = 85;
    static constexpr int kRowStep = 25;
    static constexpr int kRowX = 40;
    static constexpr int kOkX = 96;
    // Control ids of the check boxes, one after the other; clear of IDOK and IDCANCEL.
    static constexpr int kFirstCheckId = 4000;
    static constexpr const char* kExplanation = "游戏运行需要以下组件，请下载成功之后点击安装！";

    CSelectCompDlg(std::vector<CCompChoice> choices, CWindow* parent = nullptr);

    // The components of `ids` that the library knows, in list order; unknown ids are not offered
    // (they have no name to show).
    static std::vector<CCompChoice> Choices(const std::vector<uint32_t>& ids, const CompNameLookup& name);
    // The window's height for `rows` components.
    static int HeightFor(int rows) { return 145 + kRowStep * rows; }

    const std::vector<CCompChoice>& Offered() const { return m_choices; }
    CCheckBox& CheckBoxAt(size_t index) { return *m_boxes[index]; }
    CImgButton& OkButton() { return m_ok; }
    // After "确定": the ticked components' ids in list order.
    const std::vector<uint32_t>& Chosen() const { return m_chosen; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void DrawBackground(CDC& dc) override;

private:
    std::vector<CCompChoice> m_choices;
    std::vector<std::unique_ptr<CCheckBox>> m_boxes;
    CImgButton m_ok;
    std::vector<uint32_t> m_chosen;
};

// Asks which of the missing components `ids` to download: the chosen ids, or nothing when the
// dialog was closed or none of the ids is known.
std::optional<std::vector<uint32_t>> SelectComponents(CWindow* parent, const std::vector<uint32_t>& ids,
                                                      const CompNameLookup& name);
// The same for message 1134 as a task posts it (the missing ids in its text); nothing when the
// text does not decode.
std::optional<std::vector<uint32_t>> SelectComponentsOf(CWindow* parent, const CAppMessage& message,
                                                        const CompNameLookup& name);

} // namespace ld
