#pragma once
// The library's exclusive hold on the core's one application object: opening a handle takes
// it out of the instance and starts a fresh empty scene in it, closing resets the scene and
// gives it back. The calling thread's LC_CTYPE is UTF-8 while a handle is open.

#include <cstdint>
#include <memory>

#include "plugin/library/localeguard.h"

class QuaI;
class Reader;

namespace QuarvelinLib {

class QuarvelinInstance;

class SceneHandle {
public:
    // Throws std::runtime_error "Can't access quarvelin object." when the instance holds no
    // application object (the core did not start, or another handle has it).
    // The application object's cancel request and solve stop word start cleared.
    static std::unique_ptr<SceneHandle> Open(std::shared_ptr<QuarvelinInstance> instance, ErrorCallback callback);
    // Gives the application object back, holding a new empty scene. Never throws.
    ~SceneHandle();
    SceneHandle(const SceneHandle&) = delete;
    SceneHandle& operator=(const SceneHandle&) = delete;

    // Starts a new empty scene; false without an application object.
    bool Reset();
    // Sticky once the application object's cancel request was seen.
    bool IsCancelled();
    // Sets the fresh scene's shot up on the image source, which the call consumes in every
    // case: frame count, rate and source aspect, the first frame prepared once to learn
    // whether it has alpha, the shot defaults; one undo unit "open shot". read1f becomes the
    // read-one-frame preference. flags[0] has alpha, flags[1] flags set. False (and every
    // shot change undone) when the source yields no frame or it cannot be prepared.
    bool OpenShot(std::unique_ptr<Reader> source, int read1f, uint8_t flags[2]);
    QuaI* App() const { return app_; }
    int32_t ActiveObject() const { return activeObject_; }

private:
    SceneHandle(std::shared_ptr<QuarvelinInstance> instance, ErrorCallback callback);

    QuaI* app_ = nullptr;
    std::shared_ptr<QuarvelinInstance> instance_;
    bool cancelled_ = false;
    int32_t activeObject_ = 0;
    std::unique_ptr<LocaleGuard> localeGuard_;
};

}  // namespace QuarvelinLib
