/*
 * Turns a view-shift job's settings into a compact text and reads them back. Format appends one
 * item per field through the small Append helpers. Parse walks the text with one remembered value:
 * each "$value;" replaces it, and each letter that follows converts it with the reader for that
 * field's type. The letters in Format and in Parse's switch must therefore agree, while the order
 * of the items does not matter when each letter occurs once.
 */
#include "reproject/viewshiftsettings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/clocale.h"

void AppendIntItem(char letter, int value, StrBuf& out) { out.AppendFormat("$%d;%c", value, letter); }

// %g may switch to an exponent, as in "$1e+06;A" for 1000000, so a field written here has to be
// read by ReadReal.
void AppendRealItem(char letter, double value, StrBuf& out) { out.AppendFormat("$%g;%c", value, letter); }

void AppendTextItem(char letter, const char* text, StrBuf& out) { out.AppendFormat("$%s;%c", text, letter); }

namespace {

void AppendInt64Item(char letter, int64_t value, StrBuf& out) {
    out.AppendFormat("$%lld;%c", static_cast<long long>(value), letter);
}

void AppendPairItem(char letter, const int (&pair)[2], StrBuf& out) {
    out.AppendFormat("$%d,%d;%c", pair[0], pair[1], letter);
}

// A ';' inside the text would end the value early and turn the rest into letters. Written as
// "$wall;door;r", the names "wall;door" would make Parse set timingD and outputType to 0 before it
// reached r.
void AppendTextUnlessSeparator(char letter, const StrBuf& text, StrBuf& out) {
    if (text.Find(';') < 0) AppendTextItem(letter, text.CStr(), out);
}

// atoi's reading, saturated rather than undefined outside the int range.
int ReadInt(const char* s) {
    // Parsing in 64 bits first leaves room to clamp: "3000000000" becomes 2147483647, "12abc"
    // becomes 12, and text without leading digits gives 0.
    const long long v = std::strtoll(s, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

int64_t ReadInt64(const char* s) { return std::strtoll(s, nullptr, 10); }

// The explicit C locale keeps '.' as the decimal point, whatever locale the process has set.
double ReadReal(const char* s) { return strtod_l(s, nullptr, CLocale()); }

void ReadPair(const char* s, int (&pair)[2]) {
    CLocaleScope scope;
    int a = 0, b = 0;
    // Like sscanf("%d,%d"): what is read is stored, the rest kept.
    const int got = std::sscanf(s, "%d,%d", &a, &b);
    // "7" changes only the first number and "7,9" both; when nothing can be read, got is 0 or EOF
    // and the pair stays as it was.
    if (got >= 1) pair[0] = a;
    if (got >= 2) pair[1] = b;
}

}  // namespace

void ViewShiftSettings::Format(StrBuf& out) const {
    AppendRealItem('A', timingA, out);
    AppendIntItem('a', edgeAntialias, out);
    AppendInt64Item('C', sourceCamera, out);
    AppendInt64Item('c', viewingCamera, out);
    AppendIntItem('D', callerInt, out);
    AppendRealItem('d', timingD, out);
    AppendPairItem('F', sourceFrames, out);
    AppendPairItem('f', outputFrames, out);
    AppendIntItem('g', useGarbageSplines, out);
    AppendIntItem('h', textureHeight, out);
    AppendIntItem('i', interpolation, out);
    AppendTextUnlessSeparator('I', ignoreMeshes, out);
    AppendIntItem('l', compensateIllumination, out);
    AppendIntItem('L', timingL, out);
    AppendIntItem('o', outputType, out);
    AppendRealItem('p', pullIn, out);
    AppendRealItem('P', pushOut, out);
    AppendTextUnlessSeparator('r', removalMeshes, out);
    AppendIntItem('S', useSourceSplines, out);
    AppendIntItem('s', useViewingSplines, out);
    AppendIntItem('t', timingT, out);
    AppendIntItem('w', textureWidth, out);
    AppendIntItem('x', clipUvMaps, out);
}

void ViewShiftSettings::Parse(const char* text) {
    if (!text) return;
    StrBuf value;
    for (const char* p = text; *p;) {
        const char c = *p++;
        if (c == '$') {
            value.Clear();
            const char* end = p;
            while (*end && *end != ';') ++end;
            // Fields set by earlier items keep their new values.
            if (!*end) return;  // an item without its ';' is dropped
            value.AssignN(p, int(end - p));
            // Resumes just past the ';', so the next character is normally the item's letter.
            p = end + 1;
            continue;
        }
        // A letter outside an item applies the most recent value again.
        const char* v = value.CStr();
        // "$5;hw" sets both textureHeight and textureWidth to 5, since value lasts until the next
        // '$'. Case matters: 's' and 'S' are different fields.
        switch (c) {
        case 'a': edgeAntialias = ReadInt(v); break;
        case 'D': callerInt = ReadInt(v); break;
        case 'g': useGarbageSplines = ReadInt(v); break;
        case 'h': textureHeight = ReadInt(v); break;
        case 'i': interpolation = ReadInt(v); break;
        case 'l': compensateIllumination = ReadInt(v); break;
        case 'L': timingL = ReadInt(v); break;
        case 'o': outputType = ReadInt(v); break;
        case 'S': useSourceSplines = ReadInt(v); break;
        case 's': useViewingSplines = ReadInt(v); break;
        case 't': timingT = ReadInt(v); break;
        case 'w': textureWidth = ReadInt(v); break;
        case 'x': clipUvMaps = ReadInt(v); break;
        // Camera ids need the 64-bit reader, as ReadInt would clamp a large id to INT_MAX.
        case 'C': sourceCamera = ReadInt64(v); break;
        case 'c': viewingCamera = ReadInt64(v); break;
        // Read as a real, as it is written: an integer reading turned 2.75 into 2 and 1e+06 into 1.
        case 'A': timingA = ReadReal(v); break;
        case 'd': timingD = ReadReal(v); break;
        case 'p': pullIn = ReadReal(v); break;
        case 'P': pushOut = ReadReal(v); break;
        case 'F': ReadPair(v, sourceFrames); break;
        case 'f': ReadPair(v, outputFrames); break;
        case 'I': ignoreMeshes.AssignC(v); break;
        case 'r': removalMeshes.AssignC(v); break;
        // An unknown letter is skipped without touching value, so the items after it are still
        // read.
        default: break;
        }
    }
}
