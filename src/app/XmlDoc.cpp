#include "app/XmlDoc.h"

#include <algorithm>

#include "app/XmlText.h"
#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

namespace ld {

using namespace xml;

bool CXmlDoc::SetDoc(std::string_view text) {
    ResetPos();
    m_text.assign(text);
    std::string error;
    if (!ParseText(m_text, m_elems, error)) {
        m_text.clear();
        m_error = std::move(error);
        return false;
    }
    m_error.clear();
    return true;
}

std::string CXmlDoc::DecodeFileBytes(std::string_view raw) {
    // What Save writes as UTF-16LE starts with "<" and a zero byte; read as GBK it would not
    // parse at all.
    if (raw.size() >= 2 && raw[0] == '<' && raw[1] == '\0') return Utf16leToUtf8(raw);
    constexpr std::string_view kEncoding = "encoding=\"";
    size_t enc = raw.find(kEncoding);
    if (enc != kNpos) {
        size_t quote = raw.find('"', enc + kEncoding.size());
        if (quote != kNpos && raw[quote - 1] == '8') return std::string(raw);
    }
    return GbkToUtf8(raw);
}

std::string CXmlDoc::EncodeFileText(std::string_view text) {
    size_t decl = text.find("\"?>");
    char mark = decl != kNpos && decl > 0 ? text[decl - 1] : '\0';
    if (mark == '8') return std::string(text);
    if (mark == '2') return Utf8ToGbk(text);
    return Utf8ToUtf16le(text);
}

bool CXmlDoc::Load(const std::string& path) {
    SetDoc({});
    std::string raw;
    if (!ReadWholeFile(path, raw)) {
        m_error = "Cannot read " + path;
        return false;
    }
    if (raw.size() < 4) {
        m_error = "Too short to be a document: " + path;
        return false;
    }
    return SetDoc(DecodeFileBytes(raw));
}

bool CXmlDoc::Save(const std::string& path) const {
    if (m_text.empty()) return true;
    if (!WriteFileAtomic(path, EncodeFileText(m_text))) {
        m_error = "创建" + path + "失败！";
        return false;
    }
    return true;
}

int CXmlDoc::FirstChildOf(int parent) const {
    if (parent >= 0) return m_elems[parent].firstChild;
    return m_elems.empty() ? -1 : 0; // the first element of the text is always at the top level
}

int CXmlDoc::FindSibling(int from, std::string_view name) const {
    for (int i = from; i >= 0; i = m_elems[i].nextSibling) {
        if (name.empty() || NameOf(i) == name) return i;
    }
    return -1;
}

std::string_view CXmlDoc::NameOf(int elem) const {
    return std::string_view(m_text).substr(m_elems[elem].start + 1, m_elems[elem].nameLen);
}

bool CXmlDoc::FindElem(std::string_view name) {
    int found = FindSibling(m_main >= 0 ? m_elems[m_main].nextSibling : FirstChildOf(m_parent), name);
    if (found < 0) return false;
    m_main = found;
    m_child = -1;
    return true;
}

bool CXmlDoc::FindChildElem(std::string_view name) {
    if (m_main < 0) return false;
    int found = FindSibling(m_child >= 0 ? m_elems[m_child].nextSibling : m_elems[m_main].firstChild, name);
    if (found < 0) return false;
    m_child = found;
    return true;
}

bool CXmlDoc::IntoElem() {
    if (m_main < 0) return false;
    m_parent = m_main;
    m_main = m_child;
    m_child = -1;
    return true;
}

bool CXmlDoc::OutOfElem() {
    if (m_parent < 0) return false;
    m_child = m_main;
    m_main = m_parent;
    m_parent = m_elems[m_parent].parent;
    return true;
}

void CXmlDoc::ResetPos() {
    m_parent = -1;
    ResetMainPos();
}

void CXmlDoc::ResetMainPos() {
    m_main = -1;
    m_child = -1;
}

void CXmlDoc::ResetChildPos() {
    m_child = -1;
}

std::string CXmlDoc::DataOf(int elem) const {
    if (elem < 0) return {};
    const Element& e = m_elems[elem];
    if (e.firstChild >= 0) return {};
    std::string_view text = m_text;
    std::string out;
    for (size_t pos = e.startEnd; pos < e.contentEnd;) {
        size_t lt = std::min(text.find('<', pos), e.contentEnd);
        AppendUnescaped(out, text.substr(pos, lt - pos));
        if (lt == e.contentEnd) break;
        Markup kind = MarkupAt(text, lt);
        size_t end = MarkupEnd(text, lt, kind);
        if (end == kNpos || end > e.contentEnd) break; // cannot happen in parsed text
        if (kind == Markup::CData) out.append(text.substr(lt + 9, end - 3 - (lt + 9)));
        pos = end;
    }
    return out;
}

std::string CXmlDoc::AttribOf(int elem, std::string_view name) const {
    std::string value;
    if (elem < 0) return value;
    StartTag tag;
    ScanStartTag(m_text, m_elems[elem].start, tag, [&](const AttrSpan& attr) {
        if (attr.name != name) return true;
        value = Unescape(std::string_view(m_text).substr(attr.valueStart, attr.valueLen));
        return false;
    });
    return value;
}

std::vector<std::pair<std::string, std::string>> CXmlDoc::GetAttribs() const {
    std::vector<std::pair<std::string, std::string>> attribs;
    if (m_main < 0) return attribs;
    StartTag tag;
    ScanStartTag(m_text, m_elems[m_main].start, tag, [&](const AttrSpan& attr) {
        attribs.emplace_back(attr.name, Unescape(std::string_view(m_text).substr(attr.valueStart, attr.valueLen)));
        return true;
    });
    return attribs;
}

std::string CXmlDoc::GetTagName() const {
    return m_main >= 0 ? std::string(NameOf(m_main)) : std::string();
}
std::string CXmlDoc::GetData() const {
    return DataOf(m_main);
}
std::string CXmlDoc::GetAttrib(std::string_view name) const {
    return AttribOf(m_main, name);
}
std::string CXmlDoc::GetChildTagName() const {
    return m_child >= 0 ? std::string(NameOf(m_child)) : std::string();
}
std::string CXmlDoc::GetChildData() const {
    return DataOf(m_child);
}
std::string CXmlDoc::GetChildAttrib(std::string_view name) const {
    return AttribOf(m_child, name);
}

// Takes `text`, which is the document with one element inserted at `newElemStart`, and rebuilds
// the index; returns the new element's index or -1. Configuration files are small, so a full
// pass is simpler than relinking the index. Cursor indices behind the new element move up by one
// so they still name the same elements. On failure (which only a fault in the editing code could
// cause) the document is left as it was.
int CXmlDoc::Reindex(std::string text, size_t newElemStart) {
    std::vector<Element> elems;
    std::string error;
    if (!ParseText(text, elems, error) || elems.size() != m_elems.size() + 1) return -1;
    auto it = std::lower_bound(elems.begin(), elems.end(), newElemStart,
                               [](const Element& e, size_t start) { return e.start < start; });
    if (it == elems.end() || it->start != newElemStart) return -1;
    int inserted = static_cast<int>(it - elems.begin());
    for (int* index : {&m_parent, &m_main, &m_child}) {
        if (*index >= inserted) ++*index;
    }
    m_text = std::move(text);
    m_elems = std::move(elems);
    return inserted;
}

bool CXmlDoc::SetAttribOf(int elem, std::string_view name, std::string_view value) {
    if (elem < 0 || !IsValidName(name)) return false;
    StartTag tag;
    AttrSpan found;
    bool exists = false;
    ScanStartTag(m_text, m_elems[elem].start, tag, [&](const AttrSpan& attr) {
        exists = attr.name == name;
        if (exists) found = attr;
        return !exists;
    });
    // The change stays inside one start tag and the escaped value cannot close its quotes, so
    // the element structure is unchanged and moving the offsets behind it keeps the index right.
    // Task lists set a dozen attributes per task, which makes a full re-index here too costly.
    if (exists) {
        SpliceTag(found.valueStart, found.valueLen, Escape(value, true));
    } else {
        SpliceTag(tag.attrEnd, 0, " " + std::string(name) + "=\"" + Escape(value, true) + "\"");
    }
    return true;
}

void CXmlDoc::SpliceTag(size_t pos, size_t len, std::string_view with) {
    m_text.replace(pos, len, with);
    const size_t from = pos + len;
    auto shift = [&](size_t& offset) {
        if (offset >= from) offset = offset - len + with.size();
    };
    for (Element& e : m_elems) {
        shift(e.start);
        shift(e.startEnd);
        shift(e.contentEnd);
        shift(e.end);
    }
}

bool CXmlDoc::SetAttrib(std::string_view name, std::string_view value) {
    return SetAttribOf(m_main, name, value);
}

bool CXmlDoc::SetChildAttrib(std::string_view name, std::string_view value) {
    return SetAttribOf(m_child, name, value);
}

// Inserts a new element under `parent` (-1: the document) after its child `after` (-1: after
// all its content) and returns the new element's index, or -1.
int CXmlDoc::InsertElem(int parent, int after, std::string_view name, std::string_view data) {
    if (!IsValidName(name)) return -1;
    std::string elem = "<" + std::string(name);
    elem += data.empty() ? "/>" : ">" + Escape(data, false) + "</" + std::string(name) + ">";
    elem += "\r\n";
    std::string text = m_text;
    size_t at = 0;
    if (after >= 0) {
        // Go past the line break that ends the element, so the new one gets a line of its own.
        at = m_elems[after].end;
        if (text.compare(at, 2, "\r\n") == 0) {
            at += 2;
        } else if (at < text.size() && text[at] == '\n') {
            at += 1;
        }
    } else if (parent >= 0 && m_elems[parent].emptyTag) {
        // The first child of "<x/>": the "/>" becomes ">" CR LF, the child, and "</x>".
        size_t slash = m_elems[parent].startEnd - 2;
        text.replace(slash, 2, ">\r\n" + elem + "</" + std::string(NameOf(parent)) + ">");
        return Reindex(std::move(text), slash + 3);
    } else {
        at = parent >= 0 ? m_elems[parent].contentEnd : text.size();
    }
    if (at > 0 && text[at - 1] != '\n') {
        elem.insert(0, "\r\n");
        text.insert(at, elem);
        at += 2;
    } else {
        text.insert(at, elem);
    }
    return Reindex(std::move(text), at);
}

bool CXmlDoc::AddElem(std::string_view name, std::string_view data) {
    int index = InsertElem(m_parent, m_main, name, data);
    if (index < 0) return false;
    m_main = index;
    m_child = -1;
    return true;
}

bool CXmlDoc::AddChildElem(std::string_view name, std::string_view data) {
    if (m_main < 0) return false;
    int index = InsertElem(m_main, m_child, name, data);
    if (index < 0) return false;
    m_child = index;
    return true;
}

} // namespace ld
