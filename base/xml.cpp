/*
 * Reads XML from a file into a tree of reference-counted nodes and writes such a tree back.
 * Reading is recursive: Parse gathers the content of one node and hands each start tag to
 * ParseElement, which calls Parse again until the matching end tag. ReadFile then folds a root
 * without a declaration into the node it was called on. Writing builds the complete text in
 * memory, refusing names and depths the reader would not take back, before the path is touched.
 * Attribute names and values are parallel arrays of strings the node owns, while children are
 * shared through their counts.
 */
#include "base/xml.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/fileutil.h"

namespace {

bool XMLIsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsEntityChar(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

// Character data grows by the larger of 2048 bytes and three eighths of its length.
using TextBuf = DynArray<char, 2048>;

void Append(StrBuf& s, const TextBuf& b) { s.AppendN(b.data, b.count); }
bool Equals(const StrBuf& s, const TextBuf& b) {
    return s.Length() == b.count && (b.count == 0 || std::memcmp(s.CStr(), b.data, size_t(b.count)) == 0);
}

StrBuf* NewText(const char* s) {
    auto* t = new StrBuf();
    t->AssignC(s);
    return t;
}

// Closes the gap by moving raw bytes, which suits the pointer arrays used here. The element is not
// freed, and i must be a valid index, or the byte count goes wrong.
template <typename T>
void RemoveAt(DynArray<T>& a, int i) {
    std::memmove(a.data + i, a.data + i + 1, sizeof(T) * size_t(a.count - i - 1));
    --a.count;
}

// Reads one character at a time with one character of look-ahead. Every step answers 0 for
// success and non-zero for failure.
class XMLReader {
public:
    explicit XMLReader(std::FILE* f) : f_(f) {}

    // The content of node n, which lies at the given element depth.
    int Parse(XMLNode& n, int depth);

private:
    // The unlocked read saves taking the stream lock per character, so no other thread may use the
    // stream during a parse.
    int Get() { return getc_unlocked(f_); }
    void Unget(int c) {
        // The C library promises one character of push-back, so a second Unget needs a Get in
        // between.
        if (c != EOF) std::ungetc(c, f_);
    }
    int ParseElement(XMLNode& e, int depth);
    int ParseAttr(XMLNode& n);
    int ParseEndTag(XMLNode& n);
    int ParseDeclaration(XMLNode& n);
    int ParseBang(XMLNode& n);
    // After '&': the decoded reference, or the text as it stood when it ends early.
    void XMLParseEntity(TextBuf& out);

    std::FILE* f_;
};

int XMLReader::Parse(XMLNode& n, int depth) {
    // One buffer serves all the text around the children: x, then a child, then y leave "xy" in
    // n.text, and the child's place within it is not kept.
    TextBuf buf;
    for (;;) {
        int c = Get();
        if (c == EOF) return 0;  // open elements end here; their text is dropped
        if (c == '\r') {
            int d = Get();
            if (d != '\n') Unget(d);
            buf.Push('\n');
            continue;
        }
        if (c == '&') {
            XMLParseEntity(buf);
            continue;
        }
        if (c != '<') {
            buf.Push(char(c));
            continue;
        }
        c = Get();
        if (c == EOF) return 1;
        if (c == '?') {
            // The declaration fills n itself, so an xml declaration at the top leaves the top node
            // tagged "xml" and no longer blank, which WriteText and ReadFile test for.
            if (ParseDeclaration(n)) return 1;
            continue;
        }
        if (c == '!') {
            if (ParseBang(n)) return 1;
            continue;
        }
        while (XMLIsSpace(c)) c = Get();
        if (c == EOF) return 1;
        if (c == '/') {
            int r = ParseEndTag(n);
            Append(n.text, buf);
            return r;
        }
        Unget(c);
        // One level of recursion per element: bound it before the stack runs out.
        if (depth >= kXMLMaxDepth) return 1;
        auto* e = new XMLNode();
        if (ParseElement(*e, depth + 1)) {
            e->Release();
            return 1;
        }
        // AddChild takes a reference of its own, so the one from creation is given up and the tree
        // is the sole owner.
        n.AddChild(e);
        e->Release();
    }
}

int XMLReader::ParseElement(XMLNode& e, int depth) {
    TextBuf name;
    for (;;) {
        int c = Get();
        if (c == EOF) return 1;
        if (c == '>' || c == '/' || XMLIsSpace(c)) {
            Unget(c);
            break;
        }
        name.Push(char(c));
    }
    e.tag.AssignN(name.data, name.count);
    bool slash = false;
    for (;;) {
        int c = Get();
        while (XMLIsSpace(c)) c = Get();
        if (c == '>') return slash ? 0 : Parse(e, depth);
        if (c == '/') {
            slash = true;
            continue;
        }
        Unget(c);
        if (ParseAttr(e)) return 1;
    }
}

int XMLReader::ParseAttr(XMLNode& n) {
    TextBuf name;
    for (;;) {
        int c = Get();
        if (c == EOF || c == '>') return 1;
        if (c == '=') break;
        if (!XMLIsSpace(c)) name.Push(char(c));
    }
    int c = Get();
    while (XMLIsSpace(c)) c = Get();
    // Double quotes are the one accepted delimiter; a value in single quotes fails the parse.
    if (c != '"') return 1;
    TextBuf value;
    for (;;) {
        c = Get();
        if (c == EOF) return 1;
        if (c == '"') break;
        if (c == '&')
            XMLParseEntity(value);
        else
            value.Push(char(c));
    }
    // Both strings are stored only once the value is complete, so a failure leaves the two arrays
    // equally long.
    auto* nameText = new StrBuf(name.data, name.count);
    auto* valueText = new StrBuf(value.data, value.count);
    n.attrNames.Push(nameText);
    n.attrValues.Push(valueText);
    return 0;
}

int XMLReader::ParseEndTag(XMLNode& n) {
    TextBuf name;
    for (;;) {
        int c = Get();
        if (c == EOF) return 1;
        if (c == '>') break;
        if (!XMLIsSpace(c)) name.Push(char(c));
    }
    return Equals(n.tag, name) ? 0 : 1;
}

int XMLReader::ParseDeclaration(XMLNode& n) {
    TextBuf target;
    for (;;) {
        int c = Get();
        if (c == EOF) return 1;
        if (c == '>' || c == '?' || XMLIsSpace(c)) {
            Unget(c);
            break;
        }
        target.Push(char(c));
    }
    n.tag.AssignN(target.data, target.count);
    for (;;) {
        int c = Get();
        while (XMLIsSpace(c)) c = Get();
        if (c == '?') return Get() == '>' ? 0 : 1;
        Unget(c);
        if (ParseAttr(n)) return 1;
    }
}

int XMLReader::ParseBang(XMLNode& n) {
    TextBuf body;
    for (;;) {
        int c = Get();
        if (c == EOF) return 1;
        if (c == '>') break;
        body.Push(char(c));
    }
    const char* b = body.data;
    int len = body.count;
    // A body in double dashes is a comment and is dropped. The length test keeps one pair of
    // dashes from serving as both ends and the indices in range.
    if (len >= 4 && b[0] == '-' && b[1] == '-' && b[len - 2] == '-' && b[len - 1] == '-') return 0;
    // Several declarations are joined so that WriteText, which puts one opening and one closing
    // mark around the whole string, writes each of them back in full.
    if (n.declarations.Length() > 0) n.declarations.AppendC("><!");
    n.declarations.AppendN(b, len);
    return 0;
}

void XMLReader::XMLParseEntity(TextBuf& out) {
    std::string name;
    for (;;) {
        int c = Get();
        if (c == EOF || c == ';') break;
        if (IsEntityChar(c)) {
            name.push_back(char(c));
            continue;
        }
        // A bare '&' is kept as text: in "a & b" the blank ends the name at once, '&' is stored
        // and the blank is read again as content. Pushing it back matters most when it is '<' or a
        // quote, which must still end the text.
        out.Push('&');
        for (char k : name) out.Push(k);
        Unget(c);
        return;
    }
    if (!name.empty() && name[0] == '#') {
        int d = 0;
        unsigned x = 0;
        unsigned v = 0;
        // 65 in decimal and 41 in hex both give 'A'. sscanf matches the x literally, hence a
        // format for each case; when none fits, v stays 0.
        if (std::sscanf(name.c_str(), "#%d", &d) == 1)
            v = unsigned(d);
        else if (std::sscanf(name.c_str(), "#X%x", &x) == 1 || std::sscanf(name.c_str(), "#x%x", &x) == 1)
            v = x;
        // Only the low byte is kept; a zero byte would cut the text short, so it adds nothing.
        if ((v & 0xFF) != 0) out.Push(char(v & 0xFF));
        return;
    }
    static const struct {
        const char* name;
        char c;
    } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& e : kNamed) {
        if (name == e.name) {
            out.Push(e.c);
            return;
        }
    }
    out.Push('?');
}

// ---- writer ----

void PutSpaces(std::string& out, int w) { out.append(size_t(w > 0 ? w : 0), ' '); }

// The name goes out unescaped, so CheckAttrNames must have passed the node first.
void WriteAttr(const XMLNode& n, int i, std::string& out) {
    out.push_back(' ');
    out.append(n.attrNames.data[i]->CStr());
    out.append("=\"");
    XMLEscape(n.attrValues.data[i]->CStr(), out);
    out.push_back('"');
}

// A '\r' counts as text here, unlike in XMLIsSpace.
bool HasText(const StrBuf& text) {
    const char* s = text.CStr();
    for (int i = 0; i < text.Length(); ++i)
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\n') return true;
    return false;
}

// A name the reader takes back as it was written: a letter, '_', ':' or a byte above 127
// first, then also digits, '-' and '.'. Anything else (empty, "?x", "!x", "a b", "a/b") would
// read as a declaration, another tag or a failure.
bool IsNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsXMLName(const StrBuf& name) {
    const auto* s = reinterpret_cast<const unsigned char*>(name.CStr());
    if (name.Length() == 0 || !IsNameStart(s[0])) return false;
    for (int i = 1; i < name.Length(); ++i)
        if (!IsNameStart(s[i]) && !(s[i] >= '0' && s[i] <= '9') && s[i] != '-' && s[i] != '.') return false;
    return true;
}

bool CheckAttrNames(const XMLNode& n, std::string* error) {
    for (const StrBuf* name : n.attrNames)
        if (!IsXMLName(*name)) {
            if (error) *error = "Invalid XML attribute name \"" + std::string(name->CStr()) + "\"";
            return false;
        }
    return true;
}

// Recursion is bounded by the depth test; a deeper tree fails instead of being written as a
// file the reader would refuse. In layout an element stands on its own indented line. An
// element whose text holds more than blanks and that has children is written with its text
// and children as they are, without layout: the reader keeps the blanks between children as
// text, so layout there would grow the text on every save.
bool WriteElement(const XMLNode& n, int w, int depth, bool layout, std::string& out, std::string* error) {
    // The root counts as 1, as in the reader, where Parse at depth kXMLMaxDepth refuses a further
    // child; both accept the same deepest tree.
    if (depth > kXMLMaxDepth) {
        if (error) *error = "XML nesting deeper than " + std::to_string(kXMLMaxDepth) + " levels";
        return false;
    }
    if (!IsXMLName(n.tag)) {
        if (error) *error = "Invalid XML element name \"" + std::string(n.tag.CStr()) + "\"";
        return false;
    }
    if (!CheckAttrNames(n, error)) return false;
    if (layout) PutSpaces(out, w);
    out.push_back('<');
    out.append(n.tag.CStr());
    for (int i = 0; i < n.attrNames.count; ++i) WriteAttr(n, i, out);
    bool hasText = HasText(n.text);
    if (n.children.count > 0) {
        out.push_back('>');
        // The text goes before the children, since its place among them is not stored. A node a
        // with an empty child b and no text gives three lines, b indented by two; with the text x
        // both stand on one line.
        if (hasText) XMLEscape(n.text.CStr(), out);
        if (!hasText) out.push_back('\n');
        for (const XMLNode* c : n.children)
            if (!WriteElement(*c, w + 2, depth + 1, !hasText, out, error)) return false;
        if (!hasText) PutSpaces(out, w);
        out.append("</");
        out.append(n.tag.CStr());
        out.push_back('>');
    } else if (hasText) {
        out.push_back('>');
        XMLEscape(n.text.CStr(), out);
        out.append("</");
        out.append(n.tag.CStr());
        out.push_back('>');
    } else {
        out.append("/>");
    }
    if (layout) out.push_back('\n');
    return true;
}

}  // namespace

void XMLEscape(const char* text, std::string& out) {
    if (!text) return;
    for (const char* p = text; *p; ++p) {
        // Unsigned, because bytes above 127 would be negative in a signed char and be taken for
        // control characters.
        auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"': out.append("&quot;"); break;
        case '&': out.append("&amp;"); break;
        case '\'': out.append("&apos;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        default:
            if ((c < 32 && c != '\t' && c != '\n' && c != '\r') || c == 127) {
                char buf[8];
                // The longest form, for 127, takes six characters and a NUL, which fits in buf.
                // XMLParseEntity turns the number back into the byte.
                int k = std::snprintf(buf, sizeof buf, "&#%d;", int(c));
                out.append(buf, size_t(k));
            } else {
                out.push_back(char(c));
            }
        }
    }
}

// ---- nodes ----

XMLNode::~XMLNode() {
    for (StrBuf* s : attrNames) delete s;
    for (StrBuf* s : attrValues) delete s;
}

void XMLNode::Release() {
    if (--refs >= 1) return;
    // A work list in place of recursion, so a long chain of nodes uses heap, not stack. A child
    // joins it only when its last reference goes, so nodes shared with another owner survive.
    std::vector<XMLNode*> doomed{this};
    while (!doomed.empty()) {
        XMLNode* n = doomed.back();
        doomed.pop_back();
        for (XMLNode* c : n->children)
            if (--c->refs < 1) doomed.push_back(c);
        n->children.count = 0;
        delete n;
    }
}

// Tag, text and declarations are replaced, while attributes and children are added after those
// already there. Children are cloned, not shared. Each clone is attached empty and filled later,
// so their order holds although the work list runs last in, first out.
void XMLNode::CopyFrom(const XMLNode& other) {
    // Counts are taken before anything is appended, so copying a node into itself is safe.
    std::vector<std::pair<const XMLNode*, XMLNode*>> work{{&other, this}};
    while (!work.empty()) {
        auto [src, dst] = work.back();
        work.pop_back();
        if (src != dst) {
            dst->declarations.Assign(src->declarations);
            dst->tag.Assign(src->tag);
            dst->text.Assign(src->text);
        }
        const int attrCount = src->attrNames.count;
        const int childCount = src->children.count;
        for (int i = 0; i < attrCount; ++i) {
            dst->attrNames.Push(new StrBuf(*src->attrNames.data[i]));
            dst->attrValues.Push(new StrBuf(*src->attrValues.data[i]));
        }
        for (int i = 0; i < childCount; ++i) {
            auto* copy = new XMLNode();
            dst->children.Push(copy);
            work.emplace_back(src->children.data[i], copy);
        }
    }
}

void XMLNode::AddAttr(const char* name, const char* value) {
    attrNames.Push(NewText(name));
    attrValues.Push(NewText(value));
}

void XMLNode::AddAttrInt(const char* name, int value) {
    auto* v = new StrBuf();
    v->Format("%d", value);
    attrNames.Push(NewText(name));
    attrValues.Push(v);
}

void XMLNode::AddAttrDouble(const char* name, double value) {
    auto* v = new StrBuf();
    // %lg keeps six significant digits, so 1234567 is stored as 1.23457e+06.
    v->Format("%lg", value);
    attrNames.Push(NewText(name));
    attrValues.Push(v);
}

void XMLNode::InsertAttr(int i, const char* name, const char* value) {
    if (i < 0 || i > attrNames.count) return;
    attrNames.Insert(i, NewText(name));
    attrValues.Insert(i, NewText(value));
}

void XMLNode::RemoveAttr(int i) {
    if (i < 0 || i >= attrNames.count) return;
    // The strings must be freed first, as RemoveAt overwrites the pointers.
    delete attrNames.data[i];
    delete attrValues.data[i];
    RemoveAt(attrNames, i);
    RemoveAt(attrValues, i);
}

void XMLNode::AttrName(int i, StrBuf& out) const {
    if (i >= 0 && i < attrNames.count)
        out.Assign(*attrNames.data[i]);
    else
        out.Clear();
}

void XMLNode::AttrValue(int i, StrBuf& out) const {
    if (i >= 0 && i < attrValues.count)
        out.Assign(*attrValues.data[i]);
    else
        out.Clear();
}

int XMLNode::FindAttr(const char* name) const {
    for (int i = 0; i < attrNames.count; ++i)
        if (attrNames.data[i]->CompareC(name) == 0) return i;
    return -1;
}

// When the name is absent out keeps its old content, whereas AttrValue empties it for a bad index.
bool XMLNode::GetAttr(const char* name, StrBuf& out) const {
    int i = FindAttr(name);
    if (i < 0) return false;
    out.Assign(*attrValues.data[i]);
    return true;
}

XMLNode* XMLNode::FindByAttr(const char* name, const StrBuf& value) {
    std::vector<XMLNode*> pending{this};
    while (!pending.empty()) {
        XMLNode* n = pending.back();
        pending.pop_back();
        int i = n->FindAttr(name);
        if (i >= 0 && n->attrValues.data[i]->Compare(value) == 0) return n;
        // Pushed in reverse so the first child is popped first: the search runs in document order
        // and returns the earliest match.
        for (int k = n->children.count - 1; k >= 0; --k) pending.push_back(n->children.data[k]);
    }
    return nullptr;
}

void XMLNode::AddChild(XMLNode* node) {
    if (!node) return;
    ++node->refs;
    children.Push(node);
}

void XMLNode::InsertChild(int i, XMLNode* node) {
    if (!node || i < 0 || i > children.count) return;
    ++node->refs;
    children.Insert(i, node);
}

void XMLNode::SetChild(int i, XMLNode* node) {
    if (!node || i < 0 || i >= children.count) return;
    // Counted before the old node is released, so putting the same node back into its slot does
    // not delete it.
    ++node->refs;
    XMLNode* old = children.data[i];
    children.data[i] = node;
    old->Release();
}

void XMLNode::RemoveChild(int i) {
    if (i < 0 || i >= children.count) return;
    XMLNode* old = children.data[i];
    RemoveAt(children, i);
    old->Release();
}

// The reference from creation is not given up, so it passes to the caller along with the pointer.
XMLNode* XMLNode::NewChild(const char* childTag, const char* childText) {
    auto* n = new XMLNode();
    n->tag.AssignC(childTag);
    n->text.AssignC(childText);
    AddChild(n);
    return n;
}

void XMLNode::ChildTag(int i, StrBuf& out) const {
    if (const XMLNode* c = Child(i))
        out.Assign(c->tag);
    else
        out.Clear();
}

void XMLNode::ChildText(int i, StrBuf& out) const {
    if (const XMLNode* c = Child(i))
        out.Assign(c->text);
    else
        out.Clear();
}

void XMLNode::ChildTagText(int i, StrBuf& outTag, StrBuf& outText) const {
    ChildTag(i, outTag);
    ChildText(i, outText);
}

int XMLNode::FindSettings() const {
    for (int i = 0; i < children.count; ++i)
        if (children.data[i]->tag.Length() == 8 && children.data[i]->tag.CompareC("SETTINGS") == 0) return i;
    return -1;
}

int XMLNode::ReadFile(const char* path) {
    // Closed on every way out, including an allocation failure inside the parse.
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> f(std::fopen(path, "r"));
    if (!f) return 0;
    XMLReader reader(f.get());
    // Parse adds to what the node already holds, and on failure whatever was read before the error
    // stays in it.
    int failed = reader.Parse(*this, 0);
    // A read error (a folder, a failing disk) is not the end of the file.
    if (std::ferror(f.get())) failed = 1;
    f.reset();
    // Without a declaration the top node has no tag and holds the root as its one child; the
    // root's content then moves up, so the node is the root itself. With an xml declaration the
    // root stays a child.
    if (tag.Length() == 0 && declarations.Length() == 0 && children.count == 1) {
        XMLNode* only = children.data[0];
        declarations.MoveAssign(only->declarations);
        tag.MoveAssign(only->tag);
        text.MoveAssign(only->text);
        for (StrBuf* s : only->attrNames) attrNames.Push(s);
        for (StrBuf* s : only->attrValues) attrValues.Push(s);
        // The strings now belong to this node; left in both lists they would be freed twice.
        only->attrNames.Clear();
        only->attrValues.Clear();
        children = std::move(only->children);
        // The node was held by the list just replaced, so its reference is given up by hand. Doing
        // it before the move would release its children too.
        only->Release();
    }
    return failed ? 0 : 1;
}

bool XMLNode::WriteText(std::string& out, std::string* error) const {
    out.clear();
    if (tag.Length() != 3 || tag.CompareC("xml") != 0) return WriteElement(*this, 0, 1, true, out, error);
    if (!CheckAttrNames(*this, error)) return false;
    out.append("<?xml");
    for (int i = 0; i < attrNames.count; ++i) WriteAttr(*this, i, out);
    out.append("?>\n");
    if (declarations.Length() > 0) {
        out.append("<!");
        out.append(declarations.CStr());
        out.append(">\n");
    }
    if (children.count == 1) return WriteElement(*children.data[0], 0, 1, true, out, error);
    return true;
}

int XMLNode::WriteFile(const char* path, std::string* error) const {
    std::string out;
    // A refused tree returns here, so an existing file at path stays as it was.
    if (!WriteText(out, error)) return 0;
    if (WriteFileAtomic(path, out)) return 1;
    if (error) *error = std::string("Cannot write ") + (path ? path : "");
    return 0;
}
