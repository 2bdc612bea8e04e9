#pragma once
// The damping of the bundle-adjustment loop: undamped steps apply a fraction of the update;
// once the fraction gets small or a step reports trouble, Levenberg-Marquardt damping with
// lambda takes over. The three operations below are the loop's rules after each step.

// The damping's settings (BundleDefaults).
struct DampingOptions {
    double lmLambdaStart = 1e-6;
    double lmLambdaUp = 10.0;
    double lmLambdaMax = 100.0;
    double lmLambdaDown = 1.4677992676220695;
};

struct BundleDamping {
    // The settings stay the owner's (the solve options) and outlive the damping.
    explicit BundleDamping(const DampingOptions& settings) : options(settings) {}
    BundleDamping(const BundleDamping&) = delete;
    BundleDamping& operator=(const BundleDamping&) = delete;

    const DampingOptions& options;
    // State of one call.
    double stepFraction = 0.3;
    int computeLambda = 0;
    double lmLambda = 0.0;
    int goodRun = 0;
    int badRun = 0;
    int troubleRun = 0;

    // After a step that lowered the error by the share gain.
    void StepAccepted(double gain);
    // After a step whose error rose by the share rel: false at the damping cap (the call ends).
    bool StepRejected(double rel);
    // After a step the step itself refused (large update, failed factorisation): false at the
    // damping cap.
    bool StepInvalid();

private:
    // Lambda times its rise, up to the cap; false when already at the cap.
    bool RaiseLambda();
};
