#pragma once
// StrBuf: the program's string. A counted byte string, always NUL-terminated, that keeps up to
// 23 bytes inside the object and longer texts in one malloc block of HeapSize(length) bytes.
// Lengths and positions count bytes (int32); the Utf8* routines count characters. Growing a
// text past what the 32-bit length can hold throws std::length_error.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

class StrBuf {
public:
    static constexpr int kInlineMax = 23;

    // The text is `heap` when non-null, else `inlineText`; NUL at `length` either way.
    int32_t length = 0;
    char* heap = nullptr;
    char inlineText[24] = {};

    StrBuf() = default;
    // The first n bytes of text; empty when text is null.
    StrBuf(const char* text, int n);
    ~StrBuf();
    StrBuf(const StrBuf& other);
    StrBuf(StrBuf&& other) noexcept;  // the move construction: empty, then MoveAssign
    StrBuf& operator=(const StrBuf& other);
    StrBuf& operator=(StrBuf&& other) noexcept;

    static StrBuf FormatConstruct(const char* format, ...) __attribute__((format(printf, 1, 2)));

    void MoveAssign(StrBuf& other);
    void Assign(const StrBuf& other);
    void AssignC(const char* s);
    // Exactly those n bytes; text may point into this string's own text.
    void AssignN(const char* text, int n);
    void AssignInt(int v);
    // Takes ownership of a malloc'd C string (or null).
    void Adopt(char* block);
    // A malloc'd C string the caller frees; the string is left empty.
    char* Detach();

    const char* CStr() const { return heap ? heap : inlineText; }
    int Length() const { return length; }
    // The byte at i as a signed char value; 0 outside 0..length-1.
    int At(int i) const;
    // Stores c at i (ignored outside 0..length-1); a 0 byte truncates there.
    void SetAt(int i, char c);
    void Clear();
    // The one place storage changes; bytes between the old and new length are not initialised.
    void SetLength(int n);
    static int HeapSize(int n) { return (n + 16) & ~15; }

    // Copies n bytes to p and sets the length to p + n; src may lie in this string's own text.
    void WriteAt(int p, const char* src, int n);
    void AppendN(const char* text, int n);
    void Append(const StrBuf& other);
    void AppendC(const char* s);
    void AppendC4(const char* a, const char* b, const char* c, const char* d);
    void AppendChar(char c);
    void AppendInt(int v);
    void AppendDouble(double v);  // "%.10lg"
    // 1 to 4 UTF-8 bytes; 0 and values above 0x10FFFF append nothing.
    void AppendCodePoint(int codePoint);

    // printf-style, always with the "C" numeric conventions whatever the process locale.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatAt(int p, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

    int Compare(const StrBuf& other) const;
    int CompareC(const char* s) const;
    // ASCII-only case folding.
    int CompareNoCase(const StrBuf& other) const;
    int CompareNoCaseC(const char* s) const;
    bool StartsWith(const char* s) const;
    bool EndsWith(const char* s) const;
    int Find(char c) const;
    int FindLast(char c) const;
    int FindStr(const char* s) const;
    int FindSub(const char* s) const { return FindStr(s); }
    int FindNoCase(const char* s) const;

    // s < 0 counts from the end; start and count are clamped to the text. Returns the count taken.
    int AssignSubN(const char* text, int textLength, int start, int count);
    int AssignSub(const StrBuf& other, int start, int count);
    int AssignSubC(const char* s, int start, int count);
    int RemoveChar(char c);
    int RemoveChars(const char* set);
    int ReplaceChar(char from, char to);
    int ReplaceAll(const char* from, const char* to);
    // Every line break (LF, CR, CR LF, LF CR) becomes "\r\n".
    void ToCrLf();
    void NormalizeNewlines() { ToCrLf(); }
    void Trim();
    void ToLower();
    void ToUpper();
    // This string becomes the next whitespace-separated token of source at or after p; returns
    // the position after it, or -1 (and empty) when none is left.
    int NextToken(const StrBuf& source, int p);

    // Joins with "/" after a non-empty folder; each part may be null.
    void MakePathC(const char* drive, const char* folder, const char* name, const char* extension);
    void MakePath(const StrBuf* drive, const StrBuf* folder, const StrBuf* name, const StrBuf* extension);
    // Accepts "/" and "\" and a leading drive "X:"; each output may be null.
    void SplitPath(StrBuf* drive, StrBuf* folder, StrBuf* name, StrBuf* extension) const;

    int Utf8Length() const;

    // Frame-numbered file names (with the file routines): adds delta to the number that ends
    // the stem of the file name held here, keeping its zero-padded width; a stem without
    // digits gains one. False, string unchanged, when the new number would be negative.
    bool StepFrameNumber(int delta);
    bool PrevFrameNumber() { return StepFrameNumber(-1); }
    // Where the run of decimal digits that ends the text begins: the length when it ends in
    // no digit, 0 when it is all digits or empty.
    int TrailingDigitsStart() const;

    static StrBuf FromStdString(const std::string& text);
    static StrBuf Concat(const StrBuf& left, const StrBuf& right);
};

// The text, or "" for null.
inline const char* TextOrEmpty(const char* text) { return text ? text : ""; }

// Malloc'd copies the caller frees: of the C text (null gives ""), and of n bytes plus a NUL.
char* DupText(const char* text);
char* DupText(const char* text, size_t n);

// The extension of the last path component ("/" or "\" separated), with or without its dot;
// false (and an empty out) when there is none or it is all digits.
bool PathExtension(StrBuf& out, const char* path, bool withDot);

// The character at index i (negative counts from the end); empty at or beyond the end.
void Utf8CharAt(StrBuf& out, const char* text, int i);
// Character index of the first / last occurrence of the bytes of s; -1 when none or s is empty.
int Utf8Find(const char* text, const char* s);
int Utf8FindLast(const char* text, const char* s);
// Malloc'd copy with every precomposed character in its canonical decomposition (base letter
// and combining marks, marks in canonical order) and ligatures spelled out in their letters,
// over all of Unicode. Malformed bytes pass through; a failure of the Unicode data answers
// "error %d" with its code.
char* FoldUtf8(const char* text);
// Malloc'd copies with ASCII, Latin-1 Supplement and Latin Extended-A letters case-mapped.
char* Utf8UpperDup(const char* text);
char* Utf8LowerDup(const char* text);

// A minimal growable character buffer over malloc; always NUL-terminated.
class CharBuf {
public:
    char* data = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;

    explicit CharBuf(int initialCapacity);
    ~CharBuf();
    CharBuf(const CharBuf&) = delete;
    CharBuf& operator=(const CharBuf&) = delete;

    void AppendChar(char c);
    // Appends the text and keeps the NUL; the capacity doubles until both fit.
    void AppendC(const char* text);
    void AppendN(const char* text, size_t n);
};
