#pragma once
// How a camera or moving object is solved (object attribute 15, stored as its int value).

enum class SolveMode : int {
    Automatic = 0,
    Refine = 1,
    Tripod = 2,
    RefineTripod = 3,
    FromSeedPoints = 4,
    FromPath = 5,
    Indirectly = 6,
    Disabled = 7,
    Stereo = 8,
    IndividualMocap = 9,
    VorlTrack = 10
};
