#include "base/xml.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/strbuf.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

std::string Str(const StrBuf& s) { return std::string(s.CStr(), size_t(s.Length())); }

// Releases the node at the end of the scope.
struct NodeRef {
    XMLNode* node;
    explicit NodeRef(XMLNode* n = new XMLNode()) : node(n) {}
    ~NodeRef() {
        if (node) node->Release();
    }
    XMLNode* operator->() const { return node; }
    XMLNode& operator*() const { return *node; }
};

std::string Attr(const XMLNode& n, const char* name) {
    StrBuf v;
    return n.GetAttr(name, v) ? Str(v) : "<absent>";
}

std::string WriteText(const XMLNode& n) {
    std::string out;
    EXPECT_TRUE(n.WriteText(out));
    return out;
}

class XMLFileTest : public ::testing::Test {
protected:
    // Writes bytes to a file and reads it into node; the ReadFile result.
    int Read(const std::string& bytes, XMLNode& node) {
        fs::path p = dir / "in.xml";
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        return node.ReadFile(p.c_str());
    }
    std::string ReadBytes(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    TempFolder temp{"xml"};
    fs::path dir = temp.Path();
};

}  // namespace

TEST_F(XMLFileTest, DocumentShapes) {
    {
        NodeRef n;
        ASSERT_EQ(Read("<lens kind=\"3\">  <k1>0.5</k1>\n</lens>\n", *n), 1);
        EXPECT_EQ(Str(n->tag), "lens");
        EXPECT_EQ(Attr(*n, "kind"), "3");
        ASSERT_EQ(n->ChildCount(), 1);
        StrBuf tag, text;
        n->ChildTagText(0, tag, text);
        EXPECT_EQ(Str(tag), "k1");
        EXPECT_EQ(Str(text), "0.5");
        EXPECT_EQ(Str(n->text), "  \n");  // the pieces around the child, blanks included
    }
    {
        NodeRef n;
        ASSERT_EQ(Read("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lens/>\n", *n), 1);
        EXPECT_EQ(Str(n->tag), "xml");
        EXPECT_EQ(n->AttrCount(), 2);
        EXPECT_EQ(Attr(*n, "encoding"), "UTF-8");
        ASSERT_EQ(n->ChildCount(), 1);
        EXPECT_EQ(Str(n->Child(0)->tag), "lens");
        EXPECT_EQ(n->Child(0)->ChildCount(), 0);
    }
    {
        // Without a declaration, two top-level elements stay under an unnamed document node.
        NodeRef n;
        ASSERT_EQ(Read("<a/><b/>", *n), 1);
        EXPECT_EQ(Str(n->tag), "");
        EXPECT_EQ(n->ChildCount(), 2);
    }
    {
        // A DOCTYPE is kept; comments are dropped; several declarations are joined.
        NodeRef n;
        ASSERT_EQ(Read("<?xml version=\"1.0\"?>\n<!DOCTYPE cal SYSTEM \"cal.dtd\">\n<!-- note -->"
                       "<!ENTITY x>\r\n<cal><!-- inner --><SETTINGS/></cal>",
                       *n),
                  1);
        EXPECT_EQ(Str(n->declarations), "DOCTYPE cal SYSTEM \"cal.dtd\"><!ENTITY x");
        ASSERT_EQ(n->ChildCount(), 1);
        EXPECT_EQ(n->Child(0)->FindSettings(), 0);
        EXPECT_EQ(WriteText(*n),
                  "<?xml version=\"1.0\"?>\n<!DOCTYPE cal SYSTEM \"cal.dtd\"><!ENTITY x>\n"
                  "<cal>\n  <SETTINGS/>\n</cal>\n");
    }
}

TEST_F(XMLFileTest, AcceptedAndRefusedInputs) {
    struct Case {
        const char* text;
        int result;
    } cases[] = {
        {"<a><b>lost text", 1},            // open elements end at the end of the file
        {"<a >< b x = \"1\" / ></a>", 1},  // blanks inside tags
        {"<a></A>", 0},                    // end tags are case-sensitive
        {"<a><b></a></b>", 0},
        {"<a x='1'/>", 0},  // single quotes
        {"<a x/>", 0},      // attribute without a value
        {"<a x=1/>", 0},
        {"<a x=\"1/>", 0},  // unterminated value
        {"<a", 0},
        {"<a><", 0},
        {"<a></a", 0},
        {"<!DOCTYPE", 0},
        {"<?xml version=\"1.0\">", 0},  // a declaration must end with "?>"
        {"<a><?pi?></a>", 0},           // a declaration inside renames the element
        {"", 1},
    };
    for (const Case& c : cases) {
        NodeRef n;
        EXPECT_EQ(Read(c.text, *n), c.result) << c.text;
    }
    NodeRef n;
    ASSERT_EQ(Read("<a><b>lost text", *n), 1);
    EXPECT_EQ(Str(n->tag), "a");
    ASSERT_EQ(n->ChildCount(), 1);
    EXPECT_EQ(Str(n->Child(0)->text), "");
    // A failed read keeps the elements completed so far (a failing element is dropped), and
    // one remaining top-level element still becomes the node itself.
    NodeRef partial;
    ASSERT_EQ(Read("<ok/><r><bad x='1'/></r>", *partial), 0);
    EXPECT_EQ(Str(partial->tag), "ok");
    EXPECT_EQ(partial->ChildCount(), 0);
    NodeRef folder;
    EXPECT_EQ(folder->ReadFile(dir.c_str()), 0);
    NodeRef missing;
    EXPECT_EQ(missing->ReadFile((dir / "absent.xml").c_str()), 0);
}

TEST_F(XMLFileTest, LineEndsAndReferences) {
    NodeRef m;
    ASSERT_EQ(Read("<a v=\"x\r\ny &amp;&#65;\">l1\r\nl2\rl3\n"
                   "&amp;&lt;&gt;&quot;&apos;|&#65;&#x42;&#X43;&#x;&#0;&#256;&#321;|&nbsp;&AMP;|"
                   "a & b|&amp x</a>",
                   *m),
              1);
    EXPECT_EQ(Attr(*m, "v"), "x\r\ny &A");  // line ends in values stay as they are
    EXPECT_EQ(Str(m->text), "l1\nl2\nl3\n&<>\"'|ABCA|??|a & b|&amp x");
}

TEST_F(XMLFileTest, EscapedBytesReadBack) {
    std::string bytes;
    for (int c = 1; c < 128; ++c) bytes.push_back(char(c));
    bytes += "\xC3\xA9\xFF";
    NodeRef n;
    n->tag.AssignC("t");
    n->text.AssignC(bytes.c_str());
    n->AddAttr("v", bytes.c_str());
    fs::path p = dir / "esc.xml";
    ASSERT_EQ(n->WriteFile(p.c_str()), 1);
    std::string written = ReadBytes(p);
    EXPECT_NE(written.find("&#1;&#2;"), std::string::npos);
    EXPECT_NE(written.find("&#127;"), std::string::npos);
    EXPECT_NE(written.find("&quot;"), std::string::npos);
    NodeRef back;
    ASSERT_EQ(back->ReadFile(p.c_str()), 1);
    // Text and attribute come back byte for byte, except that the text's CR reads as LF.
    std::string expectText = bytes;
    expectText[12] = '\n';
    EXPECT_EQ(Str(back->text), expectText);
    EXPECT_EQ(Attr(*back, "v"), bytes);
}

TEST(XMLWriter, Layout) {
    NodeRef doc;
    doc->tag.AssignC("xml");
    doc->AddAttr("version", "1.0");
    XMLNode* root = doc->NewChild("root", "  \n\t");  // blank text writes no line
    root->AddAttrInt("n", -3);
    XMLNode* a = root->NewChild("a", "x<y");
    a->AddAttr("q", "\"&'");
    XMLNode* b = root->NewChild("b", nullptr);
    XMLNode* c = b->NewChild("c", "");
    XMLNode* d = root->NewChild("d", "\r");  // a carriage return counts as text
    b->text.AssignC(" mixed ");
    EXPECT_EQ(WriteText(*doc),
              "<?xml version=\"1.0\"?>\n"
              "<root n=\"-3\">\n"
              "  <a q=\"&quot;&amp;&apos;\">x&lt;y</a>\n"
              "  <b> mixed <c/></b>\n"  // text beside children: as it stands, no layout
              "  <d>\r</d>\n"
              "</root>\n");
    for (XMLNode* n : {root, a, b, c, d}) n->Release();

    // A root element written by itself has no declaration; "xml" with two children writes
    // only the declaration line.
    NodeRef clip;
    clip->tag.AssignC("clip");
    EXPECT_EQ(WriteText(*clip), "<clip/>\n");
    NodeRef two;
    two->tag.AssignC("xml");
    two->NewChild("a", "")->Release();
    two->NewChild("b", "")->Release();
    EXPECT_EQ(WriteText(*two), "<?xml?>\n");
}

TEST(XMLWriter, NumbersAreLocaleIndependent) {
    locale_t comma = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
    if (!comma) GTEST_SKIP() << "no de_DE.UTF-8 locale installed";
    locale_t previous = uselocale(comma);
    NodeRef n;
    n->AddAttrDouble("f", 0.5);
    n->AddAttrDouble("g", 1234567.0);
    n->AddAttrDouble("h", 1e-9);
    n->AddAttrInt("i", 1234567);
    uselocale(previous);
    freelocale(comma);
    EXPECT_EQ(Attr(*n, "f"), "0.5");
    EXPECT_EQ(Attr(*n, "g"), "1.23457e+06");
    EXPECT_EQ(Attr(*n, "h"), "1e-09");
    EXPECT_EQ(Attr(*n, "i"), "1234567");
}

TEST(XMLNodes, AttributesChildrenAndSearch) {
    NodeRef n;
    n->AddAttr("b", "2");
    n->AddAttr("B", "upper");
    n->InsertAttr(0, "a", "1");
    n->InsertAttr(3, "c", nullptr);
    n->InsertAttr(9, "ignored", "x");
    ASSERT_EQ(n->AttrCount(), 4);
    StrBuf name, value;
    n->AttrName(3, name);
    n->AttrValue(3, value);
    EXPECT_EQ(Str(name), "c");
    EXPECT_EQ(Str(value), "");
    EXPECT_EQ(n->FindAttr("B"), 2);
    EXPECT_EQ(n->FindAttr("C"), -1);
    n->RemoveAttr(1);
    n->RemoveAttr(7);
    EXPECT_EQ(n->AttrCount(), 3);
    EXPECT_EQ(Attr(*n, "b"), "<absent>");
    value.AssignC("keep");
    EXPECT_FALSE(n->GetAttr("zz", value));
    EXPECT_EQ(Str(value), "keep");

    // Pre-order search: the node itself, then each child's subtree in order.
    XMLNode* x = n->NewChild("x", "");
    XMLNode* deep = x->NewChild("deep", "");
    deep->AddAttr("id", "7");
    XMLNode* y = n->NewChild("y", "");
    y->AddAttr("id", "7");
    StrBuf seven;
    seven.AssignC("7");
    EXPECT_EQ(n->FindByAttr("id", seven), deep);
    EXPECT_EQ(y->FindByAttr("id", seven), y);
    seven.AssignC("7 ");
    EXPECT_EQ(n->FindByAttr("id", seven), nullptr);

    // Reference counts: the parent holds one, the caller of NewChild the other.
    EXPECT_EQ(y->refs, 2);
    XMLNode* z = new XMLNode();
    z->tag.AssignC("z");
    n->SetChild(1, z);  // releases y to the caller's reference only
    EXPECT_EQ(y->refs, 1);
    EXPECT_EQ(z->refs, 2);
    n->InsertChild(0, y);
    n->RemoveChild(2);  // z goes back to one reference
    EXPECT_EQ(z->refs, 1);
    StrBuf tag;
    n->ChildTag(0, tag);
    EXPECT_EQ(Str(tag), "y");
    n->ChildTag(5, tag);
    EXPECT_EQ(Str(tag), "");
    EXPECT_EQ(n->FindSettings(), -1);
    z->tag.AssignC("SETTINGS");
    n->AddChild(z);
    EXPECT_EQ(n->FindSettings(), 2);
    for (XMLNode* k : {x, deep, y, z}) k->Release();
}

TEST(XMLNodes, CopyFromIsDeep) {
    NodeRef src;
    src->tag.AssignC("root");
    src->declarations.AssignC("DOCTYPE r");
    src->AddAttr("k", "v");
    XMLNode* child = src->NewChild("c", "t");
    child->AddAttr("id", "1");
    child->NewChild("g", "")->Release();
    child->Release();

    NodeRef copy;
    copy->AddAttr("own", "kept");
    copy->CopyFrom(*src);
    EXPECT_EQ(Str(copy->tag), "root");
    EXPECT_EQ(Str(copy->declarations), "DOCTYPE r");
    EXPECT_EQ(copy->AttrCount(), 2);
    ASSERT_EQ(copy->ChildCount(), 1);
    EXPECT_NE(copy->Child(0), src->Child(0));
    EXPECT_EQ(copy->Child(0)->refs, 1);
    src->Child(0)->text.AssignC("changed");
    EXPECT_EQ(WriteText(*copy), "<root own=\"kept\" k=\"v\">\n  <c id=\"1\">t<g/></c>\n</root>\n");

    // Copying a node into itself appends one copy of what it had.
    copy->CopyFrom(*copy);
    EXPECT_EQ(copy->AttrCount(), 4);
    EXPECT_EQ(copy->ChildCount(), 2);
}

TEST_F(XMLFileTest, NestingIsBoundedAt512) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<e>";
    for (int i = 0; i < 100000; ++i) deep += "</e>";
    NodeRef n;
    EXPECT_EQ(Read(deep, *n), 0);

    std::string ok;
    for (int i = 0; i < 512; ++i) ok += "<e>";
    for (int i = 0; i < 512; ++i) ok += "</e>";
    NodeRef fine;
    ASSERT_EQ(Read(ok, *fine), 1);
    fs::path p = dir / "ok.xml";
    ASSERT_EQ(fine->WriteFile(p.c_str()), 1);  // what the reader accepts the writer writes
    NodeRef again;
    EXPECT_EQ(again->ReadFile(p.c_str()), 1);
    NodeRef over;
    EXPECT_EQ(Read("<e>" + ok + "</e>", *over), 0);

    // A built tree far deeper is refused by the writer, leaving the old file; copying,
    // searching and releasing it do not recurse.
    NodeRef top;
    top->tag.AssignC("e");
    XMLNode* at = top.node;
    for (int i = 0; i < 100000; ++i) {
        XMLNode* next = at->NewChild("e", "");
        next->Release();
        at = next;
    }
    at->AddAttr("id", "bottom");
    StrBuf bottom;
    bottom.AssignC("bottom");
    EXPECT_EQ(top->FindByAttr("id", bottom), at);
    NodeRef copy;
    copy->CopyFrom(*top);
    EXPECT_NE(copy->FindByAttr("id", bottom), nullptr);
    std::string before = ReadBytes(p);
    EXPECT_EQ(top->WriteFile(p.c_str()), 0);
    EXPECT_EQ(ReadBytes(p), before);
}

TEST_F(XMLFileTest, WriteFileFailures) {
    NodeRef n;
    n->tag.AssignC("a");
    EXPECT_EQ(n->WriteFile((dir / "no-folder" / "a.xml").c_str()), 0);
    fs::path p = dir / "a.xml";
    ASSERT_EQ(n->WriteFile(p.c_str()), 1);
    EXPECT_EQ(ReadBytes(p), "<a/>\n");
}

// What the reader would refuse or misread, the writer refuses with the reason, and the old
// file stays.
TEST_F(XMLFileTest, WriterRefusesInvalidNames) {
    struct Case {
        const char* tag;
        const char* attr;  // null: none
        const char* error;
    } cases[] = {
        {"", nullptr, "Invalid XML element name \"\""},       {"?pi", nullptr, "Invalid XML element name \"?pi\""},
        {"!x", nullptr, "Invalid XML element name \"!x\""},   {"a b", nullptr, "Invalid XML element name \"a b\""},
        {"a/b", nullptr, "Invalid XML element name \"a/b\""}, {"1a", nullptr, "Invalid XML element name \"1a\""},
        {"a", "", "Invalid XML attribute name \"\""},         {"a", "x=y", "Invalid XML attribute name \"x=y\""},
        {"a", "/x", "Invalid XML attribute name \"/x\""},
    };
    fs::path p = dir / "names.xml";
    {
        NodeRef good;
        good->tag.AssignC("_a:b-1.\xC3\xA9");
        good->AddAttr("x.y-z", "1");
        std::string error;
        ASSERT_EQ(good->WriteFile(p.c_str(), &error), 1) << error;
    }
    const std::string before = ReadBytes(p);
    for (const Case& c : cases) {
        NodeRef root;
        root->tag.AssignC("root");
        XMLNode* child = root->NewChild(c.tag, "t");
        if (c.attr) child->AddAttr(c.attr, "v");
        child->Release();
        std::string error;
        EXPECT_EQ(root->WriteFile(p.c_str(), &error), 0) << c.tag;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ReadBytes(p), before);
    }
    NodeRef doc;
    doc->tag.AssignC("xml");
    doc->AddAttr("?", "1");
    std::string text, error;
    EXPECT_FALSE(doc->WriteText(text, &error));
    EXPECT_EQ(error, "Invalid XML attribute name \"?\"");
}

// Text beside child elements, read from any layout, comes back unchanged after a save, and a
// second save writes the same bytes.
TEST_F(XMLFileTest, ReadWriteReadIsStable) {
    const char* inputs[] = {
        "<cal>\n  intro\n  <SETTINGS>\n    <k>1</k>\n  tail\n  </SETTINGS>\n  more <b/> end\n</cal>\n",
        "<?xml version=\"1.0\"?>\n<root a=\"1\">x<c>y<d/>z</c>w<e/></root>",
        "<r>\n\t<a/>\n\n<b>  </b>\n</r>",
    };
    for (const char* input : inputs) {
        NodeRef first;
        ASSERT_EQ(Read(input, *first), 1) << input;
        fs::path p = dir / "saved.xml";
        ASSERT_EQ(first->WriteFile(p.c_str()), 1);
        NodeRef second;
        ASSERT_EQ(second->ReadFile(p.c_str()), 1);
        const std::string once = ReadBytes(p);
        ASSERT_EQ(second->WriteFile(p.c_str()), 1);
        EXPECT_EQ(ReadBytes(p), once) << input;
        // Every text that holds more than blanks is kept exactly.
        std::vector<std::pair<const XMLNode*, const XMLNode*>> work{{first.node, second.node}};
        while (!work.empty()) {
            auto [a, b] = work.back();
            work.pop_back();
            EXPECT_EQ(Str(a->tag), Str(b->tag));
            if (a->text.CStr()[std::strspn(a->text.CStr(), " \t\n")] != 0) {
                EXPECT_EQ(Str(a->text), Str(b->text));
            }
            ASSERT_EQ(a->ChildCount(), b->ChildCount());
            for (int i = 0; i < a->ChildCount(); ++i) work.emplace_back(a->Child(i), b->Child(i));
        }
    }
}
