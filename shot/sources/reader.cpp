#include "shot/sources/reader.h"

#include <cstdio>
#include <cstring>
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
            fields.emplace_back(start, p);
            start = p + 1;
        }
    }
    if (start < end) fields.emplace_back(start, end);
    return fields;
}

}  // namespace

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
        const std::vector<std::string> columns = SplitFields(line.data());
        std::vector<std::string> values(columns.size());
        while (std::fgets(line.data(), kMetaLineBytes, f)) {
            const std::vector<std::string> fields = SplitFields(line.data());
            for (size_t j = 0; j < fields.size() && j < columns.size(); ++j)
                if (!fields[j].empty()) values[j] = fields[j];
            auto list = std::make_unique<KeyValList>();
            for (size_t j = 0; j < columns.size(); ++j)
                if (!columns[j].empty()) list->Set(columns[j].c_str(), values[j].c_str());
            frameMeta.push_back(std::move(list));
        }
    }
    std::fclose(f);
}

void Reader::ApplyMetadata(ImgBuffer* image, int frame) {
    const int n = int(frameMeta.size());
    if (frame >= n) frame = n - 1;
    if (image && frame >= 0 && frame < n && frameMeta[size_t(frame)]) image->MetaAssign(frameMeta[size_t(frame)].get());
}

StrBuf Reader::FrameFileName(int) { return StrBuf(); }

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
    if (reader->path.Length() == 0) {
        delete reader;
        return;
    }
    std::lock_guard<std::mutex> hold(mutex);
    for (size_t i = 0; i < readers.size(); ++i) {
        if (readers[i] == reader) return;
        if (readers[i]->path.Compare(reader->path) == 0) {
            delete readers[i];
            readers.erase(readers.begin() + std::ptrdiff_t(i));
            break;
        }
    }
    if (readers.size() >= 3) {
        delete readers.back();
        readers.pop_back();
    }
    readers.insert(readers.begin(), reader);
}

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

void ReaderPool::Clear() {
    std::lock_guard<std::mutex> hold(mutex);
    for (Reader* r : readers) delete r;
    readers.clear();
}

int ReaderPool::Count() {
    std::lock_guard<std::mutex> hold(mutex);
    return int(readers.size());
}
