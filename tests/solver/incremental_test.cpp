/*
 * Checks the text the solver logs for the frames it adds: sorted ranges, one named entry for each
 * object that has frames, and a cap on the length of the whole list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strbuf.h"
#include "solver/incremental.h"
#include "tests/solver/solvecontext.h"

namespace {

TEST(FormatFrameRanges, RunsOfTheStepAreJoinedAndNumberedFromTheOffset) {
    const struct {
        std::vector<int> frames;
        int step, offset;
        const char* text;
    } cases[] = {
        {{7, 2, 1, 3}, 1, 1, " 2-4, 8"},
        {{4, 0, 2}, 2, 1, " 1-5"},
        {{0, 1}, 2, 0, " 0, 1"},
        {{5}, 1, 0, " 5"},
        {{}, 1, 0, ""},
        {{9, 10, 11, 20, 22, 23}, 1, 0, " 9-11, 20, 22-23"},
    };
    for (const auto& k : cases) {
        // The formatter sorts the vector it is given, so each case hands it a copy. For 7, 2, 1, 3
        // with step 1 and offset 1, the sorted run 1 to 3 prints as 2-4 and the lone 7 as 8.
        std::vector<int> f = k.frames;
        StrBuf out;
        out.AppendC("x");
        FormatFrameRanges(f, k.step, k.offset, out);
        EXPECT_EQ(std::string(out.CStr()), std::string("x") + k.text);
        EXPECT_TRUE(std::is_sorted(f.begin(), f.end()));
    }
}

TEST(FrameList, TheLogLineNamesEachObjectAndALongListEndsInDots) {
    solvetest::Context ctx;
    std::string list;
    std::vector<int> frames{1, 2, 3, 7};
    AppendFrameList(list, "Camera01", frames, 1, 1);
    std::vector<int> none;
    // An object without frames adds neither its name nor a comma.
    AppendFrameList(list, "Object01", none, 1, 1);
    CapFrameList(list);
    SolverLogPrintf(*ctx, "Adding %d frames: %s", 4, list.c_str());
    ASSERT_FALSE(ctx->report.logLines.empty());
    EXPECT_EQ(ctx->report.logLines.back(), "Adding 4 frames:  Camera01 2-4, 8");
    std::vector<int> more{1, 2, 3};
    AppendFrameList(list, "Object01", more, 1, 0);
    EXPECT_EQ(list, " Camera01 2-4, 8, Object01 1-3");

    std::string longList;
    for (int i = 0; i < 40; ++i) {
        // Frames ten apart never join, so each object adds two numbers and the list soon passes
        // 256 characters.
        std::vector<int> f{2 * i, 2 * i + 10};
        AppendFrameList(longList, "Object" + std::to_string(i), f, 1, 0);
    }
    ASSERT_GT(longList.size(), 256u);
    const std::string head = longList.substr(0, 256);
    CapFrameList(longList);
    EXPECT_EQ(longList, head + "...");
    std::string exact(256, 'a');
    CapFrameList(exact);
    EXPECT_EQ(exact, std::string(256, 'a'));
}

}  // namespace
