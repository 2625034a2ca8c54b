// The login dialog CLoginWnd: name and password, "自动登录", the registration and forgotten
// password links, the microblog sign-ins, and the sign-in request with its answer.
//
// Thread: the UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

#include "ui/mainwindow/StartPage.h"
#include "ui/skin/SkinButtons.h"
#include "ui/skin/SkinWnd.h"

namespace ld {

class IAccountCore;
class CWindow;
struct CUserReply;

// Runs the login dialog modally over `parent`; true when it ended with a sign-in.
bool RunLoginDialog(CWindow* parent, IAccountCore& account, IStartPageHost& host);

// A text that clicks like a button: white, underlined while the pointer is over it, with the hand
// cursor. The login dialog's links and its drawn microblog buttons (`badge` set: the text on a
// rounded plate of `badgeColour`).
class CLinkButton : public CSkinButton {
public:
    bool Create(CWindow& parent, std::string_view text, const CRect& rect, int id);
    void SetBadge(COLORREF colour);
    void PaintButton(CDC& dc, const CRect& client) override;
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    bool m_badge = false;
    COLORREF m_badgeColour = 0;
};

// The dialog itself; RunLoginDialog is the way the client shows it, tests drive it directly.
class CLoginWnd : public CSkinDialog {
public:
    static constexpr int kWidth = 382;
    static constexpr int kHeight = 290;
    static constexpr int kBackgroundId = 181;
    static constexpr int kDragRows = 60;
    static constexpr int kCloseImageId = 147;

    // Command ids of the controls.
    static constexpr int kIdSignIn = 1003;
    static constexpr int kIdRegister = 1006;
    static constexpr int kIdForgotPassword = 1007;
    static constexpr int kIdAutoLogin = 1008;
    static constexpr int kIdMicroblogB = 1009;
    static constexpr int kIdMicroblogA = 1011;
    static constexpr int kIdClose = 2005;

    CLoginWnd(CWindow* parent, IAccountCore& account, IStartPageHost& host);
    ~CLoginWnd() override;

    // The texts of the two edits (what the user typed).
    std::string Name() const;
    std::string Password() const;
    void SetName(std::string_view name);
    void SetPassword(std::string_view password);
    bool NameHasFocus() const;
    bool PasswordHasFocus() const;
    GtkWidget* NameEdit() const { return m_nameEdit; }
    GtkWidget* PasswordEdit() const { return m_passwordEdit; }
    CCheckBox& AutoLoginBox() { return m_autoLogin; }
    CImgButton& SignInButton() { return m_signIn; }

    // The sign-in button: checks the edits and sends the request (kind 1001) to this window.
    void SignIn();
    // The address a link command opens; empty for ids that are not links.
    static std::string LinkUrl(int id);
    // The text shown for a failed sign-in whose last request error is `errorCode`.
    static std::string FailureText(int errorCode);

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnAppMessage(const CAppMessage& message) override;
    bool EraseBackground(CDC& dc) override;

    // Paints the dialog's own drawing (background, title, labels) into `dc`.
    void PaintDialog(CDC& dc);

protected:
    CRect InitialRect() const override { return MakeRect(0, 0, kWidth, kHeight); }
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override { SignIn(); }
    void OnCancel() override;

private:
    GtkWidget* CreateEntry(const CRect& rect, bool masked, int fontPx);
    void DropEntries();
    void OnReply(const CUserReply& reply);
    void ShowMessage(const std::string& text);
    static void OnEntryActivate(GtkEntry* entry, gpointer self);

    IAccountCore& m_account;
    IStartPageHost& m_host;
    GtkWidget* m_nameEdit = nullptr;     // owned by the canvas; we keep a reference until WM_DESTROY
    GtkWidget* m_passwordEdit = nullptr; // the same
    CImgButton m_signIn;
    CImgButton m_close;
    CCheckBox m_autoLogin;
    CLinkButton m_register;
    CLinkButton m_forgot;
    CLinkButton m_microblogA;
    CLinkButton m_microblogB;
    std::unique_ptr<CFont> m_titleFont;
};

} // namespace ld
