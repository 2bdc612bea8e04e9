// The progress dialog runs its work on the calling thread; the work closes it with its code.
#include "ui/progressdialog.h"

#include <gtest/gtest.h>

#include "platform/dialogwindow.h"
#include "platform/uihost.h"

namespace {

TEST(ProgressDialogTest, WorkRunsOnTheCallingThreadAndClosesIt) {
    ProgressRecord record;
    int ran = 0;
    record.work = [&](ProgressRecord& r, Window& dialog) {
        ++ran;
        dialog.SendMessage(WM_COMMAND, IDCANCEL);  // the Stop button
        EXPECT_EQ(r.stop.load(), 1);
        CloseProgressDialog(dialog, false);
    };
    EXPECT_EQ(RunProgressDialog(record), 0);
    EXPECT_EQ(ran, 1);
    record.stop = 0;
    record.work = [](ProgressRecord&, Window& dialog) { CloseProgressDialog(dialog, true); };
    EXPECT_EQ(RunProgressDialog(record), 1);
    record.work = [](ProgressRecord&, Window&) {};  // never closed: counts as stopped
    EXPECT_EQ(RunProgressDialog(record), 0);
}

}  // namespace
