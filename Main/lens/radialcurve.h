#pragma once
// The classic radial curve R(r) = r (1 + k2 r^2 + k3 r^3 + k4 r^4) with the radius where it
// stops increasing and a tabulated inverse.

#include <cstdint>

struct RadialCurve {
    double k2 = 0.0, k3 = 0.0, k4 = 0.0;
    double limitRadius = 0.0;
    double radiusCap = 0.0;
    double sqCap = 0.0;
    double limitDistorted = 0.0;
    double limitScale = 0.0;
    int32_t limited = 0;
    int32_t knotCount = 0;
    double* distortedRadii = nullptr;
    double* undistortedRadii = nullptr;
    double* secondDerivs = nullptr;
    int32_t polish = 0;

    RadialCurve() = default;
    ~RadialCurve() { FreeArrays(); }
    RadialCurve(const RadialCurve&) = delete;
    RadialCurve& operator=(const RadialCurve&) = delete;

    // Everything 0, no tables (the tables held are freed).
    void Init();
    void FreeArrays();

    // Dense tables (2000 points, no polishing) serve the calibrations; classic lenses use 50.
    void Build(double k2, double k3, double k4, double radiusHint, int dense);
    void FindLimit(double radiusHint);
    void SetLimit(double r, int unlimited);
    void RefineFold(double a, double b);
    void BuildTable(int dense);

    double Radius(double r) const;
    double Slope(double r) const;
    double ScaleAtSq(double s, int* valid) const;
    double ScaleAtSqEven(double s, int* valid) const;
    double ScaleAtRadius(double r, int* valid) const;
    double ScaleAtSqRaw(double s) const;
    double ScaleAtSqEvenRaw(double s) const;
    double ScaleAtRadiusRaw(double r) const;
    // Undistorted over distorted radius at distorted radius d.
    double InverseScale(double d, int* valid) const;
};
