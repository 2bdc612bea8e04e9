/*
 * Adjusts step fraction and lambda after each step of the loop: while lambda is zero a bad step
 * shrinks the fraction or requests damping through computeLambda, and once lambda is set it alone
 * rises and falls.
 */
#include "solver/damping.h"

#include <algorithm>

namespace {

constexpr int kKeptBeforeDoubling = 6;

}  // namespace

bool BundleDamping::RaiseLambda() {
    if (lmLambda == options.lmLambdaMax) return false;
    lmLambda = std::min(options.lmLambdaMax, lmLambda * options.lmLambdaUp);
    return true;
}

bool BundleDamping::StepInvalid() {
    if (lmLambda == 0.0) {
        computeLambda = 1;
        stepFraction = 1.0;
        return true;
    }
    return RaiseLambda();
}

bool BundleDamping::StepRejected(double rel) {
    ++badRun;
    goodRun = 0;
    if (lmLambda == 0.0) {
        // From 0.3, two mild rejections give 0.15 and then 0.075, which is under 0.125 and
        // requests lambda.
        stepFraction *= rel > 0.5 ? 0.25 : 0.5;
        if (stepFraction < 0.125) {
            computeLambda = 1;
            stepFraction = 1.0;
        }
        return true;
    }
    return RaiseLambda();
}

void BundleDamping::StepAccepted(double gain) {
    ++goodRun;
    badRun = 0;
    if (lmLambda == 0.0) {
        if (gain > 0.9 * stepFraction) stepFraction = 0.9;
        if (goodRun >= kKeptBeforeDoubling) {
            stepFraction = std::min(1.0, 2.0 * stepFraction);
            goodRun = 0;
        }
    } else {
        lmLambda /= options.lmLambdaDown;
    }
}
