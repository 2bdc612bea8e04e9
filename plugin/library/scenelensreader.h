#pragma once
// The library face through which the effect reads a scene file: it starts the core on first
// use, holds the core's application object through a scene handle for its life, reads the
// .qvs into it and answers for the scene's shots (count, image geometry, lens workflow) and
// for the lens of a shot's camera at a frame. An unreadable file is reported through the
// error callback (code 4) and leaves a reader that answers every query with its fallback;
// only the handle's opening throws. One load at a time in the process: a reader made while
// another thread holds one waits for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lens/lensparams.h"
#include "plugin/library/choicevalues.h"
#include "plugin/library/localeguard.h"
#include "plugin/library/scenehandle.h"

namespace QuarvelinLib {

// Five optional callbacks in a fixed order; only the error callback (the fourth) is ever
// called. The reserved slots are neither set nor called.
struct ReaderCallbacks {
    std::function<void()> reserved1;
    std::function<void()> reserved2;
    std::function<void()> reserved3;
    ErrorCallback error;
    std::function<void()> reserved5;
};

// What a shot contributes to the effect's controls. The lens kind is the core's (1 to 12);
// the effect turns it into its lens model.
struct ShotInfo {
    std::string imageFile;
    std::string firstFrameFile;  // empty when there is none
    int32_t lensKind = 1;
    int32_t distortedSize[2] = {0, 0};
    int32_t paddedSize[2] = {0, 0};
    int32_t undistortedSize[2] = {0, 0};
    double pixelAspect = 1.0;
    double zoom = 1.0;
    WorkflowValue workflow = WorkflowValue::RemoveWF2;  // RemoveWF2 or RemoveWF1
    int32_t firstFrame = 0;
    int32_t lastFrame = 0;
    bool animated = false;
};

// The workflow of a lens-workflow text: RemoveWF1 for the digit 1 or "JSON:" with an object
// whose member "workflow" is the whole number 1; RemoveWF2 for anything else.
WorkflowValue WorkflowOfText(const std::string& text);

class SceneLensReader {
public:
    SceneLensReader(const std::string& path, ReaderCallbacks callbacks);
    ~SceneLensReader();
    SceneLensReader(const SceneLensReader&) = delete;
    SceneLensReader& operator=(const SceneLensReader&) = delete;

    bool IsOk() const { return readOk_; }
    int32_t ShotCount() const;
    // The default record when not ok or the shot is outside the scene.
    QuarvelinLib::ShotInfo ShotInfo(int32_t shot) const;
    // The lens of the shot's camera at the frame, the squeeze the shot's; nothing when not
    // ok, the shot is outside the scene or has no camera; nothing either, with the error
    // reported, when a value of the lens is not finite.
    std::optional<LensParams> TryLensAt(int32_t shot, int32_t frame) const;
    // The shot camera's lens kind; 1 without a camera.
    int32_t LensKindOf(int32_t shot) const;
    bool IsLensAnimated(int32_t shot) const;
    // Calls the error callback with code 4, when it is set.
    void ReportError(const std::string& text) const;

private:
    bool ValidShot(int32_t shot) const;
    int32_t CameraOf(int32_t shot) const;

    ReaderCallbacks callbacks_;
    std::unique_lock<std::recursive_mutex> loadLock_;
    std::unique_ptr<SceneHandle> handle_;
    bool readOk_ = false;
};

// Opens a reader on the file. Throws only what the scene handle's opening throws.
std::unique_ptr<SceneLensReader> MakeSceneLensReader(const std::string& path, const ReaderCallbacks& callbacks);

// The instance the readers open their handle on: the process-wide one unless a test set
// another (null: the process-wide one again).
void SetReaderInstanceForTesting(std::shared_ptr<QuarvelinInstance> instance);

}  // namespace QuarvelinLib
