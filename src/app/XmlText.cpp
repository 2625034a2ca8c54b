/*
 * Parses XML text into a flat index of elements in document order, each with offsets into the text
 * and parent, first-child and next-sibling links. CParser scans from one "<" to the next and hands
 * end tags, markup (instructions, comments, CDATA, declarations) and start tags to their own
 * steps, while two stacks track the open elements and the last child at each level. The same file
 * holds the character tests, name and markup scanners, and the entity unescaping and escaping that
 * the document class uses to read data and attributes and to edit text.
 */
#include "app/XmlText.h"

#include <algorithm>
#include <cstdint>

namespace ld::xml {
namespace {

using Element = CXmlDoc::Element;

// End of a declaration such as a DOCTYPE: the first ">" outside quotes, comments and the
// bracketed internal subset.
size_t DeclarationEnd(std::string_view text, size_t pos) {
    size_t depth = 0;
    // Starts past "<!", so the "<" that opens the declaration is not taken for a nested comment.
    for (size_t i = pos + 2; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            // An unclosed quote gives kNpos here, which the check below turns into a failure
            // before ++i can run.
            i = text.find(c, i + 1);
        } else if (c == '<' && text.substr(i).starts_with("<!--")) {
            i = text.find("-->", i + 4);
            // Leaves i on the ">" of "-->", so the loop's ++i resumes just past the comment.
            if (i != kNpos) i += 2;
        } else if (c == '[') {
            // Counting brackets keeps a ">" inside the internal subset, e.g. "<!DOCTYPE a
            // [<!ENTITY b 'c'>]>", from ending the declaration early.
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

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // E.g. cp 0xE9: 0xC0|(0xE9>>6) gives 0xC3 and 0x80|(0xE9&0x3F) gives 0xA9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // The caller guarantees cp is at most 0x10FFFF, so four bytes always suffice.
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
    // Only a lowercase "x" marks hex; "#X3C" then fails on the "X" and is kept literally.
    bool hex = ref[1] == 'x';
    std::string_view digits = ref.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    uint64_t cp = 0;
    for (char c : digits) {
        int v = c >= '0' && c <= '9'          ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
        if (v < 0) return false;
        // AppendUnescaped passes at most ten characters, so at most nine digits and the value
        // stays far below 64-bit overflow.
        cp = cp * (hex ? 16 : 10) + static_cast<uint64_t>(v);
    }
    // Zero, values past the Unicode range and surrogate halves are refused; e.g. "#60" gives 60
    // and appends "<".
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    AppendUtf8(out, static_cast<uint32_t>(cp));
    return true;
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
    std::vector<int> m_open;      // elements whose end tag is still ahead, outermost first
    std::vector<int> m_lastChild; // last child so far of the document ([0]) and of each open element
};

bool CParser::Run(std::string& error) {
    m_elems.clear();
    // Entry 0 is the document level, so top-level elements are chained as siblings with no parent.
    m_lastChild.assign(1, -1);
    bool sawText = false;
    for (size_t pos = 0;;) {
        size_t lt = m_text.find('<', pos);
        // Only top-level text before the first element is checked; an empty or whitespace-only
        // text yields no elements and succeeds, which is how SetDoc({}) empties the document.
        if (m_open.empty() && !sawText) {
            size_t stop = lt == kNpos ? m_text.size() : lt;
            sawText = SkipSpace(m_text, pos) < stop;
        }
        if (lt == kNpos) break;
        // A "<" at the very end reads as '\0' and falls through to an invalid-node error.
        char c = lt + 1 < m_text.size() ? m_text[lt + 1] : '\0';
        const char* fail = nullptr;
        if (c == '/') {
            if (!OnEndTag(lt, pos, error)) return false;
        } else if (c == '?' || c == '!') {
            Markup kind = MarkupAt(m_text, lt);
            pos = MarkupEnd(m_text, lt, kind);
            // kNpos with Markup::Other means "<!" or "<?" begins nothing known; any other kind was
            // recognised but never closed.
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
    // E.g. "<item a='1'>" at offset 0: NameEnd stops at 5, so nameLen is 4.
    elem.nameLen = NameEnd(m_text, pos + 1) - pos - 1;
    elem.emptyTag = tag.empty;
    elem.contentEnd = elem.end = tag.end; // an open element's are set at its end tag
    elem.parent = m_open.empty() ? -1 : m_open.back();
    int index = static_cast<int>(m_elems.size());
    int& last = m_lastChild.back();
    // A previous child at this level takes the new element as its next sibling; otherwise the
    // element is the first child of the open parent.
    if (last >= 0) {
        m_elems[last].nextSibling = index;
    } else if (elem.parent >= 0) {
        m_elems[elem.parent].firstChild = index;
    }
    last = index;
    m_elems.push_back(elem);
    // A "<x/>" never enters the stacks, so nothing can become its child.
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
    // A name running to the end of the text skips this test and is reported below as an end tag
    // not completed.
    if (nameEnd < m_text.size() && name != NameOf(m_open.back())) {
        // The innermost element is left out, so the message tells an inner element's missing end
        // tag from a stray end tag.
        bool outer = std::any_of(m_open.begin(), m_open.end() - 1, [&](int e) { return NameOf(e) == name; });
        error = (outer ? "Expecting end tag of element " : "End tag does not correspond to ") + InnermostName();
        return false;
    }
    // Spaces are allowed between the name and ">", as in "</x >".
    if (close >= m_text.size() || m_text[close] != '>') {
        error = "End tag not completed for element " + InnermostName();
        return false;
    }
    Element& elem = m_elems[m_open.back()];
    // The content ends at the "<" of "</", which DataOf uses as its upper bound.
    elem.contentEnd = pos;
    elem.end = close + 1;
    m_open.pop_back();
    m_lastChild.pop_back();
    next = close + 1;
    return true;
}

} // namespace

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsNameStart(char c) {
    auto u = static_cast<unsigned char>(c);
    // Every byte from 0x80 up is accepted, so UTF-8 names pass without being decoded.
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

size_t NameEnd(std::string_view text, size_t i) {
    while (i < text.size() && IsNameChar(text[i]))
        ++i;
    return i;
}

bool IsValidName(std::string_view name) {
    return !name.empty() && IsNameStart(name[0]) && NameEnd(name, 0) == name.size();
}

size_t SkipSpace(std::string_view text, size_t i) {
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    return i;
}

Markup MarkupAt(std::string_view text, size_t pos) {
    std::string_view rest = text.substr(pos);
    if (rest.starts_with("<?")) return Markup::Instruction;
    if (rest.starts_with("<!--")) return Markup::Comment;
    if (rest.starts_with("<![CDATA[")) return Markup::CData;
    // "<!" followed by a name, as in "<!DOCTYPE", is a declaration; anything else after "<!" is
    // Other.
    if (rest.size() > 2 && rest[1] == '!' && IsNameStart(rest[2])) return Markup::Declaration;
    return Markup::Other;
}

size_t MarkupEnd(std::string_view text, size_t pos, Markup kind) {
    auto past = [&](std::string_view close, size_t from) {
        size_t at = text.find(close, from);
        return at == kNpos ? kNpos : at + close.size();
    };
    switch (kind) {
    case Markup::Comment:
        // Searching from pos + 4 stops "<!-->" from closing itself.
        return past("-->", pos + 4);
    case Markup::CData:
        // 9 is the length of "<![CDATA[", the same offset DataOf skips before taking the section
        // literally.
        return past("]]>", pos + 9);
    case Markup::Instruction:
        return past("?>", pos + 2);
    case Markup::Declaration:
        return DeclarationEnd(text, pos);
    case Markup::Other:
        break;
    }
    return kNpos;
}

void AppendUnescaped(std::string& out, std::string_view text) {
    // An entity reference is short; looking for its ";" only this far keeps text full of stray
    // "&" linear.
    constexpr size_t kMaxRef = 12;
    for (size_t i = 0; i < text.size();) {
        size_t amp = text.find('&', i);
        // With no "&" left, kNpos makes substr take the rest of the text.
        out.append(text.substr(i, amp == kNpos ? kNpos : amp - i));
        if (amp == kNpos) break;
        // semi is counted from the "&", and the window is 12 characters long including it.
        size_t semi = text.substr(amp, kMaxRef).find(';');
        // The reference is the text between "&" and ";"; "&;" gives an empty one, which
        // AppendEntity refuses.
        if (semi != kNpos && AppendEntity(out, text.substr(amp + 1, semi - 1))) {
            i = amp + semi + 1;
        } else {
            out += '&';
            // Only the "&" is consumed, so a real reference right after a stray one is still
            // resolved.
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
        case '<':
            out += "&lt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            // Quotes are escaped only for attributes, whose values the editing code writes between
            // double quotes.
            out += attribute ? "&apos;" : "'";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool ParseText(std::string_view text, std::vector<CXmlDoc::Element>& elems, std::string& error) {
    CParser parser(text, elems);
    if (parser.Run(error)) return true;
    // Clearing means a failed parse never leaves a partial index behind.
    elems.clear();
    return false;
}

} // namespace ld::xml
