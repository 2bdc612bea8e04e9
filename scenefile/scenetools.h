#pragma once
// Project tools: the undoable change of a mesh's vertex-cache settings, the stereo-rig
// transfer between the cameras of a stereo pair, the one-line text entry, and the line and
// plane intersections the solver uses.

#include <climits>

#include "base/strbuf.h"
#include "base/undo.h"
#include "base/vec3.h"

class QuaI;

// Recorded on both sides of a vertex-cache change: the unit recorded before the change
// (after = 0) refreshes the mesh on undo, the one recorded after it (after = 1) on redo, so
// the refresh always follows the settings it must see.
class UndoChangeVtxCache final : public IUndo {
public:
    UndoChangeVtxCache(QuaI* scene, int after, int mesh) : scene(scene), after(after), mesh(mesh) {}
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& name) const override { name.AssignC("Change vertex cache"); }
    int64_t MemSize() const override { return int64_t(sizeof *this); }

    QuaI* scene;
    int after;
    int mesh;
};

// Writes the mesh's vertex-cache file name (when given), axis flag (when 0 or more) and frame
// offset (unless INT_MIN) between two UndoChangeVtxCache units, then refreshes the mesh.
void ChangeVertexCache(QuaI& scene, int mesh, const char* fileName, int axisFlag, int frameOffset);

// Rewrites one camera of the stereo pair of shot s (direction > 0 the second, < 0 the first,
// 0 both symmetrically) over frames first..last from the rig parameters: the keyed values
// where source < 0, where source = 0 and the parameter is solved, or where source > 0 and its
// mode is 1; else those derived from the poses. Bit 0 of writeFlags writes the seed paths,
// bit 1 the solved ones. 0 when s is not in a stereo pair of equal frame ranges.
int ApplyStereoRig(QuaI& scene, int s, int first, int last, int direction, int writeFlags, int source);

// The modal one-line text entry: 1 OK with text replaced by what was typed, 2 Cancel (the
// only answer without a screen).
int TextEntryDialog(QuaI& app, StrBuf& text);

// The closest points of two lines through P along unit D; 0 for parallel lines. Null outputs
// are skipped.
int ClosestPointsOfLines(const Vec3& p1, const Vec3& d1, const Vec3& p2, const Vec3& d2, Vec3* out1, Vec3* out2);
// The meeting point of the line with the plane through Q of normal N; 0 when parallel.
int IntersectLinePlane(const Vec3& p, const Vec3& d, const Vec3& q, const Vec3& n, Vec3& out);
// As IntersectLinePlane, and 0 when the point lies behind P.
int IntersectRayPlane(const Vec3& p, const Vec3& d, const Vec3& q, const Vec3& n, Vec3& out);
// normal = D1 x D2 and out the point of the second line nearest the first; 0 for parallel
// lines.
int CommonNormalPoint(const Vec3& p1, const Vec3& d1, const Vec3& p2, const Vec3& d2, Vec3& out, Vec3& normal);
