/*
 * Changes an int through a reference kept beside the log's, so both must outlive the unit; Undo
 * logs, then restores.
 */
#include "tests/support/undoorder.h"

#include <utility>

namespace undoorder {

SetUnit::SetUnit(std::vector<std::string>& log, std::string name, int& target, int before, int after)
    : log_(log), name_(std::move(name)), target_(target), before_(before), after_(after) {
    target_ = after_;
}

void SetUnit::Undo() {
    log_.push_back("undo " + name_);
    target_ = before_;
}

}  // namespace undoorder
