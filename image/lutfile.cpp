/*
 * Turns text LUT files into ColorMap objects. LoadColorMap creates the map, picks a reader by the
 * extension and deletes the map again when the reader answers false. A reader opens the file,
 * calls BeginFill and walks the lines: curve values gather in DblVec lists that become shapers,
 * lattice nodes gather in a PendingLattice that is poured into the map only after the last line.
 * Errors tied to a line leave through LineError, which shows the box and supplies the false. Each
 * reader sets up CLocaleScope before it parses a number, because sscanf and strtof follow the
 * locale.
 */
#include "image/lutfile.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/asciicase.h"
#include "base/fileutil.h"
#include "platform/clocale.h"
#include "platform/uihost.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsSpace(char c) { return IsBlank(c) || c == '\v' || c == '\f'; }

// The line's first word as "%<max>s" reads it; false when the line has none.
bool FirstWord(const char* line, char* word, int max) {
    while (IsSpace(*line)) ++line;
    // word needs max + 1 bytes: the loop stores at most max characters and the terminator comes
    // after them.
    int n = 0;
    while (n < max && *line && !IsSpace(*line)) word[n++] = *line++;
    word[n] = '\0';
    return n > 0;
}

// Up to max numbers as "%f %f ..." reads them; the count read. from_chars (locale-free and
// much faster than sscanf on the big lattices) with the scanf rules it lacks: leading blanks,
// a plus sign, and strtof's answer for a value beyond the float range.
int ScanFloats(const char* p, float* v, int max) {
    // from_chars works on a range and knows no terminator, so the end is found once here.
    const char* end = p + std::strlen(p);
    int n = 0;
    while (n < max) {
        while (p < end && IsSpace(*p)) ++p;
        // Kept from before the plus sign, since strtof below accepts the sign itself.
        const char* start = p;
        if (p < end && *p == '+') ++p;
        auto [next, ec] = std::from_chars(p, end, v[n]);
        // from_chars leaves v[n] untouched in this case. strtof turns 1e50 into infinity, which
        // the callers' Finite test then refuses, and 1e-60 into 0.
        if (ec == std::errc::result_out_of_range) {
            char* e;
            v[n] = std::strtof(start, &e);
            next = e;
        } else if (ec != std::errc()) {
            // The end of the line and a word that is no number both stop here; the count so far
            // tells the caller which lines are complete.
            break;
        }
        ++n;
        p = next;
    }
    return n;
}

bool Finite(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

void ShowBox(const StrBuf& text) { GetUIHost().MessageBox(text.CStr(), "Quarvelin", MB_OK | MB_ICONEXCLAMATION); }

// Always answers false, so a reader can report and fail in one return statement.
bool LineError(const char* path, int line) {
    StrBuf text;
    text.Format("Error in colormap information file '%s' line %d", path, line);
    ShowBox(text);
    return false;
}

// A lattice side of the files: 0 (no lattice) up to the largest side.
bool SideOk(long long side) { return side >= 0 && side <= kColorMapMaxSide; }

// The lattice of a file, held until the file is read: allocated only when the nodes are all
// there, so that a size no data fills costs nothing.
struct PendingLattice {
    // Zero until Declare runs, so a node that arrives before its declaration is refused by Add.
    // The largest lattice needs 256 * 256 * 256 = 16777216 nodes.
    int64_t expected = 0;  // nodes the declared sides need
    int declaredAt = 0;    // the line of the declaration
    std::vector<float> nodes;

    // A second declaration starts over: nodes gathered under the first are dropped.
    void Declare(int64_t r, int64_t g, int64_t b, int line) {
        expected = r * g * b;
        declaredAt = line;
        nodes.clear();
    }
    // False when the node is one more than the sides hold.
    bool Add(const float* v) {
        // nodes is flat, three floats to a node, hence the division.
        if (int64_t(nodes.size() / 3) >= expected) return false;
        nodes.insert(nodes.end(), v, v + 3);
        return true;
    }
    bool Full() const { return int64_t(nodes.size() / 3) == expected; }
    // The map's lattice from the nodes; false when it cannot be had.
    bool Fill(ColorMap* map) {
        // The readers store the three sides in the map before they call Fill.
        if (!map->AllocGrid()) return false;
        // Nodes go in exactly the order of the file.
        for (size_t i = 0; i + 3 <= nodes.size(); i += 3) map->PutNode(&nodes[i]);
        return true;
    }
};

// Closes the file on every path out of a reader.
struct File {
    std::FILE* f;
    explicit File(const char* path) : f(std::fopen(path, "r")) {}
    ~File() {
        if (f) std::fclose(f);
    }
};

// Numbers of one line; nonFinite tells whether the walk stopped at a NaN or infinity.
bool ParseDoubles(const char* line, int expected, DblVec& out, bool* nonFinite) {
    // Numbers read before a failure stay in out, so a false answer does not mean an empty list.
    out.Free();
    *nonFinite = false;
    const char* p = line;
    // Room for the 90 characters of the %90s below and the terminator.
    char word[91];
    for (;;) {
        while (*p && IsBlank(*p)) ++p;
        if (!*p) break;
        double v;
        if (std::sscanf(p, "%90s", word) != 1 || std::sscanf(word, "%lf", &v) != 1) return false;
        if (!std::isfinite(v)) {
            *nonFinite = true;
            return false;
        }
        out.Push(v);
        // The walk advances by the whole word, not by the characters that %lf used.
        p += std::strlen(word);
    }
    return out.Count() == expected;
}

}  // namespace

bool ParseDoubleList(const char* line, int expected, DblVec& out) {
    CLocaleScope c;
    bool nonFinite;
    return ParseDoubles(line, expected, out, &nonFinite);
}

bool ReadCubeFile(ColorMap* map, const char* path) {
    File file(path);
    if (!file.f) return false;
    CLocaleScope locale;
    map->BeginFill(0);
    // A size of 0 means not declared; the tests below all ask for more than 0.
    long long size1 = 0, size3 = 0;
    // Without a range or domain line, curve and lattice both cover 0..1.
    float lo1[3] = {0, 0, 0}, hi1[3] = {1, 1, 1}, lo3[3] = {0, 0, 0}, hi3[3] = {1, 1, 1};
    DblVec oneD[3];
    PendingLattice lattice;
    int lineNo = 0, size1Line = 0;
    char line[1024], word[201], text[1024];
    while (std::fgets(line, sizeof line, file.f)) {
        ++lineNo;
        if (!FirstWord(line, word, 200)) continue;
        if (EqualNoCase(word, "TITLE") || EqualNoCase(word, "BMD_TITLE")) {
            // The quoted form is tried first, so TITLE "a b" gives a b; without quotes the rest of
            // the line is the title. Either replaces the file name that LoadColorMap stored.
            if (std::sscanf(line, "%*s \"%1023[^\"]", text) != 1 && std::sscanf(line, "%*s %1023[^\n\r]", text) != 1)
                return LineError(path, lineNo);
            map->name.AssignC(text);
        } else if (EqualNoCase(word, "LUT_1D_SIZE")) {
            // Unlike a lattice side this size has no upper limit here: the curves grow row by row,
            // so a huge size reserves nothing and simply ends as unfilled.
            if (std::sscanf(line, "%*s %lld", &size1) != 1) return LineError(path, lineNo);
            size1Line = lineNo;
        } else if (EqualNoCase(word, "LUT_3D_SIZE")) {
            if (std::sscanf(line, "%*s %lld", &size3) != 1 || !SideOk(size3)) return LineError(path, lineNo);
            map->sizeR = map->sizeG = map->sizeB = int32_t(size3);
            lattice.Declare(size3, size3, size3, lineNo);
        } else if (EqualNoCase(word, "LUT_1D_INPUT_RANGE") || EqualNoCase(word, "LUT_3D_INPUT_RANGE")) {
            float r[2];
            if (std::sscanf(line, "%*s %f %f", r, r + 1) != 2 || !Finite(r, 2)) return LineError(path, lineNo);
            // Character 4 of LUT_1D_INPUT_RANGE is the 1, and of LUT_3D_INPUT_RANGE the 3.
            float* lo = word[4] == '1' ? lo1 : lo3;
            float* hi = word[4] == '1' ? hi1 : hi3;
            lo[0] = lo[1] = lo[2] = r[0];
            hi[0] = hi[1] = hi[2] = r[1];
        } else if (EqualNoCase(word, "DOMAIN_MIN") || EqualNoCase(word, "DOMAIN_MAX")) {
            float r[3];
            if (std::sscanf(line, "%*s %f %f %f", r, r + 1, r + 2) != 3 || !Finite(r, 3))
                return LineError(path, lineNo);
            const bool min = EqualNoCase(word, "DOMAIN_MIN");
            // A domain line carries no dimension, so it sets the limits of the curve and of the
            // lattice alike.
            std::memcpy(min ? lo1 : hi1, r, sizeof r);
            std::memcpy(min ? lo3 : hi3, r, sizeof r);
        } else if (word[0] == '#') {
            continue;
        } else {
            float v[3];
            // Any line that is no keyword or comment must begin with three numbers, so an unknown
            // keyword fails the file.
            if (ScanFloats(line, v, 3) != 3 || !Finite(v, 3)) return LineError(path, lineNo);
            // With both sizes declared, the curve rows come first. LUT_1D_SIZE 2 and LUT_3D_SIZE 2
            // mean two curve rows, then 2 * 2 * 2 = 8 nodes; a ninth node is an error.
            if (size1 > 0 && oneD[0].Count() < size1) {
                for (int c = 0; c < 3; ++c) oneD[c].Push(v[c]);
            } else if (size3 > 0) {
                if (!lattice.Add(v)) return LineError(path, lineNo);
            } else if (size1 > 0) {
                return LineError(path, lineNo);  // past the curve, with no lattice declared
            }
        }
    }
    // A declared size the data does not fill is an error at its declaration.
    if (size1 > 0 && oneD[0].Count() < size1) return LineError(path, size1Line);
    if (size3 > 0 && !lattice.Full()) return LineError(path, lattice.declaredAt);
    if (size3 > 0 && !lattice.Fill(map)) return LineError(path, lattice.declaredAt);
    const int n = oneD[0].Count();
    if (size1 > 0 && size3 > 0) {
        // A curve in front of a lattice: its outputs are brought into the lattice's range.
        for (int c = 0; c < 3; ++c) {
            const float d = hi3[c] - lo3[c];
            // An empty range gives the factor 0 instead of a division by zero. With a range of
            // 0..2 the factor is 0.5 and a curve output of 0.5 becomes 0.25.
            const double s = d == 0.0f ? 0.0 : 1.0 / double(d);
            for (double& y : oneD[c]) y = (y - lo3[c]) * s;
        }
    }
    ColorMapShaper** shapers[3] = {&map->shaperR, &map->shaperG, &map->shaperB};
    // Two points are the least a curve needs, and the spacing below divides by n - 1.
    if (size1 > 0 && n >= 2) {
        for (int c = 0; c < 3; ++c) {
            DblVec x;
            const float d = hi1[c] - lo1[c];
            // Inputs are spread evenly over the domain: five rows over 0..1 stand at 0, 0.25, 0.5,
            // 0.75 and 1.
            for (int i = 0; i < n; ++i) x.Push(double(lo1[c]) + double(d) * i / (n - 1));
            *shapers[c] = ColorMap::MakeShaper(x, oneD[c]);
        }
    } else if (size3 > 0 && size1 <= 0) {
        for (int c = 0; c < 3; ++c) {
            // With a lattice alone, a two-point shaper brings lo..hi to 0..1. A channel already on
            // 0..1 gets none, as it would change nothing.
            if (lo3[c] == 0.0f && hi3[c] == 1.0f) continue;
            DblVec x, y;
            x.Push(lo3[c]);
            x.Push(hi3[c]);
            y.Push(0.0);
            y.Push(1.0);
            *shapers[c] = ColorMap::MakeShaper(x, y);
        }
    }
    return true;
}

bool Read3dlFile(ColorMap* map, const char* path) {
    File file(path);
    if (!file.f) return false;
    CLocaleScope locale;
    map->BeginFill(1);
    int lineNo = 0;
    // Set by the first line that is neither empty nor a comment; that line only gives the lattice
    // side.
    bool header = false;
    PendingLattice lattice;
    char line[1024], word[1001];
    while (std::fgets(line, sizeof line, file.f)) {
        ++lineNo;
        if (!FirstWord(line, word, 1000) || word[0] == '#') continue;
        if (!header) {
            header = true;
            long long words = 0;
            // The side is the number of words, whose values are not looked at: 17 words declare 17
            // * 17 * 17 = 4913 nodes.
            for (const char* p = line; *p;) {
                while (*p && IsBlank(*p)) ++p;
                if (!*p) break;
                ++words;
                while (*p && !IsBlank(*p)) ++p;
            }
            if (!SideOk(words)) return LineError(path, lineNo);
            map->sizeR = map->sizeG = map->sizeB = int32_t(words);
            lattice.Declare(words, words, words, lineNo);
            continue;
        }
        // Room for a fourth number tells a node line, which has exactly three, from a longer one.
        float v[4];
        const int got = ScanFloats(line, v, 4);
        // Lines with four numbers or more are passed over, not treated as errors.
        if (got == 4) continue;
        if (got != 3 || !Finite(v, 3)) return LineError(path, lineNo);
        // Nodes are integers up to 4095 in the file: 4095 becomes 1.0 and 1023.75 would be 0.25.
        for (float& x : v) x /= 4095.0f;
        if (!lattice.Add(v)) return LineError(path, lineNo);
    }
    // A file of only blank and comment lines has no header and succeeds without a lattice.
    if (header && (!lattice.Full() || !lattice.Fill(map))) return LineError(path, lattice.declaredAt);
    return true;
}

bool ReadCspFile(ColorMap* map, const char* path) {
    File file(path);
    if (!file.f) return false;
    CLocaleScope locale;
    map->BeginFill(0);
    // A whole curve stands on one line, so the line buffer is far larger than in the other
    // readers.
    std::vector<char> buffer(262144);
    char* line = buffer.data();
    char word[201];
    // Counts only lines that are neither blank nor metadata, and the meaning of a line hangs on
    // this number: 1 and 2 identify the format, 3 to 11 hold three curves of three lines (count,
    // inputs, outputs), 12 the sides, and later ones the nodes. Error boxes show this count too.
    int L = 0;
    bool inMeta = false;
    long long count = 0;
    DblVec inputs, outputs;
    PendingLattice lattice;
    ColorMapShaper** shapers[3] = {&map->shaperR, &map->shaperG, &map->shaperB};
    while (std::fgets(line, int(buffer.size()), file.f)) {
        if (line[0] == '\0' || IsBlank(line[0])) continue;
        if (std::strncmp(line, "BEGIN METADATA", 14) == 0) {
            inMeta = true;
            continue;
        }
        if (std::strncmp(line, "END METADATA", 12) == 0) {
            inMeta = false;
            continue;
        }
        if (inMeta) continue;
        ++L;
        if (!FirstWord(line, word, 200)) continue;
        bool nonFinite = false;
        if (L == 1) {
            if (!EqualNoCase(word, "CSPLUTV100")) return LineError(path, L);
        } else if (L == 2) {
            if (!EqualNoCase(word, "3D")) return LineError(path, L);
        } else if (L <= 11 && L % 3 == 0) {
            if (std::sscanf(line, "%lld", &count) != 1) return LineError(path, L);
        } else if (L <= 11 && L % 3 == 1) {
            // A count that is negative or beyond int becomes -1, which no list length equals, so
            // the outputs line that follows fails.
            ParseDoubles(line, int(count > INT32_MAX || count < 0 ? -1 : count), inputs, &nonFinite);
            if (nonFinite) return LineError(path, L);
        } else if (L <= 11) {
            if (!ParseDoubles(line, int(count > INT32_MAX || count < 0 ? -1 : count), outputs, &nonFinite))
                return LineError(path, L);
            *shapers[(L - 5) / 3] = ColorMap::MakeShaper(inputs, outputs);
        } else if (L == 12) {
            long long s[3];
            if (std::sscanf(line, "%lld %lld %lld", s, s + 1, s + 2) != 3 || !SideOk(s[0]) || !SideOk(s[1]) ||
                !SideOk(s[2]))
                return LineError(path, L);
            map->sizeR = int32_t(s[0]);
            map->sizeG = int32_t(s[1]);
            map->sizeB = int32_t(s[2]);
            lattice.Declare(s[0], s[1], s[2], L);
        } else {
            float v[4];
            // Four are asked for so that a line with a fourth number is refused.
            if (ScanFloats(line, v, 4) != 3 || !Finite(v, 3) || !lattice.Add(v)) return LineError(path, L);
        }
    }
    // A file that ends before its lattice, or inside it, is cut short.
    if (L < 12) return LineError(path, L + 1);
    if (!lattice.Full() || !lattice.Fill(map)) return LineError(path, lattice.declaredAt);
    return true;
}

bool ReadTableLutFile(ColorMap* map, const char* path, bool output) {
    File file(path);
    if (!file.f) return false;
    CLocaleScope locale;
    // The line count is also the scale: N - 1 is the largest code, 4095 or 16383, and maps to 1.0.
    const int N = output ? 4096 : 16384;
    map->BeginFill(0);
    DblVec rgb[3];
    int lines = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, file.f)) {
        int v[3];
        // Lines that do not begin with three integers separated by commas, such as headings, are
        // skipped and not counted.
        if (std::sscanf(line, "%d,%d,%d", v, v + 1, v + 2) != 3) continue;
        // Past N lines the count alone decides.
        if (lines++ < N)
            for (int c = 0; c < 3; ++c) rgb[c].Push(v[c] / double(N - 1));
    }
    if (lines != N) {
        StrBuf text;
        text.Format("Wrong number of data lines in colormap information file '%s', %d vs expected %d.", path, lines, N);
        ShowBox(text);
        return false;
    }
    DblVec x;
    for (int i = 0; i < N; ++i) x.Push(i / double(N - 1));
    map->shaperR = ColorMap::MakeShaper(x, rgb[0]);
    map->shaperG = ColorMap::MakeShaper(x, rgb[1]);
    map->shaperB = ColorMap::MakeShaper(x, rgb[2]);
    return true;
}

ColorMap* LoadColorMap(const char* path, bool byPath) {
    int64_t fileTime = 0;
    // A file whose time cannot be had gives null without a message box.
    if (!path || !FileWriteTime(path, fileTime)) return nullptr;
    auto* map = new ColorMap();
    map->path.AssignC(path);
    map->fileTime = fileTime;
    StrBuf extension;
    // The base name goes in before the reader runs, so that a title in the file can replace it.
    map->path.SplitPath(nullptr, nullptr, &map->name, &extension);
    bool ok;
    if (extension.CompareNoCaseC(".cube") == 0 || extension.CompareNoCaseC(".1dlut") == 0)
        ok = ReadCubeFile(map, path);
    else if (extension.CompareNoCaseC(".3dl") == 0)
        ok = Read3dlFile(map, path);
    else if (extension.CompareNoCaseC(".csp") == 0)
        ok = ReadCspFile(map, path);
    else if (extension.CompareNoCaseC(".ilut") == 0)
        ok = ReadTableLutFile(map, path, false);
    else if (extension.CompareNoCaseC(".olut") == 0)
        ok = ReadTableLutFile(map, path, true);
    else
        ok = false;
    // A reader may fail with the map half filled, so the map is thrown away whole.
    if (!ok) {
        delete map;
        return nullptr;
    }
    // Set last, so the path wins over a title found in the file.
    if (byPath) map->name.AssignC(path);
    return map;
}
