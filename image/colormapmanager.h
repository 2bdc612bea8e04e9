#pragma once
// The process's one keeper of colour maps: a list sorted by name (byte order) holding one
// reference on each map, filled from announced candidates by Scan and from files by Find and
// Add. Each file is read at most once and then shared; a changed file is noticed only by
// Scan or Reload. Scan, Find, Reload and Add are serialised by one lock, held while files are
// read and their error boxes shown; Count and NameAt take no lock.

#include <mutex>
#include <vector>

#include "base/strbuf.h"
#include "image/colormap.h"

// A file the manager is told about without reading it.
struct ColorMapCandidate {
    StrBuf name;
    StrBuf path;
};

class ColorMapManager {
public:
    ColorMapManager() = default;
    ~ColorMapManager();
    ColorMapManager(const ColorMapManager&) = delete;
    ColorMapManager& operator=(const ColorMapManager&) = delete;

    // Makes the process's manager (replacing an earlier one) and scans.
    static void Create();
    // Throws std::logic_error "ColorMapManager not initialised" before Create.
    static ColorMapManager* Get();

    // The map of that name (reading the file, or the file whose path is the name, when
    // needed) with one reference for the caller; null for an empty name or an unreadable file.
    ColorMap* Find(const StrBuf& name);
    // Reads the file as a map named by its path, replacing one of that name; its position,
    // or -1 when the file does not read.
    int Add(const char* path);
    // Reads the map at index again; its new position, or -1 (bad index, or the file no
    // longer reads and the map left the list).
    int Reload(int index);
    // Rebuilds the list from the candidates: maps whose file is unchanged are kept, the
    // others become placeholders read on their first Find.
    void Scan();
    int Count() const { return int(maps_.size()); }
    StrBuf NameAt(int index) const;
    // The manager owns the candidate from now on.
    void AddCandidate(ColorMapCandidate* candidate);
    void ClearCandidates();

private:
    void SortMaps();
    // Halving search: the index of the name, or -1 with *insertAt the sorted position.
    int Search(const StrBuf& name, int* insertAt) const;

    std::mutex lock_;
    std::vector<ColorMap*> maps_;
    std::vector<ColorMapCandidate*> candidates_;
};

// One of ".cube", ".1dlut", ".3dl", ".csp", ".ilut", ".olut", byte for byte.
bool IsColorMapExtension(const StrBuf& extension);
