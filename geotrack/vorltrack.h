#pragma once
// The joint tree of geometric tracking: one node per object of a hierarchy, with the
// transforms kept on it, read from the scene for one tracking step, rebuilt from trial values
// and written back. Built, used and destroyed within one call.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/vec3.h"
#include "base/xform34.h"
#include "image/alignedxyz.h"
#include "image/zimage.h"
#include "scene/nodetree/nodescratch.h"
#include "scene/objecttypes.h"

class Hash64;
class JeoIdRender;
class JeoSolver;
class JeoTermBlock;
class ParallelServer;
class QuaScene;
struct LensRec;

// A joint's state as last solved in live mode, on the object's row.
class JeoValuesScratch final : public NodeScratch {
public:
    static constexpr int32_t kTag = int32_t(uint32_t('J') << 24 | uint32_t('O') << 16 | uint32_t('v') << 8 | 'l');
    JeoValuesScratch();
    explicit JeoValuesScratch(const double values[6]);
    NodeScratch* Clone() const override;
    int64_t Size() const override;
    double values[6] = {0, 0, 0, 0, 0, 0};
};

struct VorlTrackerEntry {
    int32_t tracker = -1;
    int32_t kind = 0;    // 1: per-frame 3-D positions; 0: seed locked in all three axes
    int32_t status = 0;  // 0 tracked before, 1 tracked by this solve at this frame, 2 3-D
    double weight = 1.0;
    double u = 0.0, v = 0.0;
    double target[3] = {0, 0, 0};
};

// One joint's reference patterns, a 16 x 16 image or none per point.
using JeoPatternSet = std::vector<std::unique_ptr<ZImage, ZImageDelete>>;

class VorlTrack {
public:
    VorlTrack(QuaScene& scene, int object, VorlTrack* parent);
    ~VorlTrack();
    VorlTrack(const VorlTrack&) = delete;
    VorlTrack& operator=(const VorlTrack&) = delete;

    // Depth first, parent before children; null when none holds the object.
    VorlTrack* FindNode(int object);
    void UpdateFromState(bool recurse);
    void ComputeLive(int frame, bool recurse, bool fromTweak);
    Xform34 ReadTweak(int frame) const;
    void ReadChannels(int frame, bool recurse);
    // Mode 1 rebuilds the transforms always, 0 when a value changed, -1 never; the changes.
    int RefreshLockedChannels(int mode);
    void ResetFromChannels(int frame, bool recurse, bool interpolate);
    void WritePose(int frame, bool recurse, bool interpolate, int flags);
    void SetupCamera(int frame, bool recurse);
    double CameraDistance() const;
    bool SharesMesh() const;
    void DecideActive(bool skip);
    void SetEditFreezeTree(int value, bool recurse);
    void DropMeshGeomTree();
    // Part 0 identity and settings, 1 camera and lens, 2 both.
    void HashInto(Hash64& hash, int part) const;
    // A path entry of the live transform: status 2, flags 0x3F.
    void GetAxesPose(HexKey& entry) const;

    // ---- Points, projection and tracker terms
    // World points, kept in the joint's frame through the inverse of live.
    void LoadPoints(const Vec3* world, int count);
    // Every point into pixels through live, the camera and its lens; the valid points'
    // bounding box. A point behind the near depth stores (0, 0).
    void ProjectPoints();
    void SetBorder(int radius);
    int Border() const { return border; }
    // Keeps the flag only where the render shows this object around the projection.
    void CullOccluded(const JeoIdRender& render);
    void ApplyAlphaMask(const JeoSolver& solver);
    void ApplyGarbageSplines(const JeoSolver& solver);
    void CollectTrackers(int frame);
    void WriteTrackerKeys(int frame);
    void WriteTrackerSolutions();
    void AddResiduals(const JeoSolver& solver, JeoTermBlock& block);
    void AddTrackerResiduals(JeoTermBlock& block);
    // d(u)/d(point) and d(v)/d(point) in pixels, lens ignored.
    void ProjectionDerivatives(const Vec3& point, double du[3], double dv[3]) const;
    bool ProjectionValid(int i) const { return projections.axis[2][i] != 0.0; }
    // The point failed the depth or the lens test (not only the border).
    bool Unprojected(int i) const { return unprojected[size_t(i)] != 0; }

    // ---- Reference patterns
    void StorePatternPose();
    double PatternRotation() const;
    // A new current set sampled from the source around the valid projections, on the server
    // given (null: the process-wide one).
    void ExtractPatterns(const ZImage& source, ParallelServer* server = nullptr);
    void KeepAlternatePatterns();
    void UseAlternatePatterns();
    void AddImageResiduals(const JeoSolver& solver, JeoTermBlock& block);
    // Solves the children that do not move with this joint, each on its own and on the server
    // given; the AND.
    int SolveIndependentChildren(int frame, int direction, int interpolate, bool liveMode,
                                 ParallelServer* server = nullptr);
    double State(int i) const { return state[i]; }

    // The mesh's vertices (x, y, z each) bent by this joint, the mesh's, and the joints below it
    // on the same mesh: parents first, each moving what the parent moved (flag 2 skips this
    // joint's own subset); blended, children owning their vertices before their parent; or
    // additive, every joint's displacement taken from the undeformed positions.
    void DeformSequential(int flags, double* positions, int count) const;
    void DeformSequential(int flags, float* positions, int count) const;
    void DeformBlended(double* positions, int count) const;
    void DeformBlended(float* positions, int count) const;
    void DeformAdditive(double* positions, int count) const;
    void DeformAdditive(float* positions, int count) const;

    QuaScene& scene;
    int32_t object = -1;
    int32_t mesh = -1;
    int32_t affectsParent = 0;
    int32_t rotatePatterns = 0;
    int32_t usesParentMesh = 0;
    int32_t deformKind = 0;
    int32_t active = 0;
    int32_t varCount = 0;
    int32_t varTotal = 0;
    VorlTrack* parent = nullptr;
    std::vector<std::unique_ptr<VorlTrack>> children;
    Vec3 meshScale{1.0, 1.0, 1.0};
    Xform34 meshXform;
    Xform34 pivot;
    int32_t unlockedMask = 0;
    double channelValue[6] = {0, 0, 0, 0, 0, 0};
    double distance = 0.0;
    double lowerLimit[6] = {0, 0, 0, 0, 0, 0};
    double upperLimit[6] = {0, 0, 0, 0, 0, 0};
    double state[6] = {0, 0, 0, 0, 0, 0};
    int32_t noPose = 0;
    Xform34 tweak;
    Xform34 jointToMesh;
    Xform34 live;
    int32_t camera = -1;
    int32_t shot = -1;
    int32_t channelMode = 0;
    int32_t width = 0, height = 0;
    double worldSize = 0.0;
    double invWidthSq = 0.0;
    Xform34 cameraXform;
    Xform34 cameraInverse;
    Xform34 projection;
    double focalX = 0.0, focalY = 0.0, depthSign = 0.0;
    double aspect = 1.0;
    double nearDepth = 0.0;
    double halfWidth = 0.0, halfHeight = 0.0, centreX = 0.0, centreY = 0.0;
    const LensRec* lens = nullptr;  // the root's, shared by the children
    double lensFocal = 0.0;
    int32_t pointCount = 0;
    AlignedXYZ points;       // the joint's frame
    AlignedXYZ projections;  // U, V in pixels and the valid flag (all bits or none)
    std::vector<uint8_t> unprojected;
    double minU = 1e30, minV = 1e30, maxU = -1e30, maxV = -1e30;
    int32_t border = 12;
    int32_t failedSamples = 0;
    std::vector<VorlTrackerEntry> trackers;
    int32_t trackedNowCount = 0;
    std::unique_ptr<JeoPatternSet> patterns;
    std::unique_ptr<JeoPatternSet> alternatePatterns;
    Xform34 patternPose;

private:
    void UpdateJointToMesh(const Xform34& local);
    int RotationOrder() const;
    std::unique_ptr<LensRec> ownLens_;
    std::vector<uint8_t> built_;  // the root's, while the tree is built: objects already in it
};

// A joint transform from six values (position, then angles in the rotation order), and back.
Xform34 VorlStateXform(const double s[6], int order);
void VorlXformState(const Xform34& x, int order, double s[6]);

// The tree from the object's topmost ancestor; the node of the object, with the root handed
// to the caller. Null when the root has no object.
VorlTrack* BuildVorlTrack(QuaScene& scene, int object, std::unique_ptr<VorlTrack>& root);
uint64_t VorlTrackContentHash(const VorlTrack& node, int part);
// The node and its children, five lines each, to the error stream.
void JeoDump(const VorlTrack& node);
