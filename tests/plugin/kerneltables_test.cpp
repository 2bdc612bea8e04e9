/*
 * Checks the precomputed two-dimensional filter weights for resampling at fractional positions. A
 * shared list gives each table's accessor and layout, and a helper finds the block of weights for
 * one pair of vertical and horizontal phases. The tests check the sums and padding of every block,
 * compare chosen blocks with products of one-axis weights, and confirm that building again leaves
 * addresses and contents alone. Each test runs the setup call before it reads a table, so it can
 * run on its own.
 */
#include "plugin/library/kerneltables.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "settings/startupvalues.h"

namespace {

struct TableCase {
    const char* name;
    const float* (*table)();
    int taps;
    // Floats from one phase's block to the next, at least taps * taps. Lanczos-3 uses 36 of its 40
    // and pads the last 4; the other two fill all 16.
    int stride;
};

// TapCase::tableIndex refers to positions in this array, so reordering it means renumbering the
// cases.
const TableCase kTables[] = {
    {"Lanczos-2", Lanczos2Table, 4, 16},
    {"Lanczos-3", Lanczos3Table, 6, 40},
    {"Mitchell-Netravali", MitchellTable, 4, 16},
};

const float* Phase(const TableCase& t, int py, int px) { return t.table() + (py * kKernelPhases + px) * t.stride; }

TEST(KernelTables, EveryPhaseSumsToOneAndPadsWithZeros) {
    EnsureCpuAndKernels();
    ASSERT_TRUE(KernelTablesBuilt());
    EXPECT_NE(CpuFeatures(), 0u);
    for (const TableCase& t : kTables) {
        ASSERT_NE(t.table(), nullptr) << t.name;
        for (int py = 0; py < kKernelPhases; ++py) {
            for (int px = 0; px < kKernelPhases; ++px) {
                const float* w = Phase(t, py, px);
                double sum = 0.0;
                for (int i = 0; i < t.taps * t.taps; ++i) sum += w[i];
                // The weights are rounded to float, so their sum only comes close to 1.
                ASSERT_NEAR(sum, 1.0, 2e-6) << t.name << " phase " << py << "," << px;
                for (int i = t.taps * t.taps; i < t.stride; ++i) ASSERT_EQ(w[i], 0.0f) << t.name;
            }
        }
    }
}

// One-axis weights of a phase whose other axis is at phase 0; the table holds their products.
struct TapCase {
    const char* name;
    int tableIndex;
    int py, px;
    std::vector<double> rowWeights;  // tap rows
    std::vector<double> colWeights;  // tap columns
};

TEST(KernelTables, TapValues) {
    EnsureCpuAndKernels();
    const std::vector<double> l2Centre = {0, 1, 0, 0}, l3Centre = {0, 0, 1, 0, 0, 0};
    // Mitchell-Netravali also blurs at phase 0: the centre tap gets 8/9 and each neighbour 1/18,
    // where Lanczos puts everything on the centre.
    const std::vector<double> mitchell0 = {1.0 / 18, 8.0 / 9, 1.0 / 18, 0};
    // Normalised to sum to 1: 2 * (0.5625 - 0.0625).
    const std::vector<double> l2Half = {-0.0625, 0.5625, 0.5625, -0.0625};
    const std::vector<double> l3Half = {0.02445652173913043, -0.13586956521739132, 0.6114130434782609,
                                        0.6114130434782609,  -0.13586956521739132, 0.02445652173913043};
    const std::vector<double> l2Quarter = {-0.08388006790138357, 0.8686065434382299, 0.23300018861495442,
                                           -0.01772666415180062};
    const TapCase cases[] = {
        {"Lanczos-2 centre", 0, 0, 0, l2Centre, l2Centre},    {"Lanczos-3 centre", 1, 0, 0, l3Centre, l3Centre},
        {"Mitchell centre", 2, 0, 0, mitchell0, mitchell0},   {"Lanczos-2 fx 0.5", 0, 0, 32, l2Centre, l2Half},
        {"Lanczos-2 fy 0.25", 0, 16, 0, l2Quarter, l2Centre}, {"Lanczos-3 fx 0.5", 1, 0, 32, l3Centre, l3Half},
        {"Lanczos-3 fy 0.5", 1, 32, 0, l3Half, l3Centre},
    };
    for (const TapCase& c : cases) {
        const TableCase& t = kTables[c.tableIndex];
        const float* w = Phase(t, c.py, c.px);
        for (int r = 0; r < t.taps; ++r)
            for (int k = 0; k < t.taps; ++k) {
                // For Lanczos-2 at fx 0.5, row 1 and column 1 give 1 * 0.5625, found at w[5]. Rows
                // with weight 0 must hold exact zeros.
                const double want = c.rowWeights[r] * c.colWeights[k];
                if (want == 0.0)
                    EXPECT_EQ(w[r * t.taps + k], 0.0f) << c.name << " tap " << r << "," << k;
                else
                    EXPECT_NEAR(w[r * t.taps + k], want, 1e-6) << c.name << " tap " << r << "," << k;
            }
    }
}

TEST(KernelTables, LaterCallsChangeNothing) {
    EnsureCpuAndKernels();
    std::vector<const float*> before;
    std::vector<std::vector<float>> copies;
    for (const TableCase& t : kTables) {
        before.push_back(t.table());
        // Copies the whole table, padding included, so that any rewritten element shows up below.
        copies.emplace_back(t.table(), t.table() + kKernelPhases * kKernelPhases * t.stride);
    }
    BuildKernelTables();
    BuildLanczos2Table();
    EnsureCpuAndKernels();
    for (std::size_t i = 0; i < std::size(kTables); ++i) {
        EXPECT_EQ(kTables[i].table(), before[i]);
        EXPECT_EQ(std::vector<float>(kTables[i].table(), kTables[i].table() + copies[i].size()), copies[i]);
    }
}

}  // namespace
