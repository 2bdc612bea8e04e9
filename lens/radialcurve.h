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
    // Undistorted over distorted radius at distorted radius d; beyond the table the last
    // table ratio, reported not valid. valid may be null.
    double InverseScale(double d, int* valid) const;

private:
    // The slope polynomial P(t) = Slope(t) and its derivative.
    double SlopeDeriv(double t) const;
    // Upper bound on the roots of P in (a, b) from the signs of its Bernstein coefficients;
    // 0 and 1 are exact, and the parity is right.
    int CountSlopeRoots(double a, double b) const;
    // A subinterval of [a, b] holding the first root of P, or false when none was found.
    bool IsolateFirstRoot(double a, double b, double& lo, double& hi) const;
    // Coefficients of P(m + t) in powers of t (P taken as a quintic).
    void QuinticShift(double m, double q[6]) const;
    static void QuinticBounds(const double q[6], double h, double& lower, double& upper);
    static int SignChanges6(const double* c, int n);
    double QuadraticFold() const;
};
