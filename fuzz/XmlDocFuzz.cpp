// Feeds arbitrary text to CXmlDoc: parsing must never crash, hang or blow up, and whatever the
// document accepts and then edits must parse again to the very same elements, data and
// attributes, because every configuration file the client writes is read back with it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/XmlDoc.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "xmldoc_fuzz: %s\n", what);
    std::abort();
}

// Everything the cursor reaches, in document order: each element with its depth, name, data and
// attributes, and each element's children as seen through the child cursor.
std::string Dump(ld::CXmlDoc& doc) {
    // Reading attributes by name costs a scan of the tag each; a bounded number keeps a tag with
    // thousands of attributes from making the harness itself quadratic.
    constexpr size_t kAttribsByName = 16;
    std::string out;
    int depth = 0;
    doc.ResetPos();
    for (;;) {
        if (doc.FindElem()) {
            out += std::to_string(depth) + "<" + doc.GetTagName() + ">" + doc.GetData() + "\n";
            auto attribs = doc.GetAttribs();
            for (size_t i = 0; i < attribs.size(); ++i) {
                const auto& [name, value] = attribs[i];
                out += " " + name + "=" + value + "\n";
                if (i >= kAttribsByName) continue;
                // GetAttrib answers with the first attribute of that name.
                auto same = [&name = name](const auto& other) { return other.first == name; };
                bool first = std::none_of(attribs.begin(), attribs.begin() + static_cast<long>(i), same);
                if (first) Check(doc.GetAttrib(name) == value, "GetAttrib");
            }
            while (doc.FindChildElem())
                out += " child " + doc.GetChildTagName() + ">" + doc.GetChildData() + "\n";
            doc.ResetChildPos();
            Check(doc.IntoElem(), "IntoElem");
            ++depth;
        } else if (depth > 0) {
            Check(doc.OutOfElem(), "OutOfElem");
            --depth;
        } else {
            break;
        }
    }
    Check(!doc.OutOfElem(), "OutOfElem at the top");
    return out;
}

void Edit(ld::CXmlDoc& doc) {
    const std::string data = "a<&>\"'b]]>&amp;";
    const std::string value = "v<&>\"'&#65;";
    doc.ResetPos();
    if (doc.FindElem()) {
        auto attribs = doc.GetAttribs();
        if (!attribs.empty()) {
            Check(doc.SetAttrib(attribs[0].first, value), "SetAttrib on an existing attribute");
            Check(doc.GetAttrib(attribs[0].first) == value, "replaced attribute reads back");
        }
        Check(doc.IntoElem(), "IntoElem of the root");
        if (doc.FindElem()) {
            Check(doc.AddElem("fm", data), "AddElem after the first child");
            Check(doc.GetTagName() == "fm" && doc.GetData() == data, "inserted child reads back");
        }
        Check(doc.OutOfElem(), "OutOfElem to the root");
    }
    Check(doc.AddElem("fz", data), "AddElem");
    Check(doc.GetTagName() == "fz" && doc.GetData() == data, "added element reads back");
    Check(doc.AddChildElem("fc", "x"), "AddChildElem");
    Check(doc.AddChildElem("fd"), "AddChildElem empty");
    Check(doc.SetAttrib("fa", value) && doc.SetChildAttrib("fb", value), "SetAttrib");
    Check(doc.GetAttrib("fa") == value && doc.GetChildAttrib("fb") == value, "set attributes read back");
    Check(doc.GetChildTagName() == "fd" && doc.GetChildData().empty() && doc.GetData().empty(), "cursor after edits");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(bytes), size);

    // The loading rules' decoding, then the text it gives.
    ld::CXmlDoc decoded;
    decoded.SetDoc(ld::CXmlDoc::DecodeFileBytes(input));
    (void)ld::CXmlDoc::EncodeFileText(decoded.GetDoc());

    ld::CXmlDoc doc;
    if (!doc.SetDoc(input)) {
        Check(!doc.GetError().empty() && doc.GetDoc().empty(), "a failed parse leaves an empty document");
    }
    Dump(doc);
    Edit(doc);
    std::string edited = Dump(doc);

    ld::CXmlDoc again;
    Check(again.SetDoc(doc.GetDoc()), "the edited text parses again");
    Check(Dump(again) == edited, "the edited text reads back the same");
    return 0;
}
