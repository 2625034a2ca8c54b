/*
 * Turns files dragged onto a window into a callback, and turns the dropped text into game
 * candidates. Attach makes the window's widget a copy destination for text/uri-list, keeps a
 * reference to it and connects drag-data-received. That handler passes the raw bytes to Deliver,
 * which calls the stored callback. ParseUriList keeps only local file URIs as decoded paths.
 * ClassifyDroppedFile accepts a .desktop entry whose Exec names a usable program, an .exe path, or
 * an executable regular file.
 */
#include "ui/games/LocalGameDrop.h"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/ui/Window.h"

namespace ld {
namespace {

// Only the text is lowered, so the suffix must be passed in lower case: "Game.EXE" matches ".exe".
bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const std::string tail(suffix);
    if (text.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[text.size() - tail.size() + i]);
        if (std::tolower(c) != static_cast<unsigned char>(tail[i])) return false;
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two characters after it: "a%20" decodes to "a b", while a trailing "%2" or a
        // non-hex pair like "%zz" is copied as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// Splits an Exec value into words by the desktop entry rules: blanks separate words outside
// double quotes, and inside them a backslash takes the next character literally.
std::vector<std::string> ExecWords(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) {
                word.push_back(exec[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                word.push_back(c);
            }
        } else if (c == '"') {
            // An opening quote starts a word even if nothing follows, so "" yields an empty word.
            // For example, "/opt/my game/run" -x splits into two words.
            quoted = true;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    // Directories and files the current user cannot execute are rejected.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void OnDragDataReceived(GtkWidget* /*widget*/, GdkDragContext* context, gint /*x*/, gint /*y*/, GtkSelectionData* data,
                        guint /*info*/, guint time, gpointer self) {
    const gint length = gtk_selection_data_get_length(data);
    const guchar* bytes = gtk_selection_data_get_data(data);
    if (length > 0 && bytes) {
        static_cast<const CDropTarget*>(self)->Deliver(
            std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
    }
    // Reports success only when data arrived; FALSE asks the source not to delete its copy.
    gtk_drag_finish(context, length > 0, FALSE, time);
}

} // namespace

std::vector<std::string> ParseUriList(const std::string& uriList) {
    std::vector<std::string> paths;
    std::istringstream lines(uriList);
    std::string line;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, 5, "file:") != 0) continue;
        std::string rest = line.substr(5);
        if (rest.compare(0, 2, "//") == 0) {
            rest = rest.substr(2);
            const size_t slash = rest.find('/');
            if (slash == std::string::npos) continue;
            const std::string host = rest.substr(0, slash);
            if (!host.empty() && host != "localhost") continue;
            rest = rest.substr(slash);
        }
        if (rest.empty() || rest[0] != '/') continue;
        paths.push_back(PercentDecode(rest));
    }
    return paths;
}

std::string DesktopEntryProgram(const std::string& entryText) {
    std::istringstream lines(entryText);
    std::string line;
    bool inEntry = false;
    std::string exec;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (!line.empty() && line[0] == '[') {
            // Any section header switches sections; only the first Exec= inside [Desktop Entry] is
            // used.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (inEntry && line.compare(0, 5, "Exec=") == 0) {
            exec = line.substr(5);
            break;
        }
    }
    std::vector<std::string> words = ExecWords(exec);
    size_t i = 0;
    // Skips an env prefix and its NAME=value words. For example, "env WINEPREFIX=/x wine /g/a.exe"
    // ends up at /g/a.exe through the wine step below.
    if (i < words.size() && BaseName(words[i]) == "env") {
        ++i;
        while (i < words.size() && words[i].find('=') != std::string::npos)
            ++i;
    }
    if (i + 1 < words.size() && BaseName(words[i]) == "wine" && EndsWithNoCase(words[i + 1], ".exe")) ++i;
    // An entry with no Exec line yields an empty program, which the caller rejects.
    return i < words.size() ? words[i] : std::string();
}

std::optional<SDroppedGame> ClassifyDroppedFile(const std::string& path) {
    if (EndsWithNoCase(path, ".desktop")) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        const std::string program = DesktopEntryProgram(text.str());
        if (program.empty()) return std::nullopt;
        // An .exe program is accepted without checking that it exists; any other program must be
        // an executable regular file.
        if (!EndsWithNoCase(program, ".exe") && !IsExecutableFile(program)) return std::nullopt;
        const std::string name = BaseName(path);
        // The name is the file's base name without its 8-character ".desktop": Foo.desktop gives
        // Foo.
        return SDroppedGame{name.substr(0, name.size() - 8), program};
    }
    // Plain files get an empty name.
    if (EndsWithNoCase(path, ".exe")) return SDroppedGame{"", path};
    if (IsExecutableFile(path)) return SDroppedGame{"", path};
    return std::nullopt;
}

CDropTarget::~CDropTarget() {
    Detach();
}

bool CDropTarget::Attach(CWindow& window, std::function<void(const std::string&)> onDrop) {
    // Detaching first means a second Attach never leaves the previous widget connected.
    Detach();
    GtkWidget* widget = window.Widget();
    if (!widget) return false;
    m_onDrop = std::move(onDrop);
    static GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(widget, GTK_DEST_DEFAULT_ALL, &target, 1, GDK_ACTION_COPY);
    // The reference keeps the widget object alive until Detach, even after its window is gone.
    m_widget = GTK_WIDGET(g_object_ref(widget));
    // This target is the handler's user data, so it must stay connected only while it lives; the
    // destructor's Detach ensures that.
    m_handler = g_signal_connect(widget, "drag-data-received", G_CALLBACK(OnDragDataReceived), this);
    return true;
}

void CDropTarget::Detach() {
    if (!m_widget) return;
    // A widget destroyed first (its window went before this target) has dropped its handlers.
    if (m_handler && g_signal_handler_is_connected(m_widget, m_handler))
        g_signal_handler_disconnect(m_widget, m_handler);
    // After the handler is gone the widget stops accepting drops, and then the reference taken in
    // Attach is released.
    gtk_drag_dest_unset(m_widget);
    g_object_unref(m_widget);
    m_widget = nullptr;
    m_handler = 0;
}

void CDropTarget::Deliver(const std::string& uriList) const {
    if (m_onDrop) m_onDrop(uriList);
}

} // namespace ld
