#pragma once
// Alignment of a fresh start solution to the user's coordinate set-up: the constraints of one
// object (and of its stereo partner) gathered as point, distance, plane, angle and polarity
// records, and the similarity that moves the solution onto them. Points are row vectors,
// p' = s (p R) + T; the search for the similarity is in prealign.h.

#include <vector>

#include "base/vec3.h"
#include "base/xform34.h"
#include "solver/cranker.h"

// One constraint between a current point A and a target B.
struct AlignRecord {
    Vec3 A;  // a tracker's or camera's position; a plane record's normal
    Vec3 B;  // target; a plane record's two offsets (B.x, B.y)
    double distance = 0.0;
    int kind = 0;      // axis bits 1 X, 2 Y, 4 Z, or kDistanceRecord
    int relative = 0;  // B moves with the solution
    int far = 0;
    int hints = 0;
    int plane = 0;
};

constexpr int kDistanceRecord = -2;

// Polarity hint bits: 1/2/4 the X/Y/Z coordinate must not be negative, 16/32/64 not positive.
struct PolarityRecord {
    Vec3 position;
    int far = 0;
    int hints = 0;
};

struct AngleLockRecord {
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double target[3] = {0.0, 0.0, 0.0};
    int bits = 0;        // 8 first angle, 16 second, 32 third
    int convention = 0;  // 1: the moving-object angle convention
};

// The error of a candidate no polarity check passed.
constexpr double kAlignRejected = 1.2e30;

struct AlignSet {
    SolveProblem* owner = nullptr;
    int object = -1;
    int tripod = 0;
    int missing = 0;  // 1 size, 2 orientation, 4 position undetermined
    double worldSize = 1.0;
    double sizeRatio = 1.0;
    std::vector<AlignRecord> records;
    std::vector<AngleLockRecord> angles;
    std::vector<PolarityRecord> hints;
    Vec3 sourceCentroid;
    Vec3 targetCentroid;
    double scaleEstimate = 0.0;
    int hintMask = 0;

    // Gathers the records of the object (and its stereo partner's) from the solve context.
    void Build(SolveProblem& problem, int obj);
    // The similarity applied to the object and to what moves with it; 1.
    int Apply(int obj, double scale, const Xform34& transform);

    // ---- the search's view (prealign.cpp)
    // Fills candidates (angles about X, Y, Z in radians), the base rotation, the centroids and
    // the scale estimate from the full locks: 1 when the list is complete, 0 when the
    // orientation grid must be added. A failed point-set fit leaves no candidate.
    int InitialGuess(std::vector<Vec3>& candidates, Xform34& base);
    // RMS of every record's terms at the similarity (R, s, t about the centroids).
    double Residual(const Xform34& R, double s, const Vec3& t) const;
    // The same for a tripod solve: rotation only.
    double RotationResidual(const Xform34& R) const;
    bool CheckPolarity(const Xform34& R, double s, const Vec3& t) const;
    // R with the translation that maps p to s ((p - sourceCentroid) R) + targetCentroid + t.
    Xform34 FinalTransform(double s, const Xform34& R, const Vec3& t) const;

private:
    void Collect(CrankObj& o, int leftOut);
    Vec3 Moved(const Vec3& p, bool far, const Xform34& R, double s, const Vec3& t) const;
    void AngleTerms(const Xform34& R, double& sum, int& count) const;
};
