/*
 * Runs the modal sign-in dialog. OnInitDialog puts two GTK entries on the dialog's canvas and
 * creates the link, check and close buttons. SignIn checks the entries and hands the name and
 * password to the account core, which posts its reply back to the window handle as an app message.
 * OnAppMessage passes that reply to OnReply, which applies it through the account core. On success
 * it ends the dialog with IDOK after the host's start-page sign-in; otherwise it shows why the
 * sign-in failed. The entries hold their own reference from CreateEntry until DropEntries lets
 * them go.
 */
#include "ui/mainwindow/LoginWnd.h"

#include <cstdio>

#include "account/AccountState.h"
#include "account/UserRequests.h"
#include "app/Config.h"
#include "app/Log.h"
#include "platform/ChildReaper.h"
#include "platform/Process.h"
#include "session/ClientCore.h"
#include "ui/mainwindow/DesktopBrowser.h"
#include "ui/mainwindow/MainWindowIds.h"
#include "ui/skin/SkinMessageBox.h"
#include "ui/skin/SkinResources.h"

namespace ld {

namespace {

constexpr const char* kCaption = "乐途坊";
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kLabelColour = RGB(200, 214, 226);
constexpr COLORREF kLinkColour = RGB(120, 190, 240);

// Where the controls sit on the 382 x 290 background: the drag band is the top 60 rows, the
// form below it, and the microblog row at the bottom under a separator.
constexpr CRect kNameEditRect = MakeRect(100, 78, 200, 30);
constexpr CRect kPasswordEditRect = MakeRect(100, 118, 200, 30);
constexpr CRect kNameLabelRect = MakeRect(40, 78, 56, 30);
constexpr CRect kPasswordLabelRect = MakeRect(40, 118, 56, 30);
constexpr CRect kAutoLoginRect = MakeRect(100, 156, 90, 20);
constexpr CRect kForgotRect = MakeRect(226, 156, 74, 20);
constexpr CPoint kSignInPos{100, 186};
constexpr CRect kRegisterRect = MakeRect(196, 190, 130, 20);
constexpr int kSeparatorY = 226;
constexpr CRect kMicroblogTextRect = MakeRect(24, 236, 334, 18);
constexpr CRect kMicroblogARect = MakeRect(40, 258, 80, 22);
constexpr CRect kMicroblogBRect = MakeRect(132, 258, 80, 22);

// The edits are GTK entries on the dialog's canvas, restyled to sit on the dark background.
// The provider is made once and shared by every entry.
GtkCssProvider* EntryStyle() {
    static GtkCssProvider* provider = [] {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css,
                                        "entry.ld-login-edit { background: #0b1a26; color: #ffffff;"
                                        " caret-color: #ffffff; border: 1px solid #35566f; border-radius: 2px;"
                                        " box-shadow: none; padding: 0 6px; min-height: 0; font-family: Arial; }"
                                        "entry.ld-login-edit:focus { border-color: #5fa8dc; }"
                                        "entry.ld-login-edit selection { background: #2b6a99; color: #ffffff; }",
                                        -1, nullptr);
        return css;
    }();
    return provider;
}

// Strips spaces, tabs, CR and LF at both ends, so "  bob\n" gives "bob". An empty or all-blank
// text gives empty. Only the name is trimmed; the password is used as typed.
std::string Trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

const CFont& LabelFont() {
    static const CFont font("宋体", 12, 400);
    return font;
}

} // namespace

// True only when the dialog ended with IDOK, which only a successful sign-in reply gives. Closing,
// cancelling and the microblog links all end it with IDCANCEL.
bool RunLoginDialog(CWindow* parent, IAccountCore& account, IStartPageHost& host) {
    CLoginWnd dialog(parent, account, host);
    return dialog.DoModal() == IDOK;
}

// CLinkButton

bool CLinkButton::Create(CWindow& parent, std::string_view text, const CRect& rect, int id) {
    return CreateButton(parent, text, rect, id, WS_VISIBLE | WS_TABSTOP);
}

void CLinkButton::SetBadge(COLORREF colour) {
    m_badge = true;
    m_badgeColour = colour;
    Invalidate(false);
}

// A badge is drawn as two overlapping fills, one inset a pixel sideways and one a pixel
// vertically, so the four corner pixels stay empty. Pressed halves each channel, turning RGB(196,
// 58, 48) into RGB(98, 29, 24). A plain link turns white on hover and gets an underline at (height
// + text height) / 2: 16 for a 20-high control with 12-high text.
void CLinkButton::PaintButton(CDC& dc, const CRect& client) {
    if (m_badge) {
        const COLORREF plate =
            IsPressed() ? RGB(GetRValue(m_badgeColour) / 2, GetGValue(m_badgeColour) / 2, GetBValue(m_badgeColour) / 2)
                        : m_badgeColour;
        dc.FillRect(client.Inflate(-1, 0), plate);
        dc.FillRect(client.Inflate(0, -1), plate);
        if (IsHovered()) dc.FrameRect(client.Inflate(-1, -1), kWhite);
        dc.DrawText(Text(), client, LabelFont(), kWhite, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        return;
    }
    const COLORREF colour = IsHovered() ? kWhite : kLinkColour;
    dc.DrawText(Text(), client, LabelFont(), colour, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (IsHovered()) {
        const CSize size = dc.MeasureText(Text(), LabelFont());
        const int y = (client.Height() + size.cy) / 2;
        dc.Line(0, y, std::min(size.cx, client.Width()), y, colour);
    }
}

// The hand cursor is set again on each mouse move, before the button's own handling.
LRESULT CLinkButton::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_MOUSEMOVE) SetCursor(ECursor::kHand);
    return CSkinButton::WindowProc(message, wParam, lParam);
}

// CLoginWnd

CLoginWnd::CLoginWnd(CWindow* parent, IAccountCore& account, IStartPageHost& host)
    : CSkinDialog(parent), m_account(account), m_host(host) {
    SetTitle(kCaption);
}

CLoginWnd::~CLoginWnd() {
    // WM_DESTROY reaches only the base class from its destructor, and the entries must be let go here.
    Destroy();
}

// Unknown ids give empty text. The others give the user service origin followed by their page's
// path.
std::string CLoginWnd::LinkUrl(int id) {
    const char* path = nullptr;
    switch (id) {
    case kIdRegister:
        path = "/register.html";
        break;
    case kIdForgotPassword:
        path = "/login/getpwd.html";
        break;
    case kIdMicroblogA:
        path = "/connect/bind/request/mbloga.html";
        break;
    case kIdMicroblogB:
        path = "/connect/bind/request/mblogb.html";
        break;
    default:
        return {};
    }
    return UserServiceOrigin() + path;
}

// kRequestErrorNone means the request itself went through, so the failure is put down to the name
// or password. Any other code is shown after the prefix; code 7 gives the prefix followed by 7.
std::string CLoginWnd::FailureText(int errorCode) {
    if (errorCode == kRequestErrorNone) return "登录失败,账号或密码错误";
    char text[64];
    std::snprintf(text, sizeof text, "登录失败:%d", errorCode);
    return text;
}

// g_object_ref_sink gives the dialog its own reference, which DropEntries releases. The font is
// set in absolute pixels (fontPx * PANGO_SCALE) through the entry's attributes. The entry sits at
// the rect's top-left on the dialog's GtkFixed canvas. A masked entry hides its characters and
// tells input methods that it holds a password. Enter emits "activate", which reaches SignIn
// through OnEntryActivate.
GtkWidget* CLoginWnd::CreateEntry(const CRect& rect, bool masked, int fontPx) {
    GtkWidget* entry = gtk_entry_new();
    g_object_ref_sink(entry);
    GtkStyleContext* style = gtk_widget_get_style_context(entry);
    gtk_style_context_add_class(style, "ld-login-edit");
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(EntryStyle()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    PangoFontDescription* font = pango_font_description_from_string("Arial");
    pango_font_description_set_absolute_size(font, fontPx * PANGO_SCALE);
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(font));
    gtk_entry_set_attributes(GTK_ENTRY(entry), attrs);
    pango_attr_list_unref(attrs);
    pango_font_description_free(font);
    gtk_entry_set_has_frame(GTK_ENTRY(entry), TRUE);
    if (masked) {
        gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
        gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    }
    gtk_widget_set_size_request(entry, rect.Width(), rect.Height());
    gtk_fixed_put(GTK_FIXED(Widget()), entry, rect.left, rect.top);
    g_signal_connect(entry, "activate", G_CALLBACK(&CLoginWnd::OnEntryActivate), this);
    gtk_widget_show(entry);
    return entry;
}

// Disconnecting every handler that has this dialog as data keeps a late activate from reaching it.
// Each pointer is then nulled, so a second call does nothing and Name and Password give empty
// text.
void CLoginWnd::DropEntries() {
    for (GtkWidget** entry : {&m_nameEdit, &m_passwordEdit}) {
        if (!*entry) continue;
        g_signal_handlers_disconnect_by_data(*entry, this);
        // The typed password does not stay in the entry's buffer after the dialog is gone.
        gtk_entry_set_text(GTK_ENTRY(*entry), "");
        g_object_unref(*entry);
        *entry = nullptr;
    }
}

// GTK calls this plain function and hands the dialog back as the user data given at connection.
void CLoginWnd::OnEntryActivate(GtkEntry*, gpointer self) {
    static_cast<CLoginWnd*>(self)->SignIn();
}

// The caption height is 0 because the dialog draws its own title and is dragged by its top rows
// (see WM_NCHITTEST). The name entry uses 20-pixel text and the password entry 16. Auto sign-in
// starts checked. Focus goes to the password when a remembered name was filled in, otherwise to
// the name.
bool CLoginWnd::OnInitDialog() {
    SetCaptionHeight(0);
    m_titleFont = std::make_unique<CFont>("宋体", 16, 700);
    CSkinShared::Image(kBackgroundId);
    CSkinShared::Image(CSkinWnd::kLogoId);

    m_nameEdit = CreateEntry(kNameEditRect, false, 20);
    m_passwordEdit = CreateEntry(kPasswordEditRect, true, 16);
    m_close.CreateImageButton(kCloseImageId, *this, kWidth - 33 - 2, 2, 3, kIdClose);
    m_autoLogin.Create(*this, "自动登录", kAutoLoginRect, kIdAutoLogin, WS_VISIBLE | WS_TABSTOP, kWhite);
    m_autoLogin.SetCheck(true);
    m_forgot.Create(*this, "忘记密码？", kForgotRect, kIdForgotPassword);
    m_signIn.CreateTextButton(*this, "登录", kSignInPos.x, kSignInPos.y, kIdSignIn);
    m_register.Create(*this, ">> 乐途坊账号注册", kRegisterRect, kIdRegister);
    m_microblogA.Create(*this, "微博A", kMicroblogARect, kIdMicroblogA);
    m_microblogA.SetBadge(RGB(196, 58, 48));
    m_microblogB.Create(*this, "微博B", kMicroblogBRect, kIdMicroblogB);
    m_microblogB.SetBadge(RGB(40, 120, 196));

    // The password is never stored; a remembered sign-in only brings back the name.
    const AccountView account = m_account.View();
    if (account.remember) SetName(account.userName);
    CenterWindow();
    gtk_widget_grab_focus(account.remember && !Name().empty() ? m_passwordEdit : m_nameEdit);
    return true;
}

std::string CLoginWnd::Name() const {
    return m_nameEdit ? gtk_entry_get_text(GTK_ENTRY(m_nameEdit)) : "";
}

std::string CLoginWnd::Password() const {
    return m_passwordEdit ? gtk_entry_get_text(GTK_ENTRY(m_passwordEdit)) : "";
}

void CLoginWnd::SetName(std::string_view name) {
    if (m_nameEdit) gtk_entry_set_text(GTK_ENTRY(m_nameEdit), std::string(name).c_str());
}

void CLoginWnd::SetPassword(std::string_view password) {
    if (m_passwordEdit) gtk_entry_set_text(GTK_ENTRY(m_passwordEdit), std::string(password).c_str());
}

bool CLoginWnd::NameHasFocus() const {
    return m_nameEdit && gtk_widget_is_focus(m_nameEdit);
}

bool CLoginWnd::PasswordHasFocus() const {
    return m_passwordEdit && gtk_widget_is_focus(m_passwordEdit);
}

void CLoginWnd::ShowMessage(const std::string& text) {
    ShowSkinMsgBox(text, kCaption, false, this);
}

// Returns at once before the window exists or after it has ended, since Enter in an entry can
// still call it then. An empty name or password shows a message and focuses that entry, and
// nothing is sent. The start page is reloaded before the request goes out.
void CLoginWnd::SignIn() {
    if (!IsCreated() || IsEnded()) return;
    const std::string name = Trim(Name());
    if (name.empty()) {
        ShowMessage("请输入用户名！");
        if (m_nameEdit) gtk_widget_grab_focus(m_nameEdit);
        return;
    }
    std::string password = Password();
    if (password.empty()) {
        ShowMessage("请输入密码！");
        if (m_passwordEdit) gtk_widget_grab_focus(m_passwordEdit);
        return;
    }
    m_host.ReloadStartPage();
    // The answer goes to this window's handle, never to the object: when the dialog is gone by
    // the time it arrives, the queue finds no receiver and drops it.
    const HWND self = Handle();
    m_account.SignIn(name, password,
                     [self](CAppMessage message) { CMessageQueue::Instance().Post(self, std::move(message)); });
    // Once the request has been handed the password, this local copy is overwritten with the same
    // number of zero bytes.
    password.assign(password.size(), '\0');
}

// Only a kMsgUserReply that parses as a reply is taken here; every other message goes to the base
// dialog.
LRESULT CLoginWnd::OnAppMessage(const CAppMessage& message) {
    CUserReply reply;
    if (message.message == kMsgUserReply && CUserReply::FromMessage(message, &reply)) {
        OnReply(reply);
        return 0;
    }
    return CSkinDialog::OnAppMessage(message);
}

// Replies to other requests, and any reply arriving after the dialog ended, are ignored. A network
// error shows its status and leaves the dialog open without saving the auto sign-in choice. Every
// other outcome saves that choice first.
void CLoginWnd::OnReply(const CUserReply& reply) {
    if (reply.kind != EUserRequest::kSignIn || IsEnded()) return;
    const EReplyOutcome outcome = m_account.ApplyReply(reply);
    if (outcome == EReplyOutcome::kNetworkError) {
        char text[64];
        std::snprintf(text, sizeof text, "网络错误,错误代码: %ld", reply.status);
        ShowMessage(text);
        return;
    }
    m_account.SetAutoLoginAndRemember(m_autoLogin.IsChecked());
    if (outcome == EReplyOutcome::kSignedIn) {
        std::string redirect = m_host.PendingRedirect();
        // A pending redirect to a proxy.htm address is dropped, so the start page signs in with no
        // redirect.
        if (redirect.find("proxy.htm") != std::string::npos) redirect.clear();
        m_host.StartPageLogin(reply.answer, "login", redirect);
        EndDialog(IDOK);
        return;
    }
    const CRequestError error = LastRequestError();
    // The error texts never hold the password (the request masks it before it keeps a text).
    if (IsDebugOn() && !error.text.empty()) LogLine(error.text);
    // The error is cleared once it has been read, before the message box is shown.
    ResetLastRequestError();
    ShowMessage(FailureText(error.code));
}

// Register and forgot-password open in the default browser and leave the dialog open. The
// microblog links also end the dialog with IDCANCEL directly, which skips OnCancel's saving of the
// auto sign-in choice and its start-page redirect. The auto sign-in box needs nothing here; its
// state is read only on a reply or on cancel.
bool CLoginWnd::OnCommand(int id, int code) {
    switch (id) {
    case kIdSignIn:
        SignIn();
        return true;
    case kIdClose:
        OnCancel();
        return true;
    case kIdRegister:
    case kIdForgotPassword:
        OpenInDefaultBrowser(LinkUrl(id));
        return true;
    case kIdMicroblogA:
    case kIdMicroblogB:
        OpenInDefaultBrowser(LinkUrl(id));
        EndDialog(IDCANCEL);
        return true;
    case kIdAutoLogin:
        return true;
    default:
        return CSkinDialog::OnCommand(id, code);
    }
}

// The IsEnded check keeps a second cancel from saving and redirecting again.
void CLoginWnd::OnCancel() {
    if (IsEnded()) return;
    m_account.SetAutoLoginAndRemember(m_autoLogin.IsChecked());
    m_host.StartPageRedirect();
    EndDialog(IDCANCEL);
}

// Without the background image, the whole client area is filled with the skin's fill colour
// instead. The separator runs at y 226, from x 20 to 20 pixels short of the right edge.
void CLoginWnd::PaintDialog(CDC& dc) {
    const CRect client{0, 0, kWidth, kHeight};
    if (const CSkinImage* background = CSkinShared::Image(kBackgroundId))
        background->Draw(dc.Cr(), 0, 0);
    else
        dc.FillRect(client, CSkinWnd::kFillColour);
    if (const CSkinImage* logo = CSkinShared::Image(CSkinWnd::kLogoId)) logo->Draw(dc.Cr(), 16, 19);
    dc.DrawText("乐途坊账号登录", MakeRect(48, 16, 240, 28), *m_titleFont, kWhite,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    dc.DrawText("账号:", kNameLabelRect, LabelFont(), kLabelColour, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    dc.DrawText("密码:", kPasswordLabelRect, LabelFont(), kLabelColour, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    dc.Line(20, kSeparatorY, kWidth - 20, kSeparatorY, RGB(40, 60, 76));
    dc.DrawText("您还可以用以下微博直接登录：", kMicroblogTextRect, LabelFont(), kLabelColour,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE);
}

bool CLoginWnd::EraseBackground(CDC& dc) {
    // The paint covers the whole window.
    (void)dc;
    return true;
}

LRESULT CLoginWnd::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        CPaintDC dc(*this);
        // Nothing is painted until OnInitDialog has made the title font.
        if (dc.IsValid() && m_titleFont) PaintDialog(dc.Dc());
        return 0;
    }
    case WM_NCHITTEST: {
        // Points in the top kDragRows rows report HTCAPTION, so the captionless window can be
        // dragged by them; everything below is client area.
        const CPoint client = ScreenToClient({GetXLParam(lParam), GetYLParam(lParam)});
        return client.y < kDragRows ? HTCAPTION : HTCLIENT;
    }
    case WM_KEYDOWN:
        // Tab moves between the two edits; GTK's own focus chain is not used by these windows.
        if (wParam == VK_TAB && m_nameEdit && m_passwordEdit) {
            gtk_widget_grab_focus(NameHasFocus() ? m_passwordEdit : m_nameEdit);
            return 0;
        }
        break;
    case WM_DESTROY:
        // The entries are let go before the base dialog handles the destruction.
        DropEntries();
        break;
    default:
        break;
    }
    return CSkinDialog::WindowProc(message, wParam, lParam);
}

} // namespace ld
