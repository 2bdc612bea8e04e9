// Image buffers: row reads and writes of a 4K frame per class, with the vector twins (AVX2
// and F16C) off and on, against memcpy of the same bytes; F16C half rows against the portable
// Imath path; colour-map lookups against an
// OpenColorIO CPU processor on the same .cube (when OpenColorIO is found); a 65^3 .cube parse
// against a from_chars loop over the same text; 4K buffer make/destroy through the recycle
// slots against malloc/free.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image/bufferfactory.h"
#include "image/colormap.h"
#include "image/lutfile.h"
#include "platform/cpufeatures.h"
#include "settings/startupvalues.h"
#include "tests/support/tempfolder.h"

#ifdef QUARVELIN_HAVE_OCIO
#include <OpenColorIO/OpenColorIO.h>
namespace OCIO = OCIO_NAMESPACE;
#endif

namespace {

constexpr int kW = 3840, kH = 2160;

// ---- Row conversions

enum class Row { Read8, Read16Rgba, ReadFloat, Native, Write8, Write16Rgba, WriteFloat };

// The case order is a contract: kClassNames, the per table in RowBytes and the Native branches of
// BM_Row are all indexed by the same number, 0 to 7. A class added or moved here must move in all
// of them.
ImgBuffer* MakeClass(int which) {
    switch (which) {
    case 0: return NewGeneric24(kW, kH, nullptr);
    case 1: return NewMono24(kW, kH, nullptr);
    case 2: return NewGeneric48(kW, kH, nullptr);
    case 3: return NewMono48(kW, kH, nullptr);
    case 4: return NewGenericHalf(kW, kH, 1.0f, nullptr);
    case 5: return NewMonoHalf(kW, kH, 1.0f, nullptr);
    case 6: return NewGenericFloat(kW, kH, 1.0f, nullptr);
    default: return NewMonoFloat(kW, kH, 1.0f, nullptr);
    }
}
const char* const kClassNames[] = {"Generic24",   "Mono24",   "Generic48",    "Mono48",
                                   "GenericHalf", "MonoHalf", "GenericFloat", "MonoFloat"};

// Bytes a pixel of each row format.
size_t RowBytes(Row r, int which) {
    // Counts the bytes on the caller's side of the call, not those the buffer stores, so a float
    // buffer read as 8-bit still counts 3 a pixel.
    switch (r) {
    case Row::Read8:
    case Row::Write8: return 3;
    case Row::Read16Rgba:
    case Row::Write16Rgba: return 8;
    case Row::ReadFloat:
    case Row::WriteFloat: return 12;
    case Row::Native: {
        // Entry 5, the mono half class, is 4 and not 2, because BM_Row reads its native row as
        // floats.
        const size_t per[] = {3, 1, 6, 2, 6, 4, 12, 4};
        return per[which];
    }
    }
    return 0;
}

// The processor as it is, with F16C (leaf 1) or AVX2 (leaf 7) forced off.
bool gForce = true;
bool gAvx2 = true;
void FakeCpuid(uint32_t leaf, uint32_t sub, uint32_t regs[4]) {
    __asm__ volatile("cpuid" : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3]) : "a"(leaf), "c"(sub));
    // Leaf 1 reports F16C in bit 29 of ECX, and leaf 7, subleaf 0, reports AVX2 in bit 5 of EBX.
    // Bits are only ever cleared, so a processor without the feature never appears to have it.
    if (leaf == 1 && !gForce) regs[2] &= ~(1u << 29);
    if (leaf == 7 && sub == 0 && !gAvx2) regs[1] &= ~(1u << 5);
}
uint64_t FakeXgetbv() {
    uint32_t lo, hi;
    // Register 0 holds the mask of vector state the system saves, returned in EDX:EAX. It is
    // passed on unaltered, since only the cpuid bits are faked.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t(hi) << 32) | lo;
}
const CpuidSource kFake{FakeCpuid, FakeXgetbv};

void SetF16c(bool on) {
    gForce = on;
    // AVX2 stays on so that the two runs of a conversion benchmark differ in the F16C bit alone.
    // Both flags must be set before the detection below, because FakeCpuid reads them when it is
    // called.
    gAvx2 = true;
    SetCpuidSourceForTesting(&kFake);
    DetectCpuFeatures();
}

// Every vector twin of the rows (AVX2 and F16C) on, or all off.
void SetTwins(bool on) {
    gForce = gAvx2 = on;
    SetCpuidSourceForTesting(&kFake);
    DetectCpuFeatures();
}

void BM_Row(benchmark::State& state, int which, Row r, bool avx2) {
    // The avx2 argument switches F16C as well, so a baseline row runs with both bits cleared.
    SetTwins(avx2);
    // SetTwins cannot add a missing feature, so on a processor without AVX2 the row is reported as
    // skipped and not timed under a wrong label.
    if (avx2 && !(CpuFeatures() & kCpuAvx2)) {
        state.SkipWithError("no AVX2");
        return;
    }
    std::unique_ptr<ImgBuffer> b(MakeClass(which));
    // 12 bytes a pixel fits the widest format, three floats, so one allocation size serves every
    // case. WriteRow8 needs only the first 3 bytes a pixel.
    std::vector<uint8_t> init(size_t(kW) * 12, 100);
    // Fills the whole frame before timing starts, so that the reads find defined pixels.
    for (int y = 0; y < kH; ++y) b->WriteRow8(0, y, kW, init.data());
    // Rows to write: bytes of 100 read as 8-bit, 16-bit (25700) and float (about 1.8e-19) values.
    std::vector<uint8_t> out(size_t(kW) * 12, 100);
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y) {
            // The format is chosen once a row, not once a pixel, so over 3840 pixels the switch
            // costs next to nothing.
            switch (r) {
            case Row::Read8: b->ReadRow8(0, y, kW, out.data()); break;
            case Row::Read16Rgba: b->ReadRow16Rgba(0, y, kW, reinterpret_cast<uint16_t*>(out.data())); break;
            case Row::ReadFloat: b->ReadRowFloat(0, y, kW, reinterpret_cast<float*>(out.data())); break;
            // Picks the read that matches the class's own layout; classes 5 and 7 both end in the
            // grey float read. For Generic24 and GenericFloat this is the same call as ReadRow8
            // and ReadRowFloat, so those two rows should time alike.
            case Row::Native:
                if (which == 2)
                    b->ReadRow16Rgb(0, y, kW, reinterpret_cast<uint16_t*>(out.data()));
                else if (which == 4)
                    b->ReadRowHalf(0, y, kW, reinterpret_cast<half*>(out.data()));
                else if (which == 6)
                    b->ReadRowFloat(0, y, kW, reinterpret_cast<float*>(out.data()));
                else if (which == 0)
                    b->ReadRow8(0, y, kW, out.data());
                else if (which == 1)
                    b->ReadGreyRow8(0, y, kW, out.data());
                else if (which == 3)
                    b->ReadGreyRow16(0, y, kW, reinterpret_cast<uint16_t*>(out.data()));
                else
                    b->ReadGreyRowFloat(0, y, kW, reinterpret_cast<float*>(out.data()));
                break;
            case Row::Write8: b->WriteRow8(0, y, kW, out.data()); break;
            case Row::Write16Rgba: b->WriteRow16Rgba(0, y, kW, reinterpret_cast<uint16_t*>(out.data())); break;
            case Row::WriteFloat: b->WriteRowFloat(0, y, kW, reinterpret_cast<float*>(out.data())); break;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    // One pass of ReadRow8 counts 3840 x 2160 x 3 = 24,883,200 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * int64_t(RowBytes(r, which)));
    // Puts the vector twins back on, so that a baseline row does not leave them off for whatever
    // runs next.
    SetTwins(true);
}

void BM_Memcpy(benchmark::State& state) {
    const size_t perPixel = size_t(state.range(0));
    // The source is a whole frame but the target a single row used again and again, the same
    // memory pattern as the row reads in BM_Row.
    std::vector<uint8_t> src(size_t(kW) * kH * perPixel, 7), row(size_t(kW) * perPixel);
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y) std::memcpy(row.data(), src.data() + size_t(y) * row.size(), row.size());
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
// The arguments are the bytes a pixel that RowBytes can return, so each BM_Row result has a memcpy
// of equal size to stand against.
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(2)->Arg(4)->Arg(3)->Arg(6)->Arg(8)->Arg(12)->Unit(benchmark::kMillisecond);

void RegisterRows() {
    const std::pair<Row, const char*> rows[] = {{Row::Read8, "ReadRow8"},          {Row::Read16Rgba, "ReadRow16Rgba"},
                                                {Row::ReadFloat, "ReadRowFloat"},  {Row::Native, "native"},
                                                {Row::Write8, "WriteRow8"},        {Row::Write16Rgba, "WriteRow16Rgba"},
                                                {Row::WriteFloat, "WriteRowFloat"}};
    // Registers 8 classes x 7 formats x 2 settings = 112 benchmarks, with names such as
    // BM_Row/Generic24/ReadRow8/avx2 that a filter can select by part.
    for (int c = 0; c < 8; ++c)
        for (const auto& [r, name] : rows)
            for (bool avx2 : {false, true}) {
                const std::string label =
                    std::string("BM_Row/") + kClassNames[c] + "/" + name + (avx2 ? "/avx2" : "/baseline");
                // The init capture r = r is needed because r is a structured binding, which a
                // lambda could not capture by plain name before C++20. All captures are copies, as
                // the lambda runs long after these loops end.
                benchmark::RegisterBenchmark(label.c_str(), [c, r = r, avx2](benchmark::State& s) {
                    BM_Row(s, c, r, avx2);
                })->Unit(benchmark::kMillisecond);
            }
}

// ---- F16C against the portable path

void BM_HalfToFloat(benchmark::State& state) {
    SetF16c(state.range(0) != 0);
    std::vector<half> src(size_t(kW) * 3, half(0.5f));
    std::vector<float> dst(src.size());
    for (auto _ : state) {
        // Converts the same row 2160 times, a frame's worth of work on only 23 KB of halves and 46
        // KB of floats, so conversion speed counts for more than memory speed.
        for (int y = 0; y < kH; ++y) HalfRowToFloat(src.data(), dst.data(), int(src.size()));
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetLabel(state.range(0) ? "F16C" : "Imath");
    SetCpuidSourceForTesting(nullptr);
}
BENCHMARK(BM_HalfToFloat)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FloatToHalf(benchmark::State& state) {
    SetF16c(state.range(0) != 0);
    std::vector<float> src(size_t(kW) * 3);
    // A ramp from 0 to just under 1, so the conversion meets many exponents and mantissas and not
    // one repeated value.
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(i) / float(src.size());
    std::vector<half> dst(src.size());
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y) FloatRowToHalf(src.data(), dst.data(), int(src.size()));
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetLabel(state.range(0) ? "F16C" : "Imath");
    SetCpuidSourceForTesting(nullptr);
}
BENCHMARK(BM_FloatToHalf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GenericHalfWriteRow8(benchmark::State& state) {
    SetF16c(state.range(0) != 0);
    // 64 rows of three halves a pixel take about 1.5 MB, against some 50 MB for the full frame,
    // which keeps main memory from dominating the time.
    std::unique_ptr<ImgBuffer> b(NewGenericHalf(kW, 64, 1.0f, nullptr));
    std::vector<uint8_t> row(size_t(kW) * 3, 77);
    for (auto _ : state)
        for (int y = 0; y < 64; ++y) b->WriteRow8(0, y, kW, row.data());
    state.SetLabel(state.range(0) ? "F16C" : "Imath");
    SetCpuidSourceForTesting(nullptr);
}
BENCHMARK(BM_GenericHalfWriteRow8)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- Colour maps

std::string CubeText(int n) {
    std::string s = "LUT_3D_SIZE " + std::to_string(n) + "\n";
    char line[64];
    // Red runs fastest and blue slowest, the node order a .cube file requires; swapping the loops
    // would exchange the axes of the table.
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                // A gentle warm grade, so that the lookup is not the identity.
                const double rr = r / double(n - 1), gg = g / double(n - 1), bb = b / double(n - 1);
                // For n = 65, the node r = 64, g = 32, b = 0 gives 0.95, 0.25 and 0.2. All results
                // stay within 0 to 1, so a line takes 28 bytes with its terminator and fits the
                // 64.
                std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", rr * 0.9 + 0.05, gg * gg, 1.0 - (1.0 - bb) * 0.8);
                s += line;
            }
    return s;
}

std::string CubeFile(int n) {
    static const TempFolder folder("qv_bench");
    const std::string path = (folder / (std::to_string(n) + ".cube")).string();
    // Written once for each size and then shared by every benchmark that asks for it. The stream
    // is a temporary, closed at the end of the statement, so the text is complete on disk before
    // the path is returned.
    if (!std::filesystem::exists(path)) std::ofstream(path) << CubeText(n);
    return path;
}

ColorMap* MapOf(int n) {
    static ColorMap* maps[2] = {};
    // There are two slots: one for 33 and one for everything else. Only one other size may
    // therefore be used in a run; after 65, asking for 17 would return the 65 map.
    ColorMap*& m = maps[n == 33 ? 0 : 1];
    if (!m) m = LoadColorMap(CubeFile(n).c_str(), false);
    return m;
}

std::vector<float> FloatRow() {
    std::vector<float> row(size_t(kW) * 3);
    // 7919 shares no factor with 1000, so the values jump about and visit all 1000 steps before
    // repeating: 0, 919/999, 838/999 and so on. Neighbouring pixels thus land in distant cells of
    // the table, and 999/999 reaches exactly 1.
    for (size_t i = 0; i < row.size(); ++i) row[i] = float((i * 7919) % 1000) / 999.0f;
    return row;
}

void BM_Apply16(benchmark::State& state) {
    ColorMap* m = MapOf(int(state.range(0)));
    std::vector<float> f = FloatRow();
    std::vector<uint16_t> row(size_t(kW) * 4), out(row.size());
    // Spreads three floats a pixel into four 16-bit channels, leaving the fourth at 0. The first
    // pixel becomes 0, 60286, 54973, as the cast truncates.
    for (int i = 0; i < kW; ++i)
        for (int c = 0; c < 3; ++c) row[size_t(4 * i + c)] = uint16_t(f[size_t(3 * i + c)] * 65535);
    for (auto _ : state) {
        m->Apply16(row.data(), out.data(), kW);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are pixels, not channels, here and in the float and OpenColorIO runs, so the rates
    // compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * kW);
}
BENCHMARK(BM_Apply16)->Arg(33)->Arg(65);

void BM_ApplyFloat(benchmark::State& state) {
    ColorMap* m = MapOf(int(state.range(0)));
    const std::vector<float> row = FloatRow();
    std::vector<float> out(row.size());
    for (auto _ : state) {
        m->ApplyFloat(row.data(), out.data(), kW);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kW);
}
BENCHMARK(BM_ApplyFloat)->Arg(33)->Arg(65);

#ifdef QUARVELIN_HAVE_OCIO
void BM_OcioFloat(benchmark::State& state) {
    // A raw config brings no colour management of its own, so the processor does the table lookup
    // and nothing else.
    OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
    OCIO::FileTransformRcPtr t = OCIO::FileTransform::Create();
    t->setSrc(CubeFile(int(state.range(0))).c_str());
    t->setInterpolation(OCIO::INTERP_LINEAR);
    OCIO::ConstCPUProcessorRcPtr cpu = config->getProcessor(t)->getDefaultCPUProcessor();
    const std::vector<float> row = FloatRow();
    std::vector<float> out(row.size());
    for (auto _ : state) {
        // The processor works in place, so the input is restored before each pass; otherwise every
        // pass would grade the previous result. This copy of 46,080 bytes is part of the measured
        // time.
        std::memcpy(out.data(), row.data(), row.size() * sizeof(float));
        OCIO::PackedImageDesc desc(out.data(), kW, 1, 3);
        cpu->apply(desc);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kW);
}
BENCHMARK(BM_OcioFloat)->Arg(33)->Arg(65);
#endif

void BM_ParseCube65(benchmark::State& state) {
    // Fetched outside the loop, so that writing the file on first use is not timed.
    const std::string path = CubeFile(65);
    for (auto _ : state) {
        // Loads afresh on every pass instead of going through MapOf, so opening and reading the
        // file count along with parsing its 274,625 nodes.
        ColorMap* m = LoadColorMap(path.c_str(), false);
        benchmark::DoNotOptimize(m);
        delete m;
    }
}
BENCHMARK(BM_ParseCube65)->Unit(benchmark::kMillisecond);

// The anchor: the same file read and its numbers converted with from_chars.
void BM_FromCharsCube65(benchmark::State& state) {
    const std::string path = CubeFile(65);
    for (auto _ : state) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        const char* p = text.data();
        const char* end = p + text.size();
        // Steps over the size line, whose 3 and 65 would otherwise be taken for node values.
        // CubeText always begins with that line, so the newline is found.
        p = std::strchr(p, '\n') + 1;
        std::vector<float> nodes;
        nodes.reserve(65 * 65 * 65 * 3);
        while (p < end) {
            float v;
            auto r = std::from_chars(p, end, v);
            // Moving on by one character when no number can be read guarantees that the loop ends.
            // from_chars does not skip leading blanks itself, hence the inner loop after each
            // number.
            if (r.ec != std::errc()) {
                ++p;
                continue;
            }
            nodes.push_back(v);
            p = r.ptr;
            while (p < end && (*p == ' ' || *p == '\n')) ++p;
        }
        benchmark::DoNotOptimize(nodes.data());
    }
}
BENCHMARK(BM_FromCharsCube65)->Unit(benchmark::kMillisecond);

// ---- Buffer make/destroy

void BM_MakeDestroy4k(benchmark::State& state) {
    for (auto _ : state) {
        // No pixel is written, so this times only the making and the release of the buffer.
        ImgBuffer* b = NewGeneric24(kW, kH, nullptr);
        benchmark::DoNotOptimize(b);
        b->Release();
    }
}
BENCHMARK(BM_MakeDestroy4k);

void BM_MallocFree4k(benchmark::State& state) {
    for (auto _ : state) {
        void* p = std::malloc(size_t(kW) * 3 * kH);
        benchmark::DoNotOptimize(p);
        // The volatile write also keeps the compiler from removing the malloc and free as an
        // unused pair. It touches one page, not the whole 24.9 MB.
        static_cast<volatile uint8_t*>(p)[0] = 1;  // as a buffer's first write would
        std::free(p);
    }
}
BENCHMARK(BM_MallocFree4k);

// A 4K float frame (99.5 MB) is past the heap's largest mapping threshold: malloc maps and
// free unmaps every time.
void BM_MakeDestroy4kFloat(benchmark::State& state) {
    for (auto _ : state) {
        ImgBuffer* b = NewGenericFloat(kW, kH, 1.0f, nullptr);
        benchmark::DoNotOptimize(b);
        b->Release();
    }
}
BENCHMARK(BM_MakeDestroy4kFloat);

void BM_MallocFree4kFloat(benchmark::State& state) {
    for (auto _ : state) {
        void* p = std::malloc(size_t(kW) * 12 * kH);
        benchmark::DoNotOptimize(p);
        static_cast<volatile uint8_t*>(p)[0] = 1;
        std::free(p);
    }
}
BENCHMARK(BM_MallocFree4kFloat);

// The comma expression exists to run RegisterRows during static initialisation, as the BENCHMARK
// macros do, so the rows are known before main starts.
const int kRegistered = (RegisterRows(), 0);

}  // namespace
