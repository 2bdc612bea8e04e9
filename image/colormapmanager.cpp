/*
 * Keeps a sorted list of shared colour maps and puts off reading a candidate's file until its map
 * is asked for. Scan builds the list from the candidates, and Find swaps a placeholder for the map
 * read from its path. A list entry stands for one reference, given up when the entry is replaced
 * or dropped; Find adds another for its caller. Search halves the list, so changes to it must
 * leave it in ByName order. New candidates take effect at the next Scan.
 */
#include "image/colormapmanager.h"

#include <algorithm>
#include <stdexcept>

#include "base/fileutil.h"
#include "image/lutfile.h"

namespace {

ColorMapManager* gManager = nullptr;

bool ByName(const ColorMap* a, const ColorMap* b) { return a->name.Compare(b->name) < 0; }

}  // namespace

ColorMapManager::~ColorMapManager() {
    // Released and not deleted, because callers of Find may still hold references.
    for (ColorMap* m : maps_) m->Release();
    ClearCandidates();
}

void ColorMapManager::Create() {
    auto* manager = new ColorMapManager();
    delete gManager;
    gManager = manager;
    gManager->Scan();
}

ColorMapManager* ColorMapManager::Get() {
    if (!gManager) throw std::logic_error("ColorMapManager not initialised");
    return gManager;
}

void ColorMapManager::SortMaps() { std::stable_sort(maps_.begin(), maps_.end(), ByName); }

int ColorMapManager::Search(const StrBuf& name, int* insertAt) const {
    // Both bounds are exclusive, so an empty list skips the loop and gives insertion position 0.
    // Searching "b" in "a", "c" moves lo to 0, then hi to 1, and answers position 1.
    int lo = -1, hi = int(maps_.size());
    while (hi - lo > 1) {
        const int mid = (lo + hi) >> 1;
        const int c = name.Compare(maps_[size_t(mid)]->name);
        if (c < 0)
            hi = mid;
        else if (c > 0)
            lo = mid;
        else {
            *insertAt = mid;
            return mid;
        }
    }
    *insertAt = hi;
    return -1;
}

ColorMap* ColorMapManager::Find(const StrBuf& name) {
    if (name.Length() == 0) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    int insertAt = 0;
    int at = Search(name, &insertAt);
    if (at >= 0) {
        ColorMap* found = maps_[size_t(at)];
        if (!found->IsPlaceholder()) {
            found->AddRef();
            return found;
        }
        // Both strings are copied first, since Release may delete the placeholder that holds them.
        const StrBuf path = found->path;
        const StrBuf key = found->name;
        found->Release();
        if (ColorMap* read = LoadColorMap(path.CStr(), false)) {
            // Keeps the placeholder's name, so that the list stays sorted and Scan finds it.
            read->name = key;
            // One reference is for the list and one for the caller; a new map starts at 0.
            read->AddRef();
            read->AddRef();
            maps_[size_t(at)] = read;
            return read;
        }
        // The list's reference is already gone, so the entry must leave too. The name is then
        // tried as a path.
        maps_.erase(maps_.begin() + at);
    }
    ColorMap* read = LoadColorMap(name.CStr(), true);
    if (!read) return nullptr;
    Search(read->name, &insertAt);
    read->AddRef();
    read->AddRef();
    maps_.insert(maps_.begin() + insertAt, read);
    return read;
}

int ColorMapManager::Add(const char* path) {
    std::lock_guard<std::mutex> guard(lock_);
    ColorMap* read = LoadColorMap(path, true);
    if (!read) return -1;
    read->AddRef();
    for (size_t i = 0; i < maps_.size(); ++i) {
        if (maps_[i]->name.Compare(read->name) == 0) {
            maps_[i]->Release();
            maps_[i] = read;
            return int(i);
        }
    }
    maps_.push_back(read);
    SortMaps();
    // Sorting may have moved the new map, so its position is looked up by pointer afterwards.
    return int(std::find(maps_.begin(), maps_.end(), read) - maps_.begin());
}

int ColorMapManager::Reload(int index) {
    std::lock_guard<std::mutex> guard(lock_);
    if (index < 0 || index >= int(maps_.size())) return -1;
    ColorMap* old = maps_[size_t(index)];
    const StrBuf path = old->path;
    // A map named by its path is read again under that same naming, so its name survives the
    // reload.
    const bool byPath = path.Compare(old->name) == 0;
    ColorMap* read = LoadColorMap(path.CStr(), byPath);
    old->Release();
    if (read) {
        read->AddRef();
        maps_[size_t(index)] = read;
    } else {
        maps_.erase(maps_.begin() + index);
    }
    SortMaps();
    if (!read) return -1;
    int last = -1;
    for (size_t i = 0; i < maps_.size(); ++i)
        if (maps_[i]->name.Compare(read->name) == 0) last = int(i);
    return last;
}

void ColorMapManager::Scan() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<ColorMap*> fresh;
    for (const ColorMapCandidate* c : candidates_) {
        ColorMap* same = nullptr;
        for (ColorMap* m : maps_)
            if (m->name.Compare(c->name) == 0) {
                same = m;
                break;
            }
        int64_t fileTime = 0;
        if (same && FileWriteTime(c->path.CStr(), fileTime) && fileTime == same->fileTime) {
            // The kept map gains its new list's reference before the old list is released below.
            // Its count goes from 1 to 2 and back, and never reaches the point of deletion.
            same->AddRef();
            fresh.push_back(same);
        } else if (c->path.Length() > 0 && FileExists(c->path.CStr())) {
            auto* placeholder = new ColorMap();
            placeholder->path = c->path;
            c->path.SplitPath(nullptr, nullptr, &placeholder->name, nullptr);
            placeholder->AddRef();
            fresh.push_back(placeholder);
        }
    }
    std::stable_sort(fresh.begin(), fresh.end(), ByName);
    for (ColorMap* m : maps_) m->Release();
    maps_ = std::move(fresh);
}

StrBuf ColorMapManager::NameAt(int index) const {
    if (index < 0 || index >= int(maps_.size())) return StrBuf();
    return maps_[size_t(index)]->name;
}

void ColorMapManager::AddCandidate(ColorMapCandidate* candidate) {
    try {
        candidates_.push_back(candidate);
    } catch (...) {
        // The caller has already given up ownership, so a candidate that cannot be stored is freed
        // here.
        delete candidate;
    }
}

void ColorMapManager::ClearCandidates() {
    for (ColorMapCandidate* c : candidates_) delete c;
    candidates_.clear();
}

bool IsColorMapExtension(const StrBuf& extension) {
    static const char* const kExtensions[] = {".cube", ".1dlut", ".3dl", ".csp", ".ilut", ".olut"};
    for (const char* e : kExtensions)
        if (extension.CompareC(e) == 0) return true;
    return false;
}
