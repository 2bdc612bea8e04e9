/*
 * Turns tab-separated side files into per-frame metadata, supplies blank frames for a shot without
 * images, and keeps idle readers for reuse. LoadMetadata splits each line and feeds it to the
 * frame table, which stores only changes; ApplyMetadata has a frame's full list rebuilt from them.
 * A finished reader goes through Release, which deletes it or hands it to its pool; the pool keeps
 * it only if it is still current, and Take later passes ownership back out.
 */
#include "shot/sources/reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "base/fileutil.h"
#include "image/derivedbuffers.h"

namespace {

constexpr int kMetaLineBytes = 20000;

bool IsPlaceholderName(const StrBuf& path) {
    StrBuf name;
    path.SplitPath(nullptr, nullptr, &name, nullptr);
    return name.StartsWith("empty_shot_");
}

// Every tab ends one field; the text after the last tab is one more field when not empty.
// The line ends at the first line feed, carriage return or its end.
std::vector<std::string> SplitFields(const char* line) {
    std::vector<std::string> fields;
    const char* end = line + std::strcspn(line, "\r\n");
    const char* start = line;
    for (const char* p = line; p < end; ++p) {
        if (*p == '\t') {
            // Empty fields are kept so that later ones stay in their columns: a, tab, tab, b gives
            // three fields.
            fields.emplace_back(start, p);
            start = p + 1;
        }
    }
    if (start < end) fields.emplace_back(start, end);
    return fields;
}

}  // namespace

void FrameMetaTable::BeginFile(std::vector<std::string> names) {
    File& file = files_.emplace_back();
    file.first = frames_;
    file.names = std::move(names);
    file.changes.resize(file.names.size());
    for (size_t j = 0; j < file.names.size(); ++j)
        if (!file.names[j].empty()) file.byName.push_back(j);
    // Keys in the list's own order, so that building one only appends.
    std::stable_sort(file.byName.begin(), file.byName.end(), [&file](size_t a, size_t b) {
        return std::strcmp(file.names[a].c_str(), file.names[b].c_str()) < 0;
    });
}

void FrameMetaTable::AddLine(const std::vector<std::string>& fields) {
    if (files_.empty()) return;
    File& file = files_.back();
    // An empty field records nothing and so keeps the column's earlier value: lines holding A,
    // nothing and B store (0, A) and (2, B).
    for (size_t j = 0; j < fields.size() && j < file.names.size(); ++j)
        if (!fields[j].empty() && !file.names[j].empty()) file.changes[j].emplace_back(frames_, fields[j]);
    ++frames_;
}

std::unique_ptr<KeyValList> FrameMetaTable::operator[](size_t i) const {
    if (i >= size()) return nullptr;
    const int32_t frame = int32_t(i);
    // Finds the first file that starts after the frame and steps back one. With files starting at
    // 0, 3 and 3, the second has no lines, and frame 3 goes to the third.
    auto holder = std::upper_bound(files_.begin(), files_.end(), frame,
                                   [](int32_t f, const File& file) { return f < file.first; });
    const File& file = *std::prev(holder);
    auto list = std::make_unique<KeyValList>();
    list->Reserve(int(file.byName.size()));
    for (size_t j : file.byName) {
        const auto& c = file.changes[j];
        // For changes (0, A) and (2, B), frame 1 gets A and frame 2 gets B; a column whose first
        // change comes later gets an empty value.
        auto after =
            std::upper_bound(c.begin(), c.end(), frame, [](int32_t f, const auto& change) { return f < change.first; });
        list->Set(file.names[j].c_str(), after == c.begin() ? "" : std::prev(after)->second.c_str());
    }
    return list;
}

Reader::~Reader() = default;

void Reader::SetPath(const char* newPath) {
    path.AssignC(newPath);
    fileTime = 0;
    if (path.Length() > 0) {
        int64_t t = 0;
        if (FileWriteTime(path.CStr(), t)) fileTime = t;
    }
}

bool Reader::IsCurrent() {
    if (path.Length() == 0) return false;
    if (IsPlaceholderName(path)) return true;
    int64_t t = 0;
    return FileWriteTime(path.CStr(), t) && t == fileTime;
}

// For D:\plates\run.mov this reads D:\plates\run_meta.txt, where the first line names the columns
// and each further line is one frame. Without that file the table stays as it was.
void Reader::LoadMetadata(const char* imagePath) {
    StrBuf image(imagePath ? imagePath : "", imagePath ? int(std::strlen(imagePath)) : 0);
    StrBuf drive, folder, name;
    image.SplitPath(&drive, &folder, &name, nullptr);
    name.AppendC("_meta");
    StrBuf ext("txt", 3);
    StrBuf side;
    side.MakePath(&drive, &folder, &name, &ext);

    std::FILE* f = std::fopen(side.CStr(), "r");
    if (!f) return;
    std::vector<char> line(kMetaLineBytes);
    if (std::fgets(line.data(), kMetaLineBytes, f)) {
        frameMeta.BeginFile(SplitFields(line.data()));
        while (std::fgets(line.data(), kMetaLineBytes, f)) frameMeta.AddLine(SplitFields(line.data()));
    }
    std::fclose(f);
}

void Reader::ApplyMetadata(ImgBuffer* image, int frame) {
    const int n = int(frameMeta.size());
    // With 10 frames, frame 12 becomes 9; with none, it becomes -1 and the test below returns.
    if (frame >= n) frame = n - 1;
    if (!image || frame < 0 || frame >= n) return;
    if (std::unique_ptr<KeyValList> list = frameMeta[size_t(frame)]) image->MetaAssign(list.get());
}

StrBuf Reader::FrameFileName(int) { return StrBuf(); }

// May destroy the reader, so the pointer must not be used afterwards.
void Reader::Release() {
    if (pool)
        pool->Return(this);
    else
        delete this;
}

NullReader::NullReader(double rate, uint8_t red, uint8_t green, uint8_t blue) : fill{red, green, blue}, rate(rate) {}

ImgBuffer* NullReader::ReadFrame(int, const FrameReadSettings*) {
    return new EmptyImgBuffer(Width(), Height(), fill[2], fill[1], fill[0]);
}

ReaderPool::~ReaderPool() { Clear(); }

ReaderPool& ReaderPool::Get() {
    static ReaderPool pool;
    return pool;
}

void ReaderPool::Put(Reader* reader) {
    if (!reader) return;
    // Take finds readers by path, so one without a path could never be found again.
    if (reader->path.Length() == 0) {
        delete reader;
        return;
    }
    std::lock_guard<std::mutex> hold(mutex);
    for (size_t i = 0; i < readers.size(); ++i) {
        // Must come before the path comparison, which would otherwise delete the very reader being
        // handed in.
        if (readers[i] == reader) return;
        if (readers[i]->path.Compare(reader->path) == 0) {
            delete readers[i];
            readers.erase(readers.begin() + std::ptrdiff_t(i));
            break;
        }
    }
    // The last reader is the one put longest ago: A, B and C pooled in turn, then D, leaves D, C,
    // B.
    if (readers.size() >= 3) {
        delete readers.back();
        readers.pop_back();
    }
    readers.insert(readers.begin(), reader);
}

// The mutex is not held here, because Put locks it itself and it is not recursive.
void ReaderPool::Return(Reader* reader) {
    if (!reader) return;
    if (reader->IsCurrent())
        Put(reader);
    else
        delete reader;
}

Reader* ReaderPool::Take(const char* path) {
    std::lock_guard<std::mutex> hold(mutex);
    for (size_t i = 0; i < readers.size(); ++i) {
        if (readers[i]->path.CompareC(path ? path : "") == 0) {
            Reader* r = readers[i];
            readers.erase(readers.begin() + std::ptrdiff_t(i));
            return r;
        }
    }
    return nullptr;
}

// Deletes directly, since Release could lead back into Put and lock the mutex a second time.
void ReaderPool::Clear() {
    std::lock_guard<std::mutex> hold(mutex);
    for (Reader* r : readers) delete r;
    readers.clear();
}

int ReaderPool::Count() {
    std::lock_guard<std::mutex> hold(mutex);
    return int(readers.size());
}
