#pragma once
// The benchmarks' Embree yardstick: one committed scene of a triangle mesh, in single precision.

#include <embree3/rtcore.h>

#include <vector>

#include "base/vec3.h"
#include "mesh/meshtypes.h"

// A committed scene of the triangles on the device; the caller releases it.
inline RTCScene NewEmbreeScene(RTCDevice device, const std::vector<Vec3>& vertices,
                               const std::vector<MeshFaceRec>& faces) {
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                          3 * sizeof(float), vertices.size()));
    for (size_t i = 0; i < vertices.size(); ++i)
        v[3 * i] = float(vertices[i].x), v[3 * i + 1] = float(vertices[i].y), v[3 * i + 2] = float(vertices[i].z);
    auto* idx = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), faces.size()));
    for (size_t i = 0; i < faces.size(); ++i)
        for (int k = 0; k < 3; ++k) idx[3 * i + k] = unsigned(faces[i].v[k]);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
    return scene;
}
