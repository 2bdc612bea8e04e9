#pragma once
// The order check that both undo holders share: a transaction reopened by Continue is older
// than the units recorded since the last accept, so undoing the merged transaction reverts
// the newest first. Each holder is adapted by four callables: record a unit, accept, continue
// and one undo step.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/undo.h"

namespace undoorder {

// Writes `after` to the target when made and on redo, `before` on undo; logs its undo.
class SetUnit final : public IUndo {
public:
    SetUnit(std::vector<std::string>& log, std::string name, int& target, int before, int after);
    void Undo() override;
    void Redo() override { target_ = after_; }
    void GetName(StrBuf& out) const override { out.AssignC(name_.c_str()); }
    int64_t MemSize() const override { return 100; }

private:
    std::vector<std::string>& log_;
    std::string name_;
    int& target_;
    int before_, after_;
};

template <class Record, class Accept, class Continue, class UndoStep>
void CheckContinueKeepsTheReopenedOlderThanLooseUnits(Record record, Accept accept, Continue resume,
                                                      UndoStep undoStep) {
    std::vector<std::string> log;
    int value = 0;
    record(new SetUnit(log, "set 1", value, 0, 1));
    accept("Set");
    record(new SetUnit(log, "set 2", value, 1, 2));  // loose: recorded with no change open
    resume("Set");
    record(new SetUnit(log, "set 3", value, 2, 3));
    accept("Set");
    EXPECT_EQ(value, 3);
    undoStep();
    EXPECT_EQ(value, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"undo set 3", "undo set 2", "undo set 1"}));
}

}  // namespace undoorder
