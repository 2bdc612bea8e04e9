/*
 * Keeps the program-wide pointer to the imported-track engine and falls back to a do-nothing
 * engine while the pointer is null.
 */
#include "planar/importedtrack.h"

#include <atomic>

namespace {
ImportedTrackEngine emptyEngine;
std::atomic<ImportedTrackEngine*> installed{nullptr};
}  // namespace

double ImportedTrackEngine::Track(PlanarTrackContext&, PlanarQuad*, int* matrixFrame, double*, ImportedTrackResult*) {
    if (matrixFrame) *matrixFrame = -1;
    // 0.0 lies below the failure limit of 1e10, and the corners stay as passed in.
    return 0.0;
}

ImportedTrackResult ImportedTrackEngine::Resolve(PlanarTrackContext&, const std::map<int, ImportedMatrix>&) {
    return {};
}

ImportedTrackEngine& GetImportedTrackEngine() {
    ImportedTrackEngine* e = installed.load(std::memory_order_acquire);
    return e ? *e : emptyEngine;
}

// The pointer is stored without taking ownership, so the engine must outlive its installation.
void SetImportedTrackEngine(ImportedTrackEngine* engine) { installed.store(engine, std::memory_order_release); }
