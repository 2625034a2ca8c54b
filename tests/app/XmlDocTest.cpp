/*
 * Tests the XML document class end to end: building documents through a cursor of parent, main and
 * child positions, saving them in the encoding their declaration names, loading bytes back by that
 * declaration, and reporting parse errors. Most tests set text with SetDoc, move the cursor with
 * FindElem, IntoElem, OutOfElem and the child calls, then compare GetDoc with an exact expected
 * string, so line breaks, spacing and quoting are pinned byte for byte. File tests work inside a
 * temporary directory and read the raw bytes back. Truncated, randomly damaged and very large
 * inputs check that a failed parse leaves an empty document with an error message and that parsing
 * stays within a time bound.
 */
#include "app/XmlDoc.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>

#include "platform/FileUtil.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"

namespace {

using ld::CXmlDoc;

// These declarations choose the bytes Save writes: the tests below pair UTF-16 with UTF-16LE
// output and GB2312 with GBK output.
const std::string kDeclUtf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kDeclUtf16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
const std::string kDeclGb2312 = "<?xml version=\"1.0\" encoding=\"GB2312\"?>";
// Kept as UTF-8 bytes; its GBK form differs, which lets the load tests tell which decoding was
// applied.
const std::string kChinese = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB8\xB8\xE6\x88\x8F"; // 中文游戏

// The data of the first element named `name` below the root, read the way the configuration does.
std::string ConfigValue(CXmlDoc& doc, const std::string& name) {
    // ResetPos first, so every lookup starts from the top whatever an earlier call did to the
    // cursor; "<missing>" keeps an absent element apart from an empty value.
    doc.ResetPos();
    if (!doc.FindElem("Config") || !doc.IntoElem() || !doc.FindElem(name)) return "<missing>";
    return doc.GetData();
}

// Builds a configuration-like document the way the client configuration is saved.
CXmlDoc MakeConfig(const std::string& decl, const std::vector<std::pair<std::string, std::string>>& entries) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; a failed step still returns the partial document.
    CXmlDoc doc;
    EXPECT_TRUE(doc.SetDoc(decl));
    EXPECT_TRUE(doc.AddElem("Config"));
    // IntoElem makes Config the parent, so each AddElem below appends a sibling under it in entry
    // order.
    EXPECT_TRUE(doc.IntoElem());
    for (const auto& [key, value] : entries)
        EXPECT_TRUE(doc.AddElem(key, value));
    return doc;
}

TEST(XmlDocTest, SaveWritesTheDeclaredEncodingAndLoadsItBack) {
    struct Case {
        const char* what;
        std::string decl;
        std::string value;
        // Maps the UTF-8 text from GetDoc to the exact bytes Save must write for this declaration.
        std::string (*encode)(std::string_view);
    };
    auto utf8 = [](std::string_view text) { return std::string(text); };
    // With no declaration Save writes UTF-16LE, which Load recognises without a declaration, so
    // that round trip still holds. The markup case stores a literal "&amp;" that must come back
    // unchanged, so escaping is applied once on save and undone once on load.
    const Case cases[] = {
        {"UTF-8 with Chinese", kDeclUtf8, kChinese, utf8},
        {"UTF-16 declaration", kDeclUtf16, kChinese, ld::Utf8ToUtf16le},
        {"GB2312 declaration", kDeclGb2312, kChinese, ld::Utf8ToGbk},
        {"no declaration", "", kChinese, ld::Utf8ToUtf16le},
        {"markup characters", kDeclUtf8, "a<b & c>d 'q' \"dq\" &amp;", utf8},
        {"empty value", kDeclUtf8, "", utf8},
    };
    ldtest::CTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CXmlDoc doc = MakeConfig(c.decl, {{"Name", c.value}, {"After", "x"}});
        ASSERT_TRUE(doc.Save(dir / "doc.xml"));
        std::string bytes = ldtest::ReadFile(dir / "doc.xml");
        EXPECT_EQ(bytes, c.encode(doc.GetDoc()));
        // Neither a UTF-16 nor a UTF-8 byte-order mark is written, so the file starts with the
        // encoded text itself.
        EXPECT_NE(bytes.substr(0, 2), "\xFF\xFE"); // never a byte-order mark
        EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");

        CXmlDoc loaded;
        ASSERT_TRUE(loaded.Load(dir / "doc.xml")) << loaded.GetError();
        // The loaded text equals the built text, so decoding inverts the encoding exactly,
        // including the empty value.
        EXPECT_EQ(loaded.GetDoc(), doc.GetDoc());
        EXPECT_EQ(ConfigValue(loaded, "Name"), c.value);
        EXPECT_EQ(ConfigValue(loaded, "After"), "x");
    }
}

TEST(XmlDocTest, LoadDecodesByTheDeclaration) {
    std::string gbk = ld::Utf8ToGbk(kChinese);
    struct Case {
        const char* what;
        std::string bytes;
        bool loads;
        std::string value;
    };
    // Only a double-quoted UTF-8 declaration selects UTF-8. Other 8-bit input, undeclared or
    // declared with single quotes, is read as GBK, so undeclared UTF-8 bytes come back as their
    // GBK reading rather than the original text. With a leading UTF-8 byte-order mark the declared
    // UTF-8 still applies. "<a/>" loads but holds no Config; "<a>" and control bytes fail to load.
    const Case cases[] = {
        {"UTF-8 declared", kDeclUtf8 + "<Config><V>" + kChinese + "</V></Config>", true, kChinese},
        {"UTF-8 bytes, no declaration, read as GBK", "<Config><V>" + kChinese + "</V></Config>", true,
         ld::GbkToUtf8(kChinese)},
        {"GBK bytes, no declaration", "<Config><V>" + gbk + "</V></Config>", true, kChinese},
        {"GBK bytes, GB2312 declared", kDeclGb2312 + "<Config><V>" + gbk + "</V></Config>", true, kChinese},
        {"encoding with single quotes is not UTF-8", "<?xml encoding='UTF-8'?><Config><V>" + gbk + "</V></Config>",
         true, kChinese},
        {"UTF-8 byte-order mark is not interpreted",
         "\xEF\xBB\xBF" + kDeclUtf8 + "<Config><V>" + kChinese + "</V></Config>", true, kChinese},
        {"UTF-16LE without declaration", ld::Utf8ToUtf16le("<Config><V>" + kChinese + "</V></Config>"), true, kChinese},
        {"four bytes", "<a/>", true, "<missing>"},
        {"three bytes", "<a>", false, ""},
        {"garbage", "\x01\x02\x03\x04\x05", false, ""},
    };
    ldtest::CTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ldtest::WriteFile(dir / "in.xml", c.bytes);
        CXmlDoc doc;
        ASSERT_EQ(doc.Load(dir / "in.xml"), c.loads) << doc.GetError();
        if (c.loads) {
            EXPECT_EQ(ConfigValue(doc, "V"), c.value);
        } else {
            // A failed Load leaves the document empty.
            EXPECT_TRUE(doc.GetDoc().empty());
        }
    }
    CXmlDoc doc;
    // A file that does not exist is a load failure, not an empty document.
    EXPECT_FALSE(doc.Load(dir / "missing.xml"));
}

TEST(XmlDocTest, ConfigurationSavesToExactBytes) {
    // Each AddElem puts its element on its own CRLF-ended line, an empty value gives a
    // self-closing tag, '<' and '&' become entities and backslashes stay as they are. The
    // declaration gets exactly one CRLF after it whether or not it already ended with one, so both
    // passes of the loop expect identical bytes.
    const std::string body = "<Config>\r\n<AutoSetup>True</AutoSetup>\r\n<Debug/>\r\n"
                             "<SetupDir>C:\\LDSoft\\</SetupDir>\r\n<Path>a&lt;b&amp;c</Path>\r\n</Config>\r\n";
    ldtest::CTempDir dir;
    for (const std::string& decl : {kDeclUtf8, kDeclUtf8 + "\r\n"}) {
        CXmlDoc doc =
            MakeConfig(decl, {{"AutoSetup", "True"}, {"Debug", ""}, {"SetupDir", "C:\\LDSoft\\"}, {"Path", "a<b&c"}});
        ASSERT_TRUE(doc.Save(dir / "LDConfig.cfg"));
        EXPECT_EQ(ldtest::ReadFile(dir / "LDConfig.cfg"), kDeclUtf8 + "\r\n" + body);
    }
}

TEST(XmlDocTest, TaskListBuildsFromAnEmptyElement) {
    CXmlDoc doc;
    ASSERT_TRUE(doc.SetDoc(kDeclUtf8 + "\r\n<tasks/>"));
    ASSERT_TRUE(doc.FindElem("tasks"));
    // SetAttrib works on a self-closing tag; the first AddChildElem then opens <tasks/> into a
    // start tag and an end tag.
    ASSERT_TRUE(doc.SetAttrib("tnum", "2"));
    ASSERT_TRUE(doc.AddChildElem("task"));
    ASSERT_TRUE(doc.SetChildAttrib("gid", "7"));
    // All five of '"', '\'', '<', '&' and '>' are escaped in an attribute value written in double
    // quotes.
    ASSERT_TRUE(doc.SetChildAttrib("name", "a\"b'<&>"));
    ASSERT_TRUE(doc.AddChildElem("task"));
    ASSERT_TRUE(doc.SetChildAttrib("gid", "8"));
    // Setting an existing attribute replaces its value in place rather than adding a second one.
    ASSERT_TRUE(doc.SetAttrib("tnum", "02"));
    EXPECT_EQ(doc.GetDoc(), kDeclUtf8 + "\r\n<tasks tnum=\"02\">\r\n"
                                        "<task gid=\"7\" name=\"a&quot;b&apos;&lt;&amp;&gt;\"/>\r\n"
                                        "<task gid=\"8\"/>\r\n</tasks>");
    // ResetChildPos so FindChildElem starts again from the first child instead of after the last
    // one added.
    doc.ResetChildPos();
    ASSERT_TRUE(doc.FindChildElem("task"));
    EXPECT_EQ(doc.GetChildAttrib("name"), "a\"b'<&>");
    // A missing attribute reads as an empty string, the same as an attribute whose value is empty.
    EXPECT_EQ(doc.GetChildAttrib("missing"), "");
}

TEST(XmlDocTest, InsertionKeepsOneElementPerLine) {
    struct Case {
        const char* what;
        std::string doc;
        void (*edit)(CXmlDoc&);
        std::string expected;
    };
    // Each inserted element ends up on its own line: a CRLF is put before it only when the text
    // before it doesn't already end in a line break, and one always follows it. Existing LF
    // endings are left alone while new breaks are CRLF, and a spaced empty tag keeps its space
    // when opened or extended.
    const Case cases[] = {
        {"after the main element, between siblings", "<r>\r\n<a/>\r\n<b/>\r\n</r>\r\n",
         [](CXmlDoc& d) { d.FindElem(), d.IntoElem(), d.FindElem("a"), d.AddElem("n", "1"); },
         "<r>\r\n<a/>\r\n<n>1</n>\r\n<b/>\r\n</r>\r\n"},
        {"after an element without a line break", "<r><a/><b/></r>",
         [](CXmlDoc& d) { d.FindElem(), d.FindChildElem("a"), d.AddChildElem("n"); }, "<r><a/>\r\n<n/>\r\n<b/></r>"},
        {"at the end of a parent holding text", "<r>text</r>", [](CXmlDoc& d) { d.FindElem(), d.AddChildElem("n"); },
         "<r>text\r\n<n/>\r\n</r>"},
        {"into an empty element with attributes", "<r a=\"1\" />",
         [](CXmlDoc& d) { d.FindElem(), d.AddChildElem("n"); }, "<r a=\"1\" >\r\n<n/>\r\n</r>"},
        {"at the end of a document without a final line break", "<r/>", [](CXmlDoc& d) { d.AddElem("n"); },
         "<r/>\r\n<n/>\r\n"},
        {"into an empty document", "", [](CXmlDoc& d) { d.AddElem("n", "v"); }, "<n>v</n>\r\n"},
        {"with LF line ends", "<r>\n<a/>\n</r>\n",
         [](CXmlDoc& d) { d.FindElem(), d.FindChildElem(), d.AddChildElem("n"), d.AddChildElem("m"); },
         "<r>\n<a/>\n<n/>\r\n<m/>\r\n</r>\n"},
        {"attribute after a spaced empty tag", "<r />", [](CXmlDoc& d) { d.FindElem(), d.SetAttrib("k", "v"); },
         "<r k=\"v\" />"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CXmlDoc doc;
        ASSERT_TRUE(doc.SetDoc(c.doc));
        c.edit(doc);
        EXPECT_EQ(doc.GetDoc(), c.expected);
        CXmlDoc again;
        // Re-parsing the edited text checks that every edit leaves a well-formed document.
        EXPECT_TRUE(again.SetDoc(doc.GetDoc())) << again.GetError();
    }
}

TEST(XmlDocTest, InvalidNamesAreRefusedAndLeaveTheTextAlone) {
    CXmlDoc doc;
    ASSERT_TRUE(doc.SetDoc("<r/>"));
    ASSERT_TRUE(doc.FindElem());
    // Each name breaks XML name rules (empty, a leading digit or hyphen, or a space, '<', '/' or
    // '=' inside), and each refusal leaves both the text and the cursor as they were.
    for (std::string_view name : {"", "1a", "a b", "a<b", "a/", "-x", "a=b"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(doc.AddElem(name));
        EXPECT_FALSE(doc.AddChildElem(name));
        EXPECT_FALSE(doc.SetAttrib(name, "v"));
        EXPECT_EQ(doc.GetDoc(), "<r/>");
        EXPECT_EQ(doc.GetTagName(), "r");
    }
}

TEST(XmlDocTest, CursorWalksParentMainAndChild) {
    CXmlDoc doc;
    // FindElem skips the declaration and the comment before the root.
    ASSERT_TRUE(doc.SetDoc("<?xml version=\"1.0\"?>\r\n<!-- list -->\r\n<root><a id=\"1\"><x>1</x><y>2</y></a>"
                           "<b/><a id=\"2\"><x>3</x></a></root>"));
    // Before any FindElem there is no main element, so the tag name is empty and every child or
    // depth move fails.
    EXPECT_EQ(doc.GetTagName(), "");
    EXPECT_FALSE(doc.FindChildElem());
    EXPECT_FALSE(doc.IntoElem());
    EXPECT_FALSE(doc.OutOfElem());
    ASSERT_TRUE(doc.FindElem("root"));
    EXPECT_FALSE(doc.FindElem("root")); // no second root: the cursor stays
    EXPECT_EQ(doc.GetTagName(), "root");
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.FindElem("a"));
    EXPECT_EQ(doc.GetAttrib("id"), "1");
    ASSERT_TRUE(doc.FindChildElem("y"));
    EXPECT_EQ(doc.GetChildData(), "2");
    EXPECT_FALSE(doc.FindChildElem("x")); // searches after the current child only
    EXPECT_EQ(doc.GetChildTagName(), "y");
    doc.ResetChildPos();
    ASSERT_TRUE(doc.FindChildElem("x"));
    ASSERT_TRUE(doc.FindElem("a")); // skips <b/>, forgets the child
    EXPECT_EQ(doc.GetAttrib("id"), "2");
    EXPECT_EQ(doc.GetChildTagName(), "");
    ASSERT_TRUE(doc.FindChildElem());
    ASSERT_TRUE(doc.IntoElem()); // the child becomes the main element
    EXPECT_EQ(doc.GetTagName(), "x");
    EXPECT_EQ(doc.GetData(), "3");
    ASSERT_TRUE(doc.OutOfElem()); // the parent becomes main, the old main the child
    EXPECT_EQ(doc.GetAttrib("id"), "2");
    EXPECT_EQ(doc.GetChildTagName(), "x");
    ASSERT_TRUE(doc.OutOfElem());
    EXPECT_EQ(doc.GetTagName(), "root");
    EXPECT_EQ(doc.GetData(), ""); // has child elements
    // ResetMainPos rewinds only the main position among its siblings, so FindElem finds root
    // again; ResetPos then clears the whole cursor.
    doc.ResetMainPos();
    ASSERT_TRUE(doc.FindElem());
    EXPECT_EQ(doc.GetTagName(), "root");
    doc.ResetPos();
    EXPECT_EQ(doc.GetTagName(), "");
}

TEST(XmlDocTest, CursorStaysOnItsElementsAcrossEdits) {
    CXmlDoc doc;
    ASSERT_TRUE(doc.SetDoc("<r><a><c/></a><b/></r>"));
    ASSERT_TRUE(doc.FindElem());
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.FindElem("a"));
    ASSERT_TRUE(doc.FindChildElem("c"));
    ASSERT_TRUE(doc.AddChildElem("d", "4")); // after c
    // SetAttrib lengthens the main element's start tag, yet the child position still reads d
    // afterwards, so stored positions follow the text as it grows.
    ASSERT_TRUE(doc.SetAttrib("k", "v"));
    EXPECT_EQ(doc.GetChildTagName(), "d");
    EXPECT_EQ(doc.GetChildData(), "4");
    ASSERT_TRUE(doc.AddElem("e")); // after a, before b
    EXPECT_EQ(doc.GetTagName(), "e");
    // FindElem carries on from the newly added main element, so the next sibling found is b.
    ASSERT_TRUE(doc.FindElem());
    EXPECT_EQ(doc.GetTagName(), "b");
    // OutOfElem makes the parent main and the element it leaves, b, the child.
    ASSERT_TRUE(doc.OutOfElem());
    EXPECT_EQ(doc.GetTagName(), "r");
    EXPECT_EQ(doc.GetChildTagName(), "b");
    // Line breaks appear only around inserted elements; the original elements stay on one line.
    EXPECT_EQ(doc.GetDoc(), "<r><a k=\"v\"><c/>\r\n<d>4</d>\r\n</a>\r\n<e/>\r\n<b/></r>");
}

TEST(XmlDocTest, ReadingResolvesEntitiesAndSkipsMarkup) {
    struct Case {
        std::string content;
        std::string data;
    };
    // Only the five named entities and decimal or hex character references are resolved, the
    // latter written as UTF-8 (0x4e2d equals 20013, so both give the same three bytes). Unknown
    // names, a bare '&', references to zero, bad hex digits, values past the Unicode range,
    // surrogates and an unterminated entity stay verbatim. CDATA is returned raw, comments and
    // processing instructions are dropped, whitespace is kept, and an element holding a child
    // element yields empty data.
    const Case cases[] = {
        {"&lt;&amp;&gt;&apos;&quot;", "<&>'\""},
        {"&#65;&#x42;&#x4e2d;&#20013;", "AB\xE4\xB8\xAD\xE4\xB8\xAD"},
        {"&unknown; & &#0; &#xZZ; &#x110000; &#xD800; &lt", "&unknown; & &#0; &#xZZ; &#x110000; &#xD800; &lt"},
        {"<![CDATA[<b>&amp;</b>]]>", "<b>&amp;</b>"},
        {"a<!-- <b> -->b<?pi x?>c", "abc"},
        {" spaced\r\n", " spaced\r\n"},
        {"<c/>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        CXmlDoc doc;
        ASSERT_TRUE(doc.SetDoc("<a>" + c.content + "</a>")) << doc.GetError();
        ASSERT_TRUE(doc.FindElem("a"));
        EXPECT_EQ(doc.GetData(), c.data);
    }
}

TEST(XmlDocTest, AttributesReadAndReplace) {
    CXmlDoc doc;
    // "two" has spaces around '=' and a single-quoted value, to check both forms are read.
    ASSERT_TRUE(doc.SetDoc("<a one=\"1\" two = '&lt;2&apos;' three=\"a'b\"/>"));
    ASSERT_TRUE(doc.FindElem());
    EXPECT_EQ(doc.GetAttrib("two"), "<2'");
    EXPECT_EQ(doc.GetAttrib("three"), "a'b");
    // Attribute names are matched case-sensitively.
    EXPECT_EQ(doc.GetAttrib("Two"), "");
    // A replaced value keeps its original quote character and spacing, with '"' escaped even
    // inside single quotes; a new attribute is appended in double quotes just before "/>".
    ASSERT_TRUE(doc.SetAttrib("two", "x\"y"));
    ASSERT_TRUE(doc.SetAttrib("four", ""));
    using Attribs = std::vector<std::pair<std::string, std::string>>;
    // GetAttribs lists attributes in document order, including the one with an empty value.
    EXPECT_EQ(doc.GetAttribs(), (Attribs{{"one", "1"}, {"two", "x\"y"}, {"three", "a'b"}, {"four", ""}}));
    EXPECT_EQ(doc.GetDoc(), "<a one=\"1\" two = 'x&quot;y' three=\"a'b\" four=\"\"/>");
    EXPECT_FALSE(doc.SetChildAttrib("k", "v")); // no child element
}

TEST(XmlDocTest, MalformedTextGivesItsParseError) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Each text fails on its first problem; the last groups distinguish an end tag missing
    // altogether, one for another element, and one not closed by '>'.
    const Case cases[] = {
        {"hello", "Element tag not found"},
        {"<?xml version=\"1.0\"?> text", "Element tag not found"},
        {"<\"a\"/>", "Tag starts with quote"},
        {"< a/>", "Invalid node"},
        {"<a><1/></a>", "Invalid node"},
        {"<a/><!>", "Invalid node"},
        {"</a>", "Invalid node"},
        {"<a/><", "Invalid node"},
        {"<a><!-- open</a>", "End of tag not found"},
        {"<a><![CDATA[ open</a>", "End of tag not found"},
        {"<?xml version=\"1.0\"", "End of tag not found"},
        {"<!DOCTYPE a [ <!ELEMENT a ANY> <a/>", "End of tag not found"},
        {"<a b></a>", "End of tag not found"},
        {"<a b=c></a>", "End of tag not found"},
        {"<a<b/>", "End of tag not found"},
        {"<a/x>", "End of tag not found"},
        {"<a", "Abrupt end within tag"},
        {"<a b=\"1", "Abrupt end within tag"},
        {"<a b=", "Abrupt end within tag"},
        {"<a/", "Abrupt end within tag"},
        {"<a><b>", "End tag of b element not found"},
        {"<a>text", "End tag of a element not found"},
        {"<a><b></a>", "Expecting end tag of element b"},
        {"<a></b>", "End tag does not correspond to a"},
        {"<a></>", "End tag does not correspond to a"},
        {"<a></a", "End tag not completed for element a"},
        {"<a></a x>", "End tag not completed for element a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CXmlDoc doc;
        // Loading "<ok/>" first shows that a failed SetDoc clears the earlier content instead of
        // keeping it.
        ASSERT_TRUE(doc.SetDoc("<ok/>"));
        EXPECT_FALSE(doc.SetDoc(c.text));
        EXPECT_EQ(doc.GetError(), c.error);
        EXPECT_EQ(doc.GetDoc(), "");
        EXPECT_FALSE(doc.FindElem());
    }
}

TEST(XmlDocTest, WellFormedOdditiesParse) {
    // Empty or blank text, a lone declaration, a DOCTYPE whose internal subset hides ']' and '>'
    // inside quotes, two top-level elements, a leading byte-order mark, '>' inside a value,
    // punctuation in names and non-ASCII name bytes are all accepted.
    for (std::string text :
         {"", "  \r\n", "<?xml version=\"1.0\"?>", "<!DOCTYPE a [ <!-- ']' --> <!ENTITY e \">\"> ]><a/>", "<a/><b/>",
          "\xEF\xBB\xBF<a/>", "<a b='>'/>", "<a:b.c-d_e/>", "<\xE4\xB8\xAD/>"}) {
        CXmlDoc doc;
        EXPECT_TRUE(doc.SetDoc(text)) << text << ": " << doc.GetError();
    }
}

// Hostile input must cost linear time and no call-stack depth.
TEST(XmlDocTest, HostileInputStaysCheap) {
    // Nesting 200000 levels deep checks that parsing keeps no call frame per level, both when
    // every element closes and when none does.
    constexpr int kDepth = 200000;
    std::string open, close;
    for (int i = 0; i < kDepth; ++i)
        open += "<a>", close += "</a>";
    auto started = std::chrono::steady_clock::now();
    CXmlDoc doc;
    EXPECT_TRUE(doc.SetDoc(open + close));
    EXPECT_FALSE(doc.SetDoc(open));
    EXPECT_EQ(doc.GetError(), "End tag of a element not found");

    // 200000 attributes in one start tag must all be found, the last by name; without the closing
    // "/>" the same text fails.
    std::string attribs = "<a";
    for (int i = 0; i < kDepth; ++i)
        attribs += " k" + std::to_string(i) + "='v'";
    ASSERT_TRUE(doc.SetDoc(attribs + "/>"));
    ASSERT_TRUE(doc.FindElem());
    EXPECT_EQ(doc.GetAttrib("k" + std::to_string(kDepth - 1)), "v");
    EXPECT_EQ(doc.GetAttribs().size(), size_t{kDepth});
    EXPECT_FALSE(doc.SetDoc(attribs));

    // A million bare '&' stay verbatim in the data; an unterminated comment of a million dashes
    // fails instead of being rescanned.
    ASSERT_TRUE(doc.SetDoc("<a>" + std::string(1000000, '&') + "</a>"));
    ASSERT_TRUE(doc.FindElem());
    EXPECT_EQ(doc.GetData().size(), 1000000u);
    EXPECT_FALSE(doc.SetDoc("<a><!--" + std::string(1000000, '-') + "</a>"));
    // The bound is taken over the whole test, so any input here that costs quadratic time would
    // exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(XmlDocTest, GarbageAndTruncationNeverBreakTheDocument) {
    const std::string sample = kDeclUtf8 + "\r\n<!DOCTYPE r><r a=\"1\" b='2'><x>&lt;t&#x4e2d;</x><![CDATA[c]]>"
                                           "<!-- c --><y/><?p i?></r>\r\n";
    // The fixed seed makes the damaged inputs the same on every run.
    std::mt19937 random(7);
    std::vector<std::string> inputs;
    // Every prefix of the sample, from empty to whole, plus 2000 copies with four bytes
    // overwritten at random.
    for (size_t i = 0; i <= sample.size(); ++i)
        inputs.push_back(sample.substr(0, i));
    for (int i = 0; i < 2000; ++i) {
        std::string text = sample;
        for (int k = 0; k < 4; ++k)
            text[random() % text.size()] = static_cast<char>(random() % 256);
        inputs.push_back(text);
    }
    for (const std::string& text : inputs) {
        CXmlDoc doc;
        // A rejected input must still say why.
        if (!doc.SetDoc(text)) {
            EXPECT_FALSE(doc.GetError().empty()) << text;
            continue;
        }
        // FindElem walks the top-level siblings and FindChildElem each one's children, reading
        // everything to reach any out-of-range position.
        while (doc.FindElem()) {
            doc.GetData(), doc.GetAttribs();
            while (doc.FindChildElem())
                doc.GetChildData();
        }
        // Edits after a full walk must succeed and give text that parses again.
        ASSERT_TRUE(doc.AddElem("z", "<&>"));
        ASSERT_TRUE(doc.AddChildElem("c"));
        CXmlDoc again;
        ASSERT_TRUE(again.SetDoc(doc.GetDoc())) << doc.GetDoc();
    }
}

TEST(XmlDocTest, EmptyDocumentSavesNothing) {
    ldtest::CTempDir dir;
    CXmlDoc doc;
    // Saving an empty document reports success but creates no file.
    EXPECT_TRUE(doc.Save(dir / "empty.xml"));
    EXPECT_FALSE(ld::FileExists(dir / "empty.xml"));
}

// A save the disk refuses reports the file and leaves the previous file whole.
TEST(XmlDocTest, FailedSaveKeepsTheOldFile) {
    enum class Refusal { ReadOnlyFolder, FileSizeLimit };
    for (Refusal refusal : {Refusal::ReadOnlyFolder, Refusal::FileSizeLimit}) {
        // Root writes into read-only folders anyway; the size limit stops root as well.
        if (refusal == Refusal::ReadOnlyFolder && geteuid() == 0) continue;
        ldtest::CTempDir dir;
        const std::string path = dir / "LDConfig.cfg";
        const std::string old = kDeclUtf8 + "\r\n<Config>\r\n<Old>1</Old>\r\n</Config>\r\n";
        ldtest::WriteFile(path, old);
        CXmlDoc doc = MakeConfig(kDeclUtf8, {{"New", std::string(4096, 'x')}});

        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // SIGXFSZ is ignored so that passing the size limit makes the write fail instead of ending
        // the process; the limit, the handler and the folder's mode are restored straight after
        // Save.
        auto savedSignal = signal(SIGXFSZ, SIG_IGN);
        if (refusal == Refusal::ReadOnlyFolder) {
            chmod(dir.Path().c_str(), 0555);
        } else {
            rlimit limit = saved;
            // 1024 bytes is well below the document, whose New value alone is 4096 bytes.
            limit.rlim_cur = 1024;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        bool savedOk = doc.Save(path);
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, savedSignal);
        chmod(dir.Path().c_str(), 0755);

        EXPECT_FALSE(savedOk);
        // The error message embeds the full target path.
        EXPECT_EQ(doc.GetError(), "创建" + path + "失败！");
        // The previous file must be byte-identical after the refused save.
        EXPECT_EQ(ldtest::ReadFile(path), old);
    }
}

} // namespace
