// The transform propagation's twin on a phase's queries and edits.
#include "scene/phasexform.h"

#include <vector>

#include "scene/objectxform.h"
#include "scene/quascene.h"
#include "scene/xformrules.h"

namespace {

constexpr int kNoStereo = 0x1000;
constexpr int kNoLockRedirect = 0x2000;
constexpr int kPropagated = 0x4000;

}  // namespace

// The objects that one outermost call has taken on: each is moved once.
struct Phase::Run {
    std::vector<uint8_t> claimed;
};

int Phase::FindLockPartner(int obj) { return xformrules::FindLockPartnerOf(*this, obj); }

int Phase::ApplyObjectXform(int i, int frame, double s, const Xform34& m, int flags) {
    Run run;
    run.claimed.assign(size_t(ObjectCount() > 0 ? ObjectCount() : 0), 0);
    return Apply(run, i, frame, s, m, flags);
}

int Phase::Apply(Run& run, int i, int frame, double s, const Xform34& m, int flags) {
    const int objects = int(run.claimed.size());
    if (i < 0) {
        // Every camera once: the repetitions leave the stereo partners to their own turn.
        bool first = true;
        for (int c = 0; c < objects; ++c) {
            if (!IsCamera(c) || FindLockPartner(c) >= 0) continue;
            Apply(run, c, frame, s, m, flags | kNoStereo | (first ? 0 : kPropagated));
            first = false;
        }
        return 0;
    }
    if (i >= objects || run.claimed[size_t(i)]) return 0;
    int partner = -1;
    GetStereoPartner(partner, i);
    if (partner < 0 || partner >= objects || partner == i) partner = -1;
    if (partner < 0 && !(flags & kNoLockRedirect)) {
        if (const int lock = FindLockPartner(i); lock >= 0)
            return Apply(run, lock, frame, s, m, flags | kNoLockRedirect);
    }
    run.claimed[size_t(i)] = 1;
    if (partner >= 0 && !(flags & kNoStereo)) Apply(run, partner, frame, s, m, flags | kNoStereo | kPropagated);
    const bool camera = IsCamera(i);
    if (camera) {
        for (int c = 0; c < objects; ++c) {
            if (c == i || !IsCamera(c) || FindLockPartner(c) != i) continue;
            int cp = -1;
            GetStereoPartner(cp, c);
            if (cp != i) Apply(run, c, frame, s, m, flags | kNoLockRedirect | kPropagated);
        }
    }

    // x moves the path, held what is kept in the object's own coordinates (its trackers).
    const int mode = flags & 0xF;
    Xform34 x = m, held = m;
    bool seenFromCamera = !camera;
    if (mode == 2) {
        x = held = Xform34{};
    } else if (mode == 0 && !camera) {
        // A moving object's path holds world poses: it moves by m as a camera's does, and its
        // trackers, in its own coordinates, only scale.
        seenFromCamera = false;
        held = Xform34{};
    } else if (mode == 1) {
        int shot = -1;
        ObjectShot(shot, i);
        const int first = GetShotStartFrame(shot), last = GetShotEndFrame(shot);
        const int f = frame > last ? (last < first ? first : last) : (frame < first ? first : frame);
        Xform34 pose;
        GetXformAt(i, f, pose, nullptr);
        x = held = pose.Compose(m);
    }

    // A path moves as poses, or (relative) a moving object's as seen from its camera at each
    // frame, so that what the camera sees of it stays.
    auto movePath = [&](int o, bool relative) {
        int shot = -1;
        ObjectShot(shot, o);
        int parent = -1;
        ObjectParent(parent, o);
        const bool isCamera = IsCamera(o);
        const bool turns = x.HasRotation();
        const int frames = ShotFrameCount(shot);
        for (int f = 0; f < frames; ++f) {
            HexKey e;
            if (GetPathAt(o, f, e, 0) == 0) continue;
            const Xform34 pose = PathEntryToXform(e, isCamera);
            Xform34 moved;
            if (!relative) {
                moved = MovedPose(pose, x, s);
            } else {
                Xform34 w;
                if (parent >= 0 && parent < objects) GetXformAt(parent, f, w, nullptr);
                moved = MovedPose(w.Compose(pose.Inverse()), x, s).Inverse().Compose(w);
            }
            SetXformAt(o, f, moved, e.status, turns ? e.flags & ~xformrules::kLockBits : e.flags);
        }
        InterpolatePath(o, 0, 1);
    };
    if (mode != 2 && HasPath(i, false)) movePath(i, seenFromCamera);
    xformrules::MoveObjectTrackers(*this, i, held, s);
    if (!camera) return 0;
    if (s != 1.0) {
        const int keys = GetLensExtraKeyCount(i);
        for (int k = 0; k < keys; ++k) {
            const int f = GetLensExtraKeyFrame(i, k);
            SetLensExtraKey(i, f, GetLensExtraAt(i, f) * s);
        }
    }
    for (int k = 0; k < objects; ++k) {
        int parent = -1;
        if (k == i || IsCamera(k) || ObjectParent(parent, k) != i) continue;
        if (s != 1.0) Apply(run, k, frame, s, m, (flags & (kNoStereo | kNoLockRedirect)) | kPropagated | 2);
        if (HasPath(k, false)) movePath(k, false);
    }
    return 0;
}
