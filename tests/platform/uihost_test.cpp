#include "platform/uihost.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace {

// Resets the host on both sides of a test, so neither earlier tests nor later ones share its
// state.
class UIHostTest : public ::testing::Test {
protected:
    void SetUp() override { GetUIHost().Reset(); }
    void TearDown() override { GetUIHost().Reset(); }
};

TEST_F(UIHostTest, UnscriptedBoxesAnswerTheSafeDefault) {
    struct Case {
        unsigned flags;
        int answer;
    };
    // The default is Cancel where the box has such a button, otherwise the answer that does not go
    // ahead: No for a yes/no box, Abort for abort/retry/ignore. Icon flags do not affect the
    // choice.
    const Case cases[] = {
        {MB_OK | MB_ICONEXCLAMATION, IDOK},
        {MB_YESNO | MB_ICONQUESTION, IDNO},
        {MB_YESNOCANCEL | MB_ICONQUESTION, IDCANCEL},
        {MB_OKCANCEL | MB_ICONINFORMATION, IDCANCEL},
        {MB_RETRYCANCEL, IDCANCEL},
        {MB_CANCELTRYCONTINUE, IDCANCEL},
        {MB_ABORTRETRYIGNORE, IDABORT},
    };
    UIHost& host = GetUIHost();
    for (const Case& c : cases) EXPECT_EQ(host.MessageBox("text", "Caption", c.flags), c.answer) << c.flags;
    auto calls = host.BoxCalls();
    ASSERT_EQ(calls.size(), std::size(cases));
    EXPECT_EQ(calls[1].text, "text");
    EXPECT_EQ(calls[1].caption, "Caption");
    EXPECT_EQ(calls[1].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(calls[1].answer, IDNO);
}

TEST_F(UIHostTest, ScriptedAnswersAreUsedInOrderThenDefaultsResume) {
    UIHost& host = GetUIHost();
    host.ScriptAnswers({IDYES, IDCANCEL});
    EXPECT_EQ(host.MessageBox("a", "c", MB_YESNO), IDYES);
    EXPECT_EQ(host.MessageBox("b", "c", MB_YESNOCANCEL), IDCANCEL);
    // The two scripted answers are used up, so this box falls back to the default No.
    EXPECT_EQ(host.MessageBox("c", "c", MB_YESNO), IDNO);
    EXPECT_EQ(host.MessageBox(nullptr, nullptr, MB_OK), IDOK);
    EXPECT_EQ(host.BoxCalls().back().text, "");
}

TEST_F(UIHostTest, PostedMessagesWaitForThePumpAndReachTheirHandler) {
    UIHost& host = GetUIHost();
    std::vector<unsigned> seen;
    host.SetMessageHandler(3877, [&] {
        seen.push_back(3877);
        GetUIHost().PostMessage(3877);  // re-posting from a handler waits for the next pump
    });
    host.PostMessage(3877);
    host.PostMessage(42);  // no handler: dropped
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(host.PostedMessages(), (std::vector<unsigned>{3877, 42}));

    // The result counts messages taken off the queue, handled or not: 3877 and the dropped 42 make
    // two. The message re-posted by the handler is not counted and stays queued.
    EXPECT_EQ(host.DispatchPostedMessages(), 2);
    EXPECT_EQ(seen, (std::vector<unsigned>{3877}));
    EXPECT_EQ(host.PostedMessages(), (std::vector<unsigned>{3877}));

    // A null handler unregisters the message, so the next pump removes the queued one without
    // calling anything.
    host.SetMessageHandler(3877, nullptr);
    EXPECT_EQ(host.DispatchPostedMessages(), 1);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(host.PostedMessages().empty());
}

TEST_F(UIHostTest, MouseIsNotCapturedUnlessSet) {
    UIHost& host = GetUIHost();
    EXPECT_FALSE(host.MouseCaptured());
    host.SetMouseCaptured(true);
    EXPECT_TRUE(host.MouseCaptured());
    host.Reset();
    EXPECT_FALSE(host.MouseCaptured());
}

}  // namespace
