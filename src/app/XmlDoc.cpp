#include "app/XmlDoc.h"

#include <algorithm>
#include <cstdint>

#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

namespace ld {
namespace {

using Element = CXmlDoc::Element;
constexpr size_t kNpos = std::string_view::npos;

// The parse errors and the conditions that raise them:
//   "Element tag not found"                the text holds something besides white space and markup, but no element
//   "Tag starts with quote"                "<" is directly followed by a quote
//   "Invalid node"                         "<" is followed by something that starts no element, end tag, comment,
//                                          CDATA section, processing instruction or declaration ("< a", "<1",
//                                          "<!x", "<" at the very end), or an end tag stands outside every element
//   "End of tag not found"                 a comment, CDATA section, processing instruction or declaration is never
//                                          closed, or a start tag holds something that is neither white space, an
//                                          attribute (name = quoted value), "/>" nor ">" (such as "<" or a bare name)
//   "Abrupt end within tag"                the text ends inside a start tag or inside one of its attribute values
//   "End tag of %s element not found"      the text ends while element %s is still open
//   "Expecting end tag of element %s"      an end tag closes an outer element while %s, inside it, is still open
//   "End tag does not correspond to %s"    an end tag names no open element; %s is the innermost open one
//   "End tag not completed for element %s" the end tag of %s is not followed by ">" (after optional white space)
constexpr const char* kErrNoElement = "Element tag not found";
constexpr const char* kErrQuote = "Tag starts with quote";
constexpr const char* kErrInvalidNode = "Invalid node";
constexpr const char* kErrNoTagEnd = "End of tag not found";
constexpr const char* kErrAbruptEnd = "Abrupt end within tag";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameStart(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

size_t NameEnd(std::string_view text, size_t i) {
    while (i < text.size() && IsNameChar(text[i])) ++i;
    return i;
}

// Names the document writes itself must read back as the same name.
bool IsValidName(std::string_view name) {
    return !name.empty() && IsNameStart(name[0]) && NameEnd(name, 0) == name.size();
}

size_t SkipSpace(std::string_view text, size_t i) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    return i;
}

// Markup that is not an element and is skipped as content.
enum class Markup { Comment, CData, Instruction, Declaration, Other };

Markup MarkupAt(std::string_view text, size_t pos) {
    std::string_view rest = text.substr(pos);
    if (rest.starts_with("<?")) return Markup::Instruction;
    if (rest.starts_with("<!--")) return Markup::Comment;
    if (rest.starts_with("<![CDATA[")) return Markup::CData;
    if (rest.size() > 2 && rest[1] == '!' && IsNameStart(rest[2])) return Markup::Declaration;
    return Markup::Other;
}

// End of a declaration such as a DOCTYPE: the first ">" outside quotes, comments and the
// bracketed internal subset.
size_t DeclarationEnd(std::string_view text, size_t pos) {
    size_t depth = 0;
    for (size_t i = pos + 2; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            i = text.find(c, i + 1);
        } else if (c == '<' && text.substr(i).starts_with("<!--")) {
            i = text.find("-->", i + 4);
            if (i != kNpos) i += 2;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']' && depth > 0) {
            --depth;
        } else if (c == '>' && depth == 0) {
            return i + 1;
        }
        if (i == kNpos) return kNpos;
    }
    return kNpos;
}

// Offset just past the markup at `pos`, or kNpos when it is never closed.
size_t MarkupEnd(std::string_view text, size_t pos, Markup kind) {
    auto past = [&](std::string_view close, size_t from) {
        size_t at = text.find(close, from);
        return at == kNpos ? kNpos : at + close.size();
    };
    switch (kind) {
    case Markup::Comment: return past("-->", pos + 4);
    case Markup::CData: return past("]]>", pos + 9);
    case Markup::Instruction: return past("?>", pos + 2);
    case Markup::Declaration: return DeclarationEnd(text, pos);
    case Markup::Other: break;
    }
    return kNpos;
}

struct AttrSpan {
    std::string_view name;
    size_t valueStart = 0;
    size_t valueLen = 0;
};

struct StartTag {
    size_t attrEnd = 0;  // just past the name or the last attribute: where a new attribute goes
    size_t end = 0;      // just past ">"
    bool empty = false;  // closed by "/>"
};

// Scans the start tag at `pos` (its "<" followed by a name start), calling visit(AttrSpan) for
// each attribute until visit returns false. Returns an error text or nullptr.
template <typename Visit>
const char* ScanStartTag(std::string_view text, size_t pos, StartTag& tag, Visit&& visit) {
    size_t i = NameEnd(text, pos + 1);
    tag.attrEnd = i;
    for (;;) {
        if (i >= text.size()) return kErrAbruptEnd;
        char c = text[i];
        if (c == '>' || c == '/') {
            tag.empty = c == '/';
            if (tag.empty && i + 1 >= text.size()) return kErrAbruptEnd;
            if (tag.empty && text[++i] != '>') return kErrNoTagEnd;
            tag.end = i + 1;
            return nullptr;
        }
        if (!IsSpace(c)) return kErrNoTagEnd;
        i = SkipSpace(text, i);
        if (i >= text.size()) return kErrAbruptEnd;
        if (text[i] == '>' || text[i] == '/') continue;
        if (!IsNameStart(text[i])) return kErrNoTagEnd;
        AttrSpan attr;
        size_t nameStart = i;
        i = NameEnd(text, i);
        attr.name = text.substr(nameStart, i - nameStart);
        i = SkipSpace(text, i);
        if (i >= text.size()) return kErrAbruptEnd;
        if (text[i] != '=') return kErrNoTagEnd;
        i = SkipSpace(text, i + 1);
        if (i >= text.size()) return kErrAbruptEnd;
        char quote = text[i];
        if (quote != '"' && quote != '\'') return kErrNoTagEnd;
        size_t close = text.find(quote, i + 1);
        if (close == kNpos) return kErrAbruptEnd;
        attr.valueStart = i + 1;
        attr.valueLen = close - i - 1;
        i = close + 1;
        tag.attrEnd = i;
        if (!visit(attr)) return nullptr;
    }
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Appends the character an entity reference ("lt", "#60", "#x3C") stands for; false when it
// names nothing, so the caller keeps it literally.
bool AppendEntity(std::string& out, std::string_view ref) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& [name, c] : kNamed) {
        if (ref == name) {
            out += c;
            return true;
        }
    }
    if (ref.size() < 2 || ref[0] != '#') return false;
    bool hex = ref[1] == 'x';
    std::string_view digits = ref.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    uint64_t cp = 0;
    for (char c : digits) {
        int v = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                               : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) return false;
        cp = cp * (hex ? 16 : 10) + static_cast<uint64_t>(v);
    }
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    AppendUtf8(out, static_cast<uint32_t>(cp));
    return true;
}

void AppendUnescaped(std::string& out, std::string_view text) {
    // An entity reference is short; looking for its ";" only this far keeps text full of stray
    // "&" linear.
    constexpr size_t kMaxRef = 12;
    for (size_t i = 0; i < text.size();) {
        size_t amp = text.find('&', i);
        out.append(text.substr(i, amp == kNpos ? kNpos : amp - i));
        if (amp == kNpos) break;
        size_t semi = text.substr(amp, kMaxRef).find(';');
        if (semi != kNpos && AppendEntity(out, text.substr(amp + 1, semi - 1))) {
            i = amp + semi + 1;
        } else {
            out += '&';
            i = amp + 1;
        }
    }
}

std::string Unescape(std::string_view text) {
    std::string out;
    AppendUnescaped(out, text);
    return out;
}

std::string Escape(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '&': out += "&amp;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += attribute ? "&apos;" : "'"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        default: out += c;
        }
    }
    return out;
}

// Builds the element index in one pass. Open elements are kept on an explicit stack, so the
// depth of nesting costs memory, never the call stack.
class CParser {
public:
    CParser(std::string_view text, std::vector<Element>& elems) : m_text(text), m_elems(elems) {}
    bool Run(std::string& error);

private:
    const char* OnStartTag(size_t pos, size_t& next);
    bool OnEndTag(size_t pos, size_t& next, std::string& error);
    std::string_view NameOf(int elem) const { return m_text.substr(m_elems[elem].start + 1, m_elems[elem].nameLen); }
    std::string InnermostName() const { return std::string(NameOf(m_open.back())); }

    std::string_view m_text;
    std::vector<Element>& m_elems;
    std::vector<int> m_open;       // elements whose end tag is still ahead, outermost first
    std::vector<int> m_lastChild;  // last child so far of the document ([0]) and of each open element
};

bool CParser::Run(std::string& error) {
    m_elems.clear();
    m_lastChild.assign(1, -1);
    bool sawText = false;
    for (size_t pos = 0;;) {
        size_t lt = m_text.find('<', pos);
        if (m_open.empty() && !sawText) {
            size_t stop = lt == kNpos ? m_text.size() : lt;
            sawText = SkipSpace(m_text, pos) < stop;
        }
        if (lt == kNpos) break;
        char c = lt + 1 < m_text.size() ? m_text[lt + 1] : '\0';
        const char* fail = nullptr;
        if (c == '/') {
            if (!OnEndTag(lt, pos, error)) return false;
        } else if (c == '?' || c == '!') {
            Markup kind = MarkupAt(m_text, lt);
            pos = MarkupEnd(m_text, lt, kind);
            if (pos == kNpos) fail = kind == Markup::Other ? kErrInvalidNode : kErrNoTagEnd;
        } else if (c == '"' || c == '\'') {
            fail = kErrQuote;
        } else if (IsNameStart(c)) {
            fail = OnStartTag(lt, pos);
        } else {
            fail = kErrInvalidNode;
        }
        if (fail) {
            error = fail;
            return false;
        }
    }
    if (!m_open.empty()) {
        error = "End tag of " + InnermostName() + " element not found";
        return false;
    }
    if (m_elems.empty() && sawText) {
        error = kErrNoElement;
        return false;
    }
    return true;
}

const char* CParser::OnStartTag(size_t pos, size_t& next) {
    StartTag tag;
    if (const char* fail = ScanStartTag(m_text, pos, tag, [](const AttrSpan&) { return true; })) return fail;
    Element elem;
    elem.start = pos;
    elem.startEnd = tag.end;
    elem.nameLen = NameEnd(m_text, pos + 1) - pos - 1;
    elem.emptyTag = tag.empty;
    elem.contentEnd = elem.end = tag.end;  // an open element's are set at its end tag
    elem.parent = m_open.empty() ? -1 : m_open.back();
    int index = static_cast<int>(m_elems.size());
    int& last = m_lastChild.back();
    if (last >= 0) {
        m_elems[last].nextSibling = index;
    } else if (elem.parent >= 0) {
        m_elems[elem.parent].firstChild = index;
    }
    last = index;
    m_elems.push_back(elem);
    if (!tag.empty) {
        m_open.push_back(index);
        m_lastChild.push_back(-1);
    }
    next = tag.end;
    return nullptr;
}

bool CParser::OnEndTag(size_t pos, size_t& next, std::string& error) {
    if (m_open.empty()) {
        error = kErrInvalidNode;
        return false;
    }
    size_t nameEnd = NameEnd(m_text, pos + 2);
    std::string_view name = m_text.substr(pos + 2, nameEnd - pos - 2);
    size_t close = SkipSpace(m_text, nameEnd);
    if (nameEnd < m_text.size() && name != NameOf(m_open.back())) {
        bool outer = std::any_of(m_open.begin(), m_open.end() - 1, [&](int e) { return NameOf(e) == name; });
        error = (outer ? "Expecting end tag of element " : "End tag does not correspond to ") + InnermostName();
        return false;
    }
    if (close >= m_text.size() || m_text[close] != '>') {
        error = "End tag not completed for element " + InnermostName();
        return false;
    }
    Element& elem = m_elems[m_open.back()];
    elem.contentEnd = pos;
    elem.end = close + 1;
    m_open.pop_back();
    m_lastChild.pop_back();
    next = close + 1;
    return true;
}

bool ParseText(std::string_view text, std::vector<Element>& elems, std::string& error) {
    CParser parser(text, elems);
    if (parser.Run(error)) return true;
    elems.clear();
    return false;
}

}  // namespace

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
    return m_elems.empty() ? -1 : 0;  // the first element of the text is always at the top level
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

void CXmlDoc::ResetChildPos() { m_child = -1; }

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
        if (end == kNpos || end > e.contentEnd) break;  // cannot happen in parsed text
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

std::string CXmlDoc::GetTagName() const { return m_main >= 0 ? std::string(NameOf(m_main)) : std::string(); }
std::string CXmlDoc::GetData() const { return DataOf(m_main); }
std::string CXmlDoc::GetAttrib(std::string_view name) const { return AttribOf(m_main, name); }
std::string CXmlDoc::GetChildTagName() const { return m_child >= 0 ? std::string(NameOf(m_child)) : std::string(); }
std::string CXmlDoc::GetChildData() const { return DataOf(m_child); }
std::string CXmlDoc::GetChildAttrib(std::string_view name) const { return AttribOf(m_child, name); }

// Takes `text` as the new document and rebuilds the index. Configuration files are small, so a
// full pass costs less than patching offsets. When an element was inserted at `newElemStart`,
// the cursor indices behind it move up by one so they still name the same elements. On failure
// (which only a fault in the editing code could cause) the document is left as it was.
bool CXmlDoc::Reindex(std::string text, size_t newElemStart, int* newElem) {
    std::vector<Element> elems;
    std::string error;
    if (!ParseText(text, elems, error)) return false;
    int inserted = -1;
    if (newElemStart != kNpos) {
        auto it = std::lower_bound(elems.begin(), elems.end(), newElemStart,
                                   [](const Element& e, size_t start) { return e.start < start; });
        if (it == elems.end() || it->start != newElemStart || elems.size() != m_elems.size() + 1) return false;
        inserted = static_cast<int>(it - elems.begin());
        for (int* index : {&m_parent, &m_main, &m_child}) {
            if (*index >= inserted) ++*index;
        }
    } else if (elems.size() != m_elems.size()) {
        return false;
    }
    m_text = std::move(text);
    m_elems = std::move(elems);
    if (newElem) *newElem = inserted;
    return true;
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
    std::string text = m_text;
    if (exists) {
        text.replace(found.valueStart, found.valueLen, Escape(value, true));
    } else {
        text.insert(tag.attrEnd, " " + std::string(name) + "=\"" + Escape(value, true) + "\"");
    }
    return Reindex(std::move(text), kNpos, nullptr);
}

bool CXmlDoc::SetAttrib(std::string_view name, std::string_view value) { return SetAttribOf(m_main, name, value); }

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
        int index = -1;
        return Reindex(std::move(text), slash + 3, &index) ? index : -1;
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
    int index = -1;
    return Reindex(std::move(text), at, &index) ? index : -1;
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

}  // namespace ld
