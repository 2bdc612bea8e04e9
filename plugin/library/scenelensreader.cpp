/*
 * Loads a scene file into the core's shared application object and answers questions about its
 * shots and lenses. The constructor takes the process-wide load lock, opens a scene handle, clears
 * the object and reads the file; the lock stays held for the reader's life because readers share
 * that object. The read's outcome gates the queries, which check the shot index, find the shot's
 * camera and then ask for its lens. Failures to read and non-finite lens values go to the error
 * callback.
 */
#include "plugin/library/scenelensreader.h"

#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/strbuf.h"
#include "lens/lenskind.h"
#include "plugin/library/coreseams.h"
#include "plugin/library/kerneltables.h"
#include "plugin/library/quarvelininstance.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/scenefile.h"

namespace QuarvelinLib {

namespace {

// Recursive, so a thread that already holds a reader does not deadlock on making a second; that
// one's handle finds the application object taken and throws instead.
std::recursive_mutex& LoadMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::mutex gTestInstanceLock;
std::shared_ptr<QuarvelinInstance> gTestInstance;

// The lock is dropped before GetQuarvelinInstance, whose first call starts the whole core. The
// returned shared pointer keeps a test instance alive even if it is replaced meanwhile.
std::shared_ptr<QuarvelinInstance> ReaderInstance() {
    {
        std::lock_guard<std::mutex> hold(gTestInstanceLock);
        if (gTestInstance) return gTestInstance;
    }
    return GetQuarvelinInstance();
}

// The name of the first value of the lens that is not finite; none when all are.
std::optional<std::string> NonFiniteValueOf(const LensParams& p) {
    const std::pair<const char*, double> named[] = {
        {"Quadratic", p.quadratic},      {"Cubic", p.cubic},      {"Quartic", p.quartic},
        {"Centre U", p.centreU},         {"Centre V", p.centreV}, {"Eccentricity", p.eccentricitySq},
        {"Reference focal", p.refFocal}, {"VScale", p.vscale},    {"Anamorphic squeeze", p.squeeze},
    };
    for (const auto& [name, value] : named)
        if (!std::isfinite(value)) return name;
    for (int i = 0; i < int(std::size(p.coef)); ++i)
        if (!std::isfinite(p.coef[i])) {
            // A coefficient without a name for this lens kind is numbered from one: index 2
            // becomes "coefficient 3".
            if (const char* name = LensKindCoefName(p.kind, i)) return name;
            return "coefficient " + std::to_string(i + 1);
        }
    return std::nullopt;
}

}  // namespace

void SetReaderInstanceForTesting(std::shared_ptr<QuarvelinInstance> instance) {
    std::lock_guard<std::mutex> hold(gTestInstanceLock);
    gTestInstance = std::move(instance);
}

WorkflowValue WorkflowOfText(const std::string& text) {
    if (text.empty()) return WorkflowValue::RemoveWF2;
    // Stays 0, and so ends as RemoveWF2, when the JSON does not parse, is not an object or lacks
    // the member.
    int d = 0;
    if (text.size() >= 5 && text.compare(0, 5, "JSON:") == 0) {
        StrBuf error;
        WFJSONValue* value = WFJSONParseText(text.c_str() + 5, error);
        int workflow = 0;
        if (value != nullptr && value->IsObject() && value->GetIntMember("workflow", workflow)) d = workflow;
        if (value != nullptr) {
            value->FreePayload();
            delete value;
        }
    } else {
        // Only the first character counts: '1' - '0' is 1, and any other character gives a
        // different number, hence RemoveWF2.
        d = text[0] - '0';
    }
    return d == 1 ? WorkflowValue::RemoveWF1 : WorkflowValue::RemoveWF2;
}

// The lock is taken in the initializer list, before the handle is opened, so a reader on another
// thread waits here. If Open throws, unwinding releases the lock.
SceneLensReader::SceneLensReader(const std::string& path, ReaderCallbacks callbacks)
    : callbacks_(std::move(callbacks)), loadLock_(LoadMutex()) {
    handle_ = SceneHandle::Open(ReaderInstance(), callbacks_.error);
    EnsureCpuAndKernels();
    QuaI& app = *handle_->App();
    // The reader fills the root table afresh.
    app.Clear();
    // Zero means success. On failure the handle is kept, but readOk_ stays false and the queries
    // never look at a partly read scene.
    if (ReadSceneFile(app, path.c_str()) == 0)
        readOk_ = true;
    else
        ReportError("could not read scene " + path);
}

SceneLensReader::~SceneLensReader() {
    handle_.reset();  // gives the application object back before the load lock goes
}

int32_t SceneLensReader::ShotCount() const { return readOk_ ? handle_->App()->GetShotCount() : 0; }

bool SceneLensReader::ValidShot(int32_t shot) const { return readOk_ && shot >= 0 && shot < ShotCount(); }

int32_t SceneLensReader::CameraOf(int32_t shot) const {
    // Preset to -1, which the callers take as no camera. They check ValidShot first, since this
    // function does not.
    int camera = -1;
    handle_->App()->FindShotCamera(camera, shot);
    return camera;
}

ShotInfo SceneLensReader::ShotInfo(int32_t shot) const {
    // Qualified because inside the class the method ShotInfo hides the type of the same name.
    QuarvelinLib::ShotInfo info;
    if (!ValidShot(shot)) return info;
    QuaI& app = *handle_->App();
    StrBuf text;
    app.GetImageFileName(text, shot);
    info.imageFile = text.CStr();
    info.firstFrame = app.GetStartFrame(shot);
    info.lastFrame = app.GetEndFrame(shot);
    FrameFileNameOf(app, text, shot, info.firstFrame);
    info.firstFrameFile = text.CStr();
    const int camera = CameraOf(shot);
    info.lensKind = camera >= 0 ? app.GetLensKind(camera) : 1;
    app.GetLensWorkflowText(text, shot);
    info.workflow = WorkflowOfText(text.CStr());

    // Sizes below 1 become 0, which skips the division for the pixel aspect and leaves it at 1.0.
    int width = app.GetLastImageWidth(shot), height = app.GetLastImageHeight(shot);
    if (width < 1) width = 0;
    if (height < 1) height = 0;
    info.distortedSize[0] = width;
    info.distortedSize[1] = height;
    const double aspect = app.GetAspect(shot);
    // Picture aspect divided by width over height: 1440 by 1080 at 16:9 gives 1080 * 1.7778 /
    // 1440, about 1.333.
    if (width > 0 && height > 0 && aspect > 0) info.pixelAspect = height * aspect / width;
    double scale = app.GetLensScale(shot, info.firstFrame);
    // Written as a negation so that NaN as well as zero or a negative scale falls back to the last
    // frame.
    if (!(scale > 0)) scale = app.GetLensScale(shot, info.lastFrame);
    info.undistortedSize[0] = int32_t(std::lround(width * scale));
    info.undistortedSize[1] = int32_t(std::lround(height * scale));
    if (info.workflow == WorkflowValue::RemoveWF1) {
        double p[4] = {0, 0, 0, 0};
        app.GetPadding(shot, p);
        // Padding is a fraction of the image on each side: width 1920 with 0.05 left and right
        // gives 1920 * 1.1 = 2112. For the other workflow the padded size stays 0.
        info.paddedSize[0] = int32_t(std::lround(width * (p[0] + 1 + p[2])));
        info.paddedSize[1] = int32_t(std::lround(height * (p[1] + 1 + p[3])));
    }
    info.animated = camera >= 0 && app.IsLensAnimated(camera);
    return info;
}

std::optional<LensParams> SceneLensReader::TryLensAt(int32_t shot, int32_t frame) const {
    if (!ValidShot(shot)) return std::nullopt;
    const int camera = CameraOf(shot);
    if (camera < 0) return std::nullopt;
    QuaI& app = *handle_->App();
    LensParams params;
    app.GetLensParams(camera, frame, params);
    // The squeeze belongs to the shot, so it is filled in after the camera's values and before the
    // finite check, which covers it too.
    params.squeeze = app.GetSqueeze(shot);
    // The host refuses a value that is not a number; say which one, and where.
    if (const std::optional<std::string> name = NonFiniteValueOf(params)) {
        StrBuf file;
        app.GetImageFileName(file, shot);
        // The message counts shots from one, so shot 0 is reported as "Shot 1", and the
        // parentheses are left out when the shot has no image file.
        const std::string where = file.CStr()[0] ? " (" + std::string(file.CStr()) + ")" : std::string();
        ReportError("Shot " + std::to_string(shot + 1) + where + ": the lens coefficient " + *name + " at frame " +
                    std::to_string(frame) + " is not a finite number");
        return std::nullopt;
    }
    return params;
}

int32_t SceneLensReader::LensKindOf(int32_t shot) const {
    if (!ValidShot(shot)) return 1;
    const int camera = CameraOf(shot);
    return camera >= 0 ? handle_->App()->GetLensKind(camera) : 1;
}

bool SceneLensReader::IsLensAnimated(int32_t shot) const {
    if (!ValidShot(shot)) return false;
    const int camera = CameraOf(shot);
    return camera >= 0 && handle_->App()->IsLensAnimated(camera);
}

// Without an error callback the text is dropped. The constructor may call this already, as
// callbacks_ is initialized first.
void SceneLensReader::ReportError(const std::string& text) const {
    if (callbacks_.error) callbacks_.error(ErrorCode::SceneRead, text);
}

std::unique_ptr<SceneLensReader> MakeSceneLensReader(const std::string& path, const ReaderCallbacks& callbacks) {
    return std::make_unique<SceneLensReader>(path, callbacks);
}

}  // namespace QuarvelinLib
