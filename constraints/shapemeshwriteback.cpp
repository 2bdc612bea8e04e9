// The display mesh of a solved shape.
#include "constraints/shapemeshwriteback.h"

#include <chrono>
#include <cstdint>

#include "base/portablerand.h"
#include "base/strbuf.h"
#include "constraints/shapemeshes.h"
#include "mesh/meshaccess.h"
#include "scene/advcnsaccess.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "solver/cnstrace.h"

namespace {

// A colour of the moment, from a generator of its own so no solve's sequence moves.
int RandomColour() {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    const uint32_t low = uint32_t(uint64_t(ticks));
    PortableRand r{int32_t(low)};
    // The top byte's low six bits choose how many draws to throw away, 0 to 63: a low word that
    // starts with 0x45 drops 5.
    for (uint32_t k = (low >> 24) & 63; k > 0; --k) r.NextInt();
    return r.NextInt() & 0xffffff;
}

}  // namespace

void WriteShapeMesh(Phase& phase, const CnsTrace& trace, const char* suffix, int type, const char* primitiveName,
                    const Xform34& pose, const Xform34& x, const Vec3& scale) {
    QuaI* scene = phase.scene;
    const int cns = trace.cnsIndex;
    if (!scene || !trace.active || !scene->AdvCnsGetGenerateMesh(cns)) return;
    MeshAccess meshes(*scene);
    int m = scene->AdvCnsMesh(cns);
    // This block runs when the constraint has no mesh yet; the id stored at its end links the two,
    // so later solves only move the mesh and keep its name, colour and parent.
    if (m < 0) {
        m = meshes.Create();
        StrBuf name;
        scene->AdvCnsGetName(cns, name);
        name.AppendC(suffix);
        meshes.SetName(m, name.CStr());
        meshes.SetPrimitiveType(m, type);
        meshes.SetPrimitiveName(m, primitiveName);
        meshes.SetTwoSided(m, true);
        meshes.ClearFlags(m);
        meshes.SetColor(m, RandomColour());
        BuildPrimitiveMesh(meshes, m, type);
        const int obj = scene->AdvCnsObject(cns);
        // A constraint on a camera, or on no object, leaves the new mesh without this parent.
        if (obj >= 0 && !scene->IsCamera(obj)) meshes.SetParentObject(m, obj);
        scene->AdvCnsSetMeshId(cns, meshes.GetId(m));
    }
    // Pose and scale are written between unlock and lock, so the mesh ends up locked even if it
    // was unlocked before the call.
    meshes.SetLocked(m, false);
    meshes.SetXform(m, pose.Compose(x));
    meshes.SetScale(m, scale);
    meshes.SetLocked(m, true);
}
