/*
 * Offers the missing components in a modal dialog and returns the ids left ticked. Choices drops
 * ids without a name, and SelectComponents skips the dialog when none remain. OnInitDialog adds
 * one pre-ticked check box per choice and sizes the window to the row count. OnOK copies the
 * ticked ids into m_chosen, which Chosen returns after DoModal. m_boxes is filled in the order of
 * m_choices, so OnOK pairs them by index.
 */
#include "ui/mainwindow/SelectCompDlg.h"

#include "install/CompManager.h"
#include "tasks/InitTaskThread.h"
#include "ui/skin/GraphicControl.h"

namespace ld {

CSelectCompDlg::CSelectCompDlg(std::vector<CCompChoice> choices, CWindow* parent)
    : CSkinWnd("安装必备组件", kWidth, kInitialHeight, parent), m_choices(std::move(choices)) {}

CompNameLookup CompNamesOf(CCompLib& lib) {
    // The returned function keeps a reference to lib, which must outlive it.
    return [&lib](uint32_t id) {
        CompItem item;
        return lib.GetComp(id, &item) ? item.name : std::string();
    };
}

std::vector<CCompChoice> CSelectCompDlg::Choices(const std::vector<uint32_t>& ids, const CompNameLookup& name) {
    std::vector<CCompChoice> choices;
    for (uint32_t id : ids) {
        std::string shown = name(id);
        if (!shown.empty()) choices.push_back({id, std::move(shown)});
    }
    return choices;
}

bool CSelectCompDlg::OnInitDialog() {
    CSkinWnd::OnInitDialog();
    const int rows = static_cast<int>(m_choices.size());
    for (int i = 0; i < rows; ++i) {
        auto box = std::make_unique<CCheckBox>();
        const CRect rect = MakeRect(kRowX, kFirstRowY + kRowStep * i, kWidth - kRowX - 20, 20);
        box->Create(*this, m_choices[i].name, rect, kFirstCheckId + i, WS_VISIBLE | WS_TABSTOP, RGB(255, 255, 255));
        box->SetCheck(true);
        m_boxes.push_back(std::move(box));
    }
    // For 3 rows the height is 145 + 25·3 = 220, and the OK button goes at y 85 + 75 + 20 = 180.
    const int height = HeightFor(rows);
    SetMinTrackSize(kWidth, height);
    SetSize(kWidth, height);
    CenterWindow();
    m_ok.CreateTextButton(*this, "确定", kOkX, kFirstRowY + kRowStep * rows + 20, IDOK);
    m_ok.SetFocus();
    return true;
}

void CSelectCompDlg::OnOK() {
    m_chosen.clear();
    for (size_t i = 0; i < m_boxes.size(); ++i)
        if (m_boxes[i]->IsChecked() && m_choices[i].id != 0) m_chosen.push_back(m_choices[i].id);
    EndDialog(IDOK);
}

void CSelectCompDlg::DrawBackground(CDC& dc) {
    CSkinWnd::DrawBackground(dc);
    const CRect text{25, 50, PaintWidth() - 25, PaintHeight()};
    dc.DrawText(kExplanation, text, DefaultUiFont(), RGB(255, 255, 255), DT_LEFT | DT_WORDBREAK);
}

std::optional<std::vector<uint32_t>> SelectComponents(CWindow* parent, const std::vector<uint32_t>& ids,
                                                      const CompNameLookup& name) {
    std::vector<CCompChoice> choices = CSelectCompDlg::Choices(ids, name);
    if (choices.empty()) return std::nullopt;
    CSelectCompDlg dialog(std::move(choices), parent);
    if (dialog.DoModal() != IDOK) return std::nullopt;
    return dialog.Chosen();
}

std::optional<std::vector<uint32_t>> SelectComponentsOf(CWindow* parent, const CAppMessage& message,
                                                        const CompNameLookup& name) {
    ComponentNotice notice;
    // Text that fails to decode gives nullopt, the same result as a closed dialog.
    if (!DecodeComponentNotice(message.text, &notice)) return std::nullopt;
    return SelectComponents(parent, notice.compIds, name);
}

} // namespace ld
