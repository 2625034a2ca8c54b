#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/XmlDoc.h"

// The lexical layer under CXmlDoc: names, the markup that is skipped as content, start tags and
// their attributes, entities, and the pass that builds the element index. Every scan is linear in
// the text it looks at, so hostile documents cost no more than their length.
namespace ld::xml {

inline constexpr size_t kNpos = std::string_view::npos;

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
inline constexpr const char* kErrNoElement = "Element tag not found";
inline constexpr const char* kErrQuote = "Tag starts with quote";
inline constexpr const char* kErrInvalidNode = "Invalid node";
inline constexpr const char* kErrNoTagEnd = "End of tag not found";
inline constexpr const char* kErrAbruptEnd = "Abrupt end within tag";

bool IsSpace(char c);
bool IsNameStart(char c);
bool IsNameChar(char c);
size_t NameEnd(std::string_view text, size_t i);
size_t SkipSpace(std::string_view text, size_t i);
// Names the document writes itself must read back as the same name.
bool IsValidName(std::string_view name);

// Markup that is not an element and is skipped as content.
enum class Markup { Comment, CData, Instruction, Declaration, Other };
Markup MarkupAt(std::string_view text, size_t pos);
// Offset just past the markup at `pos`, or kNpos when it is never closed.
size_t MarkupEnd(std::string_view text, size_t pos, Markup kind);

struct AttrSpan {
    std::string_view name;
    size_t valueStart = 0;
    size_t valueLen = 0;
};

struct StartTag {
    size_t attrEnd = 0; // just past the name or the last attribute: where a new attribute goes
    size_t end = 0;     // just past ">"
    bool empty = false; // closed by "/>"
};

// Scans the start tag at `pos` (its "<" followed by a name start), calling visit(AttrSpan) for
// each attribute until visit returns false. Returns an error text or nullptr.
template <typename Visit> const char* ScanStartTag(std::string_view text, size_t pos, StartTag& tag, Visit&& visit) {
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

// Text with entity references resolved ("&lt;", "&#60;", "&#x3C;"); unknown ones stay as written.
void AppendUnescaped(std::string& out, std::string_view text);
std::string Unescape(std::string_view text);
// Text escaped for element data, or with `attribute` also for a quoted attribute value.
std::string Escape(std::string_view text, bool attribute);

// Builds the element index of `text`; false with the error text when it is not well formed.
bool ParseText(std::string_view text, std::vector<CXmlDoc::Element>& elems, std::string& error);

} // namespace ld::xml
