#pragma once
// The searches behind the planar tracking step; each fills the context's fitted corner set
// and tracked position and reports the figure of merit.

struct PlanarTrackContext;
class ImportedTrackEngine;
struct ImportedTrackResult;

bool PlanarFit2D(PlanarTrackContext& context, int frame, double* fom);
bool PlanarFit3D(PlanarTrackContext& context, int frame, double* fom);
// The imported-track step: the engine's fit on the prepared context; sets the context's
// search-left-image flag when the predicted box comes within 3 pixels of the frame's edge.
bool TrackImportedFrame(PlanarTrackContext& context, int frame, ImportedTrackEngine& engine, double* fom,
                        int* matrixFrame, double* matrix, ImportedTrackResult* result);
