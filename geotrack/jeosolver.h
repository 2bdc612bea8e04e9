#pragma once
// One frame of a joint tree solved: the unlocked channels of the joints that move together
// are minimised over their patch and tracker terms and the distance prior, then the poses,
// keys, figures of merit and statistics are written. Children that move on their own are
// solved afterwards by their own solvers.

#include <memory>
#include <vector>

#include "geotrack/jeovarmet.h"
#include "geotrack/refpatterns.h"
#include "image/zimage.h"
#include "scene/rotooutlines.h"
#include "settings/analytics.h"

class ImgBuffer;
class JeoIdRender;
class ParallelServer;
class QuaScene;
class VorlTrack;

// What the frame's solve hands to the reference patterns.
struct JeoPatternContext {
    const JeoIdRender* render = nullptr;
    const float* kernel = nullptr;
    int radius = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int frame = -1;
    int effort = 1;
    int blurMode = 0;
};

class JeoSolver final : public JeoVarMet {
public:
    JeoSolver(VorlTrack& node, int frame, int direction, int interpolate);
    ~JeoSolver() override;

    double LowerBound(int i) override { return varLower[size_t(i)]; }
    double UpperBound(int i) override { return varUpper[size_t(i)]; }
    void Apply(JeoTermSet& set) override;
    double Evaluate(JeoTermSet& set) override;
    double DiffStep() override { return 2e-6; }

    void AddJoint(VorlTrack& node);
    // 1 success, 0 failure.
    int SolveFrame(bool liveMode, int flags);
    // The frame tracked from: the next unskipped frame on the side the tracking comes from.
    int PriorFrame() const;
    // The object's reference key on the side the tracking comes from; -1 none.
    int ReferenceKeyFrame(int object) const;
    void SetReferenceKey(VorlTrack& node);
    void ComputeLiveAll(int frame);
    void CollectGarbageSplines(int shot);
    void ReportStatistics();
    void VorlSolveStats() { ReportStatistics(); }
    // The statistics event of the solve, its keys in order.
    EventProps StatisticsEvent() const;
    bool PrepareReferencePatterns(const JeoPatternContext& context);

    QuaScene& scene;
    int shot = -1;
    int frame = 0;
    int direction = 1;
    int interpolate = 0;
    int jointCount = 0;
    int firstSolved = 0;
    std::vector<VorlTrack*> joints;
    int variableCount = 0;
    std::vector<VorlTrack*> varJoint;
    std::vector<int> varChannel;
    std::vector<double> varLower, varUpper;
    std::vector<double> pointScratch;
    ImgBuffer* image = nullptr;
    std::unique_ptr<ZImage, ZImageDelete> zimage;
    std::unique_ptr<JeoComputeFOMTask> fomTask;
    int alphaMode = 0;
    std::vector<scene::CrossingRows> garbageRasters;
    int effort = 1;
    ParallelServer* server = nullptr;  // null: the process-wide one

private:
    int Fail(std::unique_ptr<JeoIdRender>& render);
    void ReleaseImages();
    int liveFrame_ = -1;  // the frame the live transforms were last computed at
};

// The frame's renders, image conversions, blurs and image terms run on the server given; null
// is the process-wide one.
int SolveVorlFrame(VorlTrack& node, int frame, int direction, int interpolate, bool liveMode, int flags,
                   ParallelServer* server = nullptr);
