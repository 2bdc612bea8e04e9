#pragma once
// The roto splines that restrict where a view shift makes or takes pixels: the enabled layers
// of one object's shot at a frame (or, as a garbage matte, the layers that belong to no
// object), each flattened into a spline.

#include <memory>
#include <vector>

class QuaScene;
namespace scene {
class Spline;
}

class SplineMatte {
public:
    SplineMatte(QuaScene& scene, int object, int frame, bool garbage);
    ~SplineMatte();
    SplineMatte(const SplineMatte&) = delete;
    SplineMatte& operator=(const SplineMatte&) = delete;

    // (x, y) in normalised image coordinates, -1 to 1, y downwards.
    bool Contains(double x, double y) const;
    int Count() const { return int(splines.size()); }

    int object, shot, frame;
    double aspect;
    std::vector<int> layers, owners;
    std::vector<std::unique_ptr<scene::Spline>> splines;
};
