#pragma once
// What a constraint kind is without a solve: its counts, far codes, accepted children, shape
// kind, defaults, validation and description text. One static description per kind, reached
// by its exact name.

#include "base/strbuf.h"

class Phase;
class QuaI;
class QuaScene;

// Far codes of ShouldBeFar.
namespace farcode {
inline constexpr int kNotFar = 0;
inline constexpr int kFar = 1;
inline constexpr int kEither = -1;
inline constexpr int kUndefined = -2;
}  // namespace farcode

// A maximum count of this size means no upper bound.
inline constexpr int kNoUpperBound = 1000000;

class AdvCnsDescription {
public:
    virtual const char* KindName() const = 0;
    virtual void DescriptionText(StrBuf& out) const = 0;
    virtual int FlagA() const { return 0; }
    virtual int FlagB() const { return 0; }
    virtual void InitNode(QuaScene& scene, int i) const;
    virtual int FlagC() const { return 0; }
    virtual int MinTrackers() const { return 0; }
    virtual int MaxTrackers() const { return 0; }
    virtual void TrackersTooltip(StrBuf& out) const;
    virtual int ShouldBeFar(int i, int n) const;
    virtual int MinChildren() const { return 0; }
    virtual int MaxChildren() const { return 0; }
    virtual int AcceptsChildShape(int shapeKind, int j, int n) const;
    virtual void ChildrenTooltip(StrBuf& out) const;
    virtual int ShapeKind() const = 0;
    // Appends one message at the first fault and answers 0; answers 1 and writes nothing else.
    virtual int Validate(Phase& phase, int i, StrBuf& out) const;
    virtual int ValidateOnScene(QuaI& scene, int i, StrBuf& out) const;
    virtual int FlagD() const { return 0; }
    // The constraint's lines, separated by a lone "\r", with the scene's display axes.
    virtual void Describe(QuaScene& scene, int i, StrBuf& out) const;
    virtual void TrackerResidualText(const QuaScene& scene, int i, int tracker, StrBuf& out) const;
    // The per-tracker line of the tracker information text.
    void DescribeTracker(const QuaScene& scene, int i, int tracker, StrBuf& out) const {
        TrackerResidualText(scene, i, tracker, out);
    }
    virtual void ChildResidualText(QuaScene& scene, int i, int child, StrBuf& out) const;

protected:
    AdvCnsDescription() = default;
    ~AdvCnsDescription() = default;
};

// The description whose KindName equals the name exactly; null for none (an empty name too).
const AdvCnsDescription* AdvCnsDescriptionFor(const char* kindName);
inline const AdvCnsDescription* AdvCnsDescriptionByKind(const char* kindName) { return AdvCnsDescriptionFor(kindName); }
inline const AdvCnsDescription* FindAdvCnsDescription(const char* kindName) { return AdvCnsDescriptionFor(kindName); }
int AdvCnsKindCount();
const AdvCnsDescription* AdvCnsDescriptionAt(int k);
