#pragma once
// XML nodes, reader and writer: a practical subset (elements, double-quoted attributes,
// character data, the five named references and numeric ones, one leading declaration,
// comments and other "<!...>" declarations). Nodes are reference counted; a tree belongs to one
// thread at a time. Bytes are read and written as they stand, with no encoding conversion.

#include <cstdint>
#include <string>

#include "base/dynarray.h"
#include "base/strbuf.h"

// Deepest element nesting the reader accepts and the writer writes.
constexpr int kXMLMaxDepth = 512;

class XMLNode {
public:
    int32_t refs = 1;
    // The texts of the "<!...>" declarations that are not comments, joined by "><!".
    StrBuf declarations;
    // The element name; "xml" for a document node read from a file with a declaration.
    StrBuf tag;
    // All character data of the element, in reading order, blanks included.
    StrBuf text;
    PtrList<StrBuf> attrNames;    // owned
    PtrList<StrBuf> attrValues;   // owned, parallel to attrNames
    DynArray<XMLNode*> children;  // one reference each

    // A new node holds one reference, its creator's. Nodes live on the heap only.
    XMLNode() = default;
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;

    // Drops a reference; below 1 the node is destroyed and its children released (without
    // recursion, so any depth is safe).
    void Release();
    // Appends copies of the other node's texts (replacing this node's three strings),
    // attributes and a deep copy of each of its children.
    void CopyFrom(const XMLNode& other);

    void GetTag(StrBuf& out) const { out.Assign(tag); }

    int AttrCount() const { return attrNames.count; }
    // Null name or value is empty.
    void AddAttr(const char* name, const char* value);
    void AddAttrInt(const char* name, int value);        // "%d"
    void AddAttrDouble(const char* name, double value);  // "%lg"
    // Positions outside the list are ignored (an insert accepts 0..count).
    void InsertAttr(int i, const char* name, const char* value);
    void RemoveAttr(int i);
    // Attribute i's name / value; empty outside the list.
    void AttrName(int i, StrBuf& out) const;
    void AttrValue(int i, StrBuf& out) const;
    // Index of the first attribute named exactly name (case-sensitive); -1 when none.
    int FindAttr(const char* name) const;
    // That attribute's value and true; false with out untouched when it is absent.
    bool GetAttr(const char* name, StrBuf& out) const;
    // The first node of the subtree in pre-order with that attribute equal to value.
    XMLNode* FindByAttr(const char* name, const StrBuf& value);

    int ChildCount() const { return children.count; }
    XMLNode* Child(int i) const { return i >= 0 && i < children.count ? children.data[i] : nullptr; }
    // Each takes a reference on node. Positions outside the list are ignored.
    void AddChild(XMLNode* node);
    void InsertChild(int i, XMLNode* node);
    // Releases the old child i after taking the reference on the new one.
    void SetChild(int i, XMLNode* node);
    void RemoveChild(int i);
    // Appends a new child with that tag and text and returns it holding two references, the
    // parent's and the caller's (the caller releases its own).
    XMLNode* NewChild(const char* tag, const char* text);
    // Child i's tag / text / both; empty outside the list.
    void ChildTag(int i, StrBuf& out) const;
    void ChildText(int i, StrBuf& out) const;
    void ChildTagText(int i, StrBuf& outTag, StrBuf& outText) const;
    // Index of the first child tagged exactly "SETTINGS"; -1 when none.
    int FindSettings() const;

    // Parses the file into this empty node: 1 on success, 0 when it cannot be opened or is
    // malformed (what was read so far stays). A file of one element without declarations
    // reads as that element itself.
    int ReadFile(const char* path);
    // Replaces the file (atomically) by this node as a document: an "xml" node writes its
    // declaration and its only child, any other node is written as the root element. 1 on
    // success; 0 when the file cannot be written (the old one stays), the tree is nested
    // deeper than kXMLMaxDepth or a tag or attribute name is not an XML name (a letter, '_',
    // ':' or a byte above 127, then also digits, '-' and '.'), with the reason in error.
    // Reading what it wrote gives the same tree, except that blank text becomes the layout;
    // text beside children is written as it stands, without layout.
    int WriteFile(const char* path, std::string* error = nullptr) const;
    // The document text WriteFile writes; false (and the reason in error) when it would fail.
    bool WriteText(std::string& out, std::string* error = nullptr) const;

private:
    ~XMLNode();
};

// Appends text escaped for element text and attribute values: the five markup characters
// as named references, control bytes other than tab, LF and CR and the byte 127 as "&#n;".
void XMLEscape(const char* text, std::string& out);
