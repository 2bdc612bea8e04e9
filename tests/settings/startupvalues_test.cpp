/*
 * Checks what start-up derives from the processor, the physical memory and the stored preferences.
 * The plain tests hand numbers straight to functions or put a fake CPUID source in place of the
 * real one. The fixture tests store preferences, call Prefs::DefaultRamCache and then look at the
 * process-wide variables and the frame budget it has set. Because that state outlives a test,
 * TearDown puts it back.
 */
#include "settings/startupvalues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/framemembudget.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "tests/support/prefsfixture.h"

namespace {

constexpr uint32_t kOsxsave = 1u << 27;
constexpr uint32_t kAvxEcx = 1u << 28, kFmaEcx = 1u << 12, kF16cEcx = 1u << 29;
// Belongs to EBX of leaf 7, unlike the four bits above, which belong to ECX of leaf 1.
constexpr uint32_t kAvx2Ebx = 1u << 5;

// The state is static because kFake is built from two bare functions with no object behind them.
// Values therefore last from one test to the next, and a test has to set them before detection.
struct FakeCpu {
    static inline uint32_t ecx = 0, ebx = 0;
    static inline uint64_t xcr0 = 0;
    static inline int queries = 0;
    static void Cpuid(uint32_t leaf, uint32_t, uint32_t regs[4]) {
        ++queries;
        // Clearing first makes a leaf other than 1 and 7 read as all zeros.
        regs[0] = regs[1] = regs[2] = regs[3] = 0;
        if (leaf == 1) regs[2] = ecx;
        if (leaf == 7) regs[1] = ebx;
    }
    static uint64_t Xgetbv() { return xcr0; }
};
const CpuidSource kFake = {FakeCpu::Cpuid, FakeCpu::Xgetbv};

// In XCR0, bits 1 and 2 are the XMM and YMM state and bits 5 to 7 the AVX-512 state. So 0x7 admits
// AVX, 0x3 does not, and 0xE7 (0x7 + 0xE0) admits AVX-512 too. The SSE row needs neither OSXSAVE
// nor XCR0.
TEST(CpuFeatures, WordFromRegisters) {
    struct Case {
        uint32_t ecx, ebx;
        uint64_t xcr0;
        uint32_t word;
    } cases[] = {
        {kOsxsave | kAvxEcx | kFmaEcx, 0, 0x7, kCpuAvx | kCpuFma},  // AVX and FMA without AVX2
        {kOsxsave | kAvxEcx | kF16cEcx, kAvx2Ebx, 0x7, kCpuAvx | kCpuF16c | kCpuAvx2},
        {kAvxEcx | kF16cEcx, kAvx2Ebx, 0x7, 0},  // system saves no extended state
        {kOsxsave | kAvxEcx, kAvx2Ebx, 0x3, 0},  // YMM state not enabled
        {(1u << 19) | (1u << 20) | 1u | (1u << 9), 0, 0, kCpuSse41 | kCpuSse42 | kCpuSse3 | kCpuSsse3},
        {kOsxsave | kAvxEcx, (1u << 16) | (1u << 31), 0x7, kCpuAvx},  // no ZMM state
        {kOsxsave | kAvxEcx, (1u << 16) | (1u << 31), 0xE7, kCpuAvx | kCpuAvx512f | kCpuAvx512vl},
    };
    for (const Case& c : cases) EXPECT_EQ(CpuFeaturesFromRegisters(c.ecx, c.ebx, c.xcr0), c.word) << c.ecx;
}

TEST(CpuFeatures, DetectedOnceFromTheSource) {
    FakeCpu::ecx = kOsxsave | kAvxEcx | kFmaEcx;
    FakeCpu::ebx = 0;
    FakeCpu::xcr0 = 0x7;
    FakeCpu::queries = 0;
    SetCpuidSourceForTesting(&kFake);
    EXPECT_EQ(CpuFeatures(), 0u);
    DetectCpuFeatures();
    const int afterFirst = FakeCpu::queries;
    DetectCpuFeatures();
    EXPECT_EQ(FakeCpu::queries, afterFirst);
    EXPECT_EQ(CpuFeatures(), kCpuAvx | kCpuFma);
    // The fake's word had no SSE3 bit, so the last check passes only if changing the source makes
    // DetectCpuFeatures query again.
    SetCpuidSourceForTesting(nullptr);
    DetectCpuFeatures();
    EXPECT_NE(CpuFeatures() & kCpuSse3, 0u);  // any x86-64 machine that runs the tests
}

// Ties go to the even neighbour, where std::round would give 3 for 2.5.
TEST(RoundToWhole, HalvesToEven) {
    EXPECT_EQ(RoundToWhole(2.5), 2.0);
    EXPECT_EQ(RoundToWhole(3.5), 4.0);
    EXPECT_EQ(RoundToWhole(191.05), 191.0);
    EXPECT_EQ(RoundToWhole(-1.5), -2.0);
}

// The four standard sources, empty, and the process-wide preferences over the user's.
class StartupValuesTest : public prefsfixture::PrefsTest {
protected:
    void TearDown() override {
        SetPhysicalMemoryForTesting(nullptr);
        FrameMemBudget::SetLimit(FrameMemBudget::kInitialLimit);
        DefaultKeyTypeFlags = 63;
        for (auto* v : {&PrefRead1f, &PrefReaderThreading, &PrefHighDpiMode, &PrefDiskCache8Bit, &PrefCityModels,
                        &PrefEnableVbo, &PrefHitLineTolerance, &PrefRawCache})
            *v = 0;
        // The loop has zeroed this one as well, so its non-zero default must be stored afterwards.
        PrefHitLineTolerance = kDefaultHitTolerance;
        PrefsTest::TearDown();
    }
    // Stores the whole list as one named change; integer preferences go through SetDouble too.
    void Set(std::initializer_list<std::pair<int, double>> values) {
        Prefs::BeginChange();
        for (const auto& [id, value] : values) prefs->SetDouble(value, id);
        prefs->EndChange("Test values");
    }
    static int Changes() { return GetPresetStore().undoList.Count(); }
    static std::string LastChange() { return prefsfixture::LastChangeName(GetPresetStore().undoList); }
};

// Preference 116 counts GiB. At 0 it becomes 60 % of the memory in steps of a twentieth:
// 17095000000 bytes are 15.921 GiB, 60 % of that is 9.5526, or 191.05 steps, rounded to 191 and
// stored as 9.55. The budget follows in whole MiB, 9.55 * 1024 = 9779.2 giving 9779. A value
// already set is kept but still sets the budget.
TEST_F(StartupValuesTest, DefaultRamCacheFromPhysicalMemory) {
    struct Case {
        uint64_t memory;
        double maxcache;  // before
        double chosen;    // after
        int64_t budgetMiB;
        bool changed;
    } cases[] = {
        {16ull << 30, 0.0, 9.6, 9830, true},
        {8ull << 30, 0.0, 4.8, 4915, true},
        {17095000000ull, 0.0, 9.55, 9779, true},  // 191.05 twentieths, rounded to 191
        {16ull << 30, 10.0, 10.0, 10240, false},
        {16ull << 30, 0.1, 0.1, 128, false},  // 102 MiB raised to the budget's minimum
        {0, 0.0, 0.0, 128, false},            // the system does not say
    };
    for (const Case& c : cases) {
        SetPhysicalMemoryForTesting(&c.memory);
        Set({{116, c.maxcache}});
        // Counted after Set, which is a change of its own, so that only a change made by
        // DefaultRamCache shows.
        const int before = Changes();
        Prefs::DefaultRamCache();
        EXPECT_DOUBLE_EQ(prefs->GetDouble(116), c.chosen) << c.memory << " " << c.maxcache;
        EXPECT_EQ(FrameMemBudget::Limit(), c.budgetMiB << 20) << c.memory << " " << c.maxcache;
        EXPECT_EQ(Changes(), before + (c.changed ? 1 : 0));
        if (c.changed) {
            EXPECT_EQ(LastChange(), "Set default maximum RAM cache");
        }
    }
}

// DefaultRamCache also copies preferences into plain variables. Preference 324 switches the low
// three key type bits (0x7) and 325 the next three (0x38), so both together give 0x3F.
TEST_F(StartupValuesTest, SnapshotAndKeyTypeFlags) {
    const uint64_t memory = 8ull << 30;
    SetPhysicalMemoryForTesting(&memory);
    Set({{70, 1}, {191, 2}, {102, -2}, {195, -1}, {207, 1}, {213, 0}, {363, 7}, {381, -1}});
    struct Case {
        int pos, rot, flags;
    } cases[] = {{1, 0, 0x7}, {0, 0, 0}, {1, 1, 0x3F}, {0, 1, 0x38}};
    for (const Case& c : cases) {
        Set({{324, c.pos}, {325, c.rot}});
        Prefs::DefaultRamCache();
        EXPECT_EQ(DefaultKeyTypeFlags, c.flags) << c.pos << c.rot;
    }
    const std::pair<const std::atomic<int32_t>*, int> snapshot[] = {
        {&PrefRead1f, 1},     {&PrefReaderThreading, 2}, {&PrefHighDpiMode, -2},     {&PrefDiskCache8Bit, -1},
        {&PrefCityModels, 1}, {&PrefEnableVbo, 0},       {&PrefHitLineTolerance, 7}, {&PrefRawCache, -1},
    };
    for (const auto& [variable, value] : snapshot) EXPECT_EQ(variable->load(), value);
}

// The hit tests pick with the tolerance the store holds once the start-up values are read.
TEST_F(StartupValuesTest, HitTestsReadTheLineToleranceFromTheStore) {
    const uint64_t memory = 8ull << 30;
    SetPhysicalMemoryForTesting(&memory);
    // A distance equal to the tolerance tells the two tests apart: at 6, NearSegment hits and
    // NearPoint misses.
    struct Case {
        int tolerance;
        int32_t nearPoint, nearSegment;  // a point 6 pixels away
    } cases[] = {{4, 0, 0}, {7, 1, 1}, {6, 0, 1}};
    for (const Case& c : cases) {
        Set({{363, c.tolerance}});
        Prefs::DefaultRamCache();
        EXPECT_EQ(HitTolerance(), c.tolerance);
        EXPECT_EQ(NearPoint({0, 0}, {6, 0}), c.nearPoint) << c.tolerance;
        // The point lies 6 pixels off the middle of the segment but over 50 from either end, so
        // only the distance to the line itself can hit.
        EXPECT_EQ(NearSegment({0, 0}, {100, 0}, {50, 6}), c.nearSegment) << c.tolerance;
    }
}

// The choices 1 to 4 mean one worker per processor, a single one, half and one and a half times
// the processors. Fractions are dropped: 7 processors give 3 and 10, and half of one gives 0.
// Other values give -1.
TEST(TaskServerWorkerRequest, FollowsTheThreadPreference) {
    struct Case {
        int pref, processors, request;
    } cases[] = {
        {1, 8, 8},  {2, 8, 1},  {3, 8, 4},  {3, 7, 3},  {3, 1, 0},
        {4, 8, 12}, {4, 7, 10}, {0, 8, -1}, {5, 8, -1}, {-1, 8, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TaskServerWorkerRequest(c.pref, c.processors), c.request) << c.pref << " " << c.processors;
}

}  // namespace
