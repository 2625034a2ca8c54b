#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ld {

// A small in-memory XML document for the client's configuration, task, setup, component and
// update files. The document text is the source of truth: every change edits the text and the
// element index together, so what is saved is exactly what was loaded plus the edits.
//
// Walking is done with a cursor of three levels: a parent, a main element (a child of the
// parent) and a child element (a child of the main element). A fresh or just-loaded document
// has the document itself as parent and no main element.
//
// Owned by one thread at a time; callers create one per file operation.
class CXmlDoc {
public:
    CXmlDoc() = default;

    // Replaces the document with `text` (UTF-8) and parses it; true when it parses. On a parse
    // failure the document is empty and GetError() says why.
    bool SetDoc(std::string_view text);
    const std::string& GetDoc() const { return m_text; }

    // Reads a file with the loading rules: UTF-8 when the declaration's encoding ends in "8",
    // otherwise GBK; no byte-order mark is interpreted. Bytes that begin with "<" and a zero byte
    // are UTF-16LE, which is how Save writes documents whose declaration names neither UTF-8 nor
    // GB2312, so every saved document loads again. False when the file is missing, unreadable,
    // shorter than four bytes or does not parse.
    bool Load(const std::string& path);

    // The byte-level halves of Load and Save, without the file: raw file bytes to UTF-8 text,
    // and UTF-8 text to the bytes Save writes.
    static std::string DecodeFileBytes(std::string_view raw);
    static std::string EncodeFileText(std::string_view text);

    // Writes the document with the saving rules (the encoding named by the declaration: UTF-8,
    // GBK for names ending in "2" such as GB2312, otherwise UTF-16LE; never a byte-order mark).
    // The file is replaced atomically. An empty document writes nothing and succeeds.
    bool Save(const std::string& path) const;

    // Cursor operations. Names are matched exactly; an empty name matches any element.
    bool FindElem(std::string_view name = {});
    bool FindChildElem(std::string_view name = {});
    bool IntoElem();
    bool OutOfElem();
    void ResetPos();
    void ResetMainPos();
    void ResetChildPos();

    // The main element's name and text. The text has entities resolved and CDATA sections taken
    // literally, skips comments and processing instructions, and is empty when the element has
    // child elements. Everything reads empty when there is no main element.
    std::string GetTagName() const;
    std::string GetData() const;
    std::string GetAttrib(std::string_view name) const;
    // Every attribute of the main element as (name, value) in document order.
    std::vector<std::pair<std::string, std::string>> GetAttribs() const;
    std::string GetChildTagName() const;
    std::string GetChildData() const;
    std::string GetChildAttrib(std::string_view name) const;

    // Edits. SetAttrib replaces the value of an existing attribute or appends a new one. AddElem
    // inserts "<name>data</name>" (or "<name/>" for empty data) and CR LF on a line of its own
    // after the main element, or at the end of the parent's content when there is none, and makes
    // it the main element; AddChildElem does the same one level down and makes it the child. Data
    // and values are escaped. False, with the text unchanged, for a name that is not an XML name
    // or when there is no element to attach the attribute or child to.
    bool SetAttrib(std::string_view name, std::string_view value);
    bool SetChildAttrib(std::string_view name, std::string_view value);
    bool AddElem(std::string_view name, std::string_view data = {});
    bool AddChildElem(std::string_view name, std::string_view data = {});

    // The last error text (a parse error, or the file that could not be created).
    const std::string& GetError() const { return m_error; }

    struct Element {
        size_t start = 0;      // offset of "<"
        size_t startEnd = 0;   // offset just past the start tag's ">"
        size_t contentEnd = 0; // offset of the end tag's "<" (== startEnd for "<x/>")
        size_t end = 0;        // offset just past the end tag's ">"
        size_t nameLen = 0;    // the name starts at start + 1
        bool emptyTag = false; // written as "<x/>"
        int parent = -1;
        int firstChild = -1;
        int nextSibling = -1;
    };

private:
    int Reindex(std::string text, size_t newElemStart);
    void SpliceTag(size_t pos, size_t len, std::string_view with);
    int FirstChildOf(int parent) const;
    int FindSibling(int from, std::string_view name) const;
    std::string_view NameOf(int elem) const;
    std::string DataOf(int elem) const;
    std::string AttribOf(int elem, std::string_view name) const;
    bool SetAttribOf(int elem, std::string_view name, std::string_view value);
    int InsertElem(int parent, int after, std::string_view name, std::string_view data);

    std::string m_text;
    std::vector<Element> m_elems; // in document order
    mutable std::string m_error;  // Save is const but reports why it failed
    int m_parent = -1;            // -1 is the document itself
    int m_main = -1;
    int m_child = -1;
};

} // namespace ld
