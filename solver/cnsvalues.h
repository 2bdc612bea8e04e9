#pragma once
// Small values of the constraint and temporary-constraint code: an RMS pair accumulator, a
// scaled (id, value) pair and the items the temporary constraints' tracker picks sort.

#include <cmath>

// Two weighted sums of squares kept side by side.
struct RmsPairAcc {
    double sumA = 0.0;
    int countA = 0;
    double sumB = 0.0;
    int countB = 0;

    RmsPairAcc& operator+=(const RmsPairAcc& o) {
        sumA += o.sumA;
        countA += o.countA;
        sumB += o.sumB;
        countB += o.countB;
        return *this;
    }
    // Each sum becomes its RMS where its count is nonzero; answers countB.
    int Finish() {
        if (countA != 0) sumA = std::sqrt(sumA / countA);
        if (countB != 0) sumB = std::sqrt(sumB / countB);
        return countB;
    }
};

struct IdValue {
    int id = -1;
    double value = 0.0;
    IdValue Scaled(double factor) const { return {id, value * factor}; }
};

// Items of the tracker picks: a record (tracker list position) with its sort key.
struct RecordPosition {
    int record = -1;
    double pos[3] = {0.0, 0.0, 0.0};
};
struct RecordScore {
    int record = -1;
    double score = 0.0;
};
struct RecordCount {
    int record = -1;
    int count = 0;
};
