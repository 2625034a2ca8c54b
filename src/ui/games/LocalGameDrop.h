// Files dropped on the local game page from a file manager. The page accepts the
// "text/uri-list" target; only the first local file of a drop counts. A Windows program (.exe)
// is proposed as it is with an empty name; a desktop launcher (.desktop, the shortcut of this
// desktop) is resolved to the program it starts and proposed under the launcher's file name;
// a native program (a regular file the user may execute) is proposed like a Windows program.
// Anything else (text files, folders) is ignored.
//
// Thread: the UI thread only (CDropTarget); the text functions are plain.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace ld {

class CWindow;

// The local paths of a text/uri-list: "file:" URIs (with an empty or "localhost" host) are
// percent-decoded; comment lines and other schemes are skipped.
std::vector<std::string> ParseUriList(const std::string& uriList);

// The program a desktop launcher starts: the first word of its Exec key in the [Desktop Entry]
// group (quoted words unquoted), skipping an "env" with its VAR=value words and a "wine" in
// front of a Windows program. Empty when there is none.
std::string DesktopEntryProgram(const std::string& entryText);

struct SDroppedGame {
    std::string name; // proposed name, empty to let the dialog find one
    std::string path; // the program
};

// What dropping `path` proposes to the add-game dialog, or nothing when the drop is ignored.
std::optional<SDroppedGame> ClassifyDroppedFile(const std::string& path);

// Makes a window accept dropped uri-lists and hands each drop's text to `onDrop`. Keeps the
// window's widget referenced and disconnects when it goes, so the handler never outlives it.
class CDropTarget {
public:
    CDropTarget() = default;
    ~CDropTarget();
    CDropTarget(const CDropTarget&) = delete;
    CDropTarget& operator=(const CDropTarget&) = delete;

    bool Attach(CWindow& window, std::function<void(const std::string& uriList)> onDrop);
    void Detach();
    // What a real drop does with its data; tests call it to simulate one.
    void Deliver(const std::string& uriList) const;

private:
    GtkWidget* m_widget = nullptr;
    unsigned long m_handler = 0;
    std::function<void(const std::string&)> m_onDrop;
};

} // namespace ld
