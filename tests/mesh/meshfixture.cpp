/*
 * Sets up the scene and the meshes that the mesh tests work on, and turns stored rows into text
 * for comparison. SetUp and TearDown wrap the base fixture's own, adding the mesh services and
 * taking out any replaced clock. NewMesh writes a row through the mesh accessor with undo
 * suspended, so that building a mesh leaves no undo record. DumpRow walks the entries of a row,
 * and the helper Value turns each value's bytes into text by its datum type.
 */
#include "tests/mesh/meshfixture.h"

#include <cstdio>
#include <cstring>

#include "mesh/meshservices.h"
#include "scene/nodetree/nodetab.h"
#include "scene/tables.h"
#include "settings/folders.h"

namespace meshtest {

void MeshSceneTest::SetUp() {
    TrackerSceneTest::SetUp();
    InstallMeshServices(scene);
}

void MeshSceneTest::TearDown() {
    // The clocks are set through free functions and not held by the fixture, so one that a test
    // put in would still be there for the next test.
    SetUniqueTimeStampClock(nullptr);
    SetMeshImportClock(nullptr);
    TrackerSceneTest::TearDown();
}

MeshFaceRec Tri(int a, int b, int c, int flags) {
    MeshFaceRec f;
    f.flags = flags;
    f.v[0] = a, f.v[1] = b, f.v[2] = c;
    return f;
}

int MeshSceneTest::NewMesh(const char* name, const std::vector<Vec3>& vertices, const std::vector<MeshFaceRec>& faces) {
    scene.SuspendUndo();
    const int m = meshes.Create();
    meshes.SetName(m, name);
    for (size_t i = 0; i < vertices.size(); ++i) meshes.SetVertex(m, int(i), vertices[i]);
    for (size_t i = 0; i < faces.size(); ++i) meshes.SetFace(m, int(i), faces[i]);
    // Comes after the last vertex is stored, since the bounds derive from the positions.
    meshes.UpdateBounds(m);
    scene.ResumeUndo();
    return m;
}

std::vector<int> MeshSceneTest::Selection() {
    std::vector<int> out;
    for (int i = 0; i < meshes.SelectedCount(); ++i) out.push_back(meshes.GetSelected(i));
    return out;
}

namespace {

std::string Num(double d) {
    char b[40];
    // 17 significant digits tell any two different doubles apart, so equal text means equal
    // numbers.
    std::snprintf(b, sizeof b, "%.17g", d);
    return b;
}

// A value of the type from its bytes: numbers as text, other records as int32 words.
std::string Value(int type, const uint8_t* p, int size) {
    std::string s;
    auto dbl = [&](int count) {
        // Stops at the count or where the bytes run out, whichever comes first. The copy through
        // memcpy lets p have any alignment.
        for (int i = 0; i < count && (i + 1) * 8 <= size; ++i) {
            double d;
            std::memcpy(&d, p + 8 * i, 8);
            s += (i ? " " : "") + Num(d);
        }
    };
    switch (type) {
    case DT_DBL: dbl(1); break;
    case DT_VEC: dbl(3); break;
    case DT_PNT: dbl(2); break;
    case DT_XFM: dbl(12); break;
    // The stored size includes the final zero byte, which is left out; a size of 0 gives empty
    // quotes.
    case DT_STR: s = "\"" + std::string(reinterpret_cast<const char*>(p), size > 0 ? size - 1 : 0) + "\""; break;
    case DT_RUID: {
        int64_t v = 0;
        if (size >= 8) std::memcpy(&v, p, 8);
        s = std::to_string(v);
        break;
    }
    case DT_TEXTURE:
    // Only the length is shown, so two values of equal length and different content dump alike.
    case DT_ALPHAS: s = "bytes=" + std::to_string(size); break;
    case DT_GENKEY: {
        // The 32 bytes are three doubles and then two int32 at offsets 24 and 28.
        dbl(3);
        int32_t w[2];
        std::memcpy(w, p + 24, 8);
        s += " " + std::to_string(w[0]) + " " + std::to_string(w[1]);
        break;
    }
    default:
        for (int i = 0; i + 4 <= size; i += 4) {
            int32_t w;
            std::memcpy(&w, p + i, 4);
            s += (i ? " " : "") + std::to_string(w);
        }
    }
    return s;
}

}  // namespace

std::vector<std::string> MeshSceneTest::DumpRow(int m) {
    std::vector<std::string> out;
    // m must be an existing row; the result is used without a check.
    const auto* row = static_cast<const NodeTab*>(scene.GetNodeAt(tables::kMeshes, m));
    for (int a = 0; a < row->Rows(); ++a) {
        const NodeHdr* node = row->RowAt(a);
        std::string line = std::to_string(a) + " ";
        switch (ClassOf(node)) {
        case NodeClass::kNone: line += "empty"; break;
        case NodeClass::kTable:
            // A nested table is summed up by its row count and not descended into.
            line += "table rows=" + std::to_string(static_cast<const NodeTab*>(node)->Rows());
            break;
        case NodeClass::kList: {
            const auto* l = static_cast<const ListHdr*>(node);
            // The default is printed too, so lists with equal elements but different defaults dump
            // differently.
            line += std::string("list ") + DatumTypeName(l->ElemType()) +
                    " dflt=" + Value(l->ElemType(), l->Default(), l->ElemSize());
            for (int i = 0; i < l->Count(); ++i)
                line += " [" + Value(l->ElemType(), l->ElemAddress(i), l->ElemSize()) + "]";
            break;
        }
        case NodeClass::kDatum: {
            const auto* d = static_cast<const Datum*>(node);
            line += std::string(DatumTypeName(d->Type())) + " " + Value(d->Type(), d->Data(), d->Size());
            break;
        }
        }
        out.push_back(line);
    }
    return out;
}

}  // namespace meshtest
