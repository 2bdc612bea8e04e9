// Parameter changes and scene loading: which edits start a load, the load itself inside one
// host edit block, and the write-back of the loaded lens into the controls.

#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "openfx/support/ofxsParam.h"
#include "plugin/coefparams.h"
#include "plugin/lensdistortion.h"
#include "plugin/paramtable.h"
#include "plugin/scenechooser.h"

namespace {

// The most frames whose lens a load reads one by one. A damaged or hostile scene can claim a
// shot of two billion frames; reading and keying each would hang the host for hours.
constexpr int64_t kMaxLoadFrames = 1000000;

// Reading the lenses is quick beside keying them through the host; the report gives it this
// share of the bar.
constexpr double kReadShare = 0.1;
// Frames read or keys written between two reports.
constexpr int64_t kReportEvery = 1024;

// Differs, a NaN on either side counting as a difference.
bool Differs(double a, double b) { return !(a == b); }

bool Differs(const std::pair<double, double>& a, const std::pair<double, double>& b) {
    return Differs(a.first, b.first) || Differs(a.second, b.second);
}

template <class T>
bool Differs(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return true;
    return a.has_value() && Differs(*a, *b);
}

void SetPlain(OFX::DoubleParam& param, double v) { param.setValue(v); }
void SetPlain(OFX::Double2DParam& param, const std::pair<double, double>& v) { param.setValue(v.first, v.second); }
void SetKey(OFX::DoubleParam& param, double time, double v) { param.setValueAtTime(time, v); }
void SetKey(OFX::Double2DParam& param, double time, const std::pair<double, double>& v) {
    param.setValueAtTime(time, v.first, v.second);
}

template <class ValueOf>
bool Varies(const std::vector<LensSetting>& lenses, ValueOf valueOf) {
    const auto v0 = valueOf(lenses.front());
    for (const LensSetting& lens : lenses)
        if (Differs(valueOf(lens), v0)) return true;
    return false;
}

// Counts the keys written and reports them. The user cannot stop the writing: keys half
// written would mix the lenses of two scenes.
class KeyReport {
public:
    KeyReport(LoadProgress* progress, double from, int64_t total)
        : progress_(total > 0 ? progress : nullptr), from_(from), total_(total) {}
    void Key() {
        if (progress_ && ++written_ % kReportEvery == 0)
            progress_->Update(from_ + (1.0 - from_) * double(written_) / double(total_));
    }

private:
    LoadProgress* progress_;
    double from_;
    int64_t total_;
    int64_t written_ = 0;
};

// Keys the parameter at the shot's frames (lens i at first frame + i) where its value varies
// over the lenses, else sets the first lens's value once. valueOf gives a lens's value, or
// nothing; a lens without one gets no key. Its old keys are already gone.
template <class Param, class ValueOf>
void KeyWhereItVaries(Param& param, const std::vector<LensSetting>& lenses, double firstFrame, ValueOf valueOf,
                      KeyReport& report) {
    const auto v0 = valueOf(lenses.front());
    if (Varies(lenses, valueOf)) {
        for (size_t i = 0; i < lenses.size(); ++i)
            if (const auto v = valueOf(lenses[i])) {
                SetKey(param, firstFrame + double(i), *v);
                report.Key();
            }
    } else if (v0) {
        SetPlain(param, *v0);
    }
}

// What a host without keyframes answers a key call.
bool HostHasNoKeys(const OFX::Exception::Suite& e) {
    return e.status() == kOfxStatErrMissingHostFeature || e.status() == kOfxStatErrUnsupported;
}

// Ends the report on every way out.
class ReportScope {
public:
    ReportScope(LoadProgress* progress, const std::string& message) : progress_(progress) {
        if (progress_) progress_->Start(message);
    }
    ~ReportScope() {
        if (progress_) progress_->End();
    }
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;

private:
    LoadProgress* progress_;
};

// The host's progress bar, where it has one.
class HostProgress final : public LoadProgress {
public:
    explicit HostProgress(const OFX::ImageEffect& effect) : effect_(effect) {}
    void Start(const std::string& message) override { shown_ = effect_.progressStart(message, "LoadLens"); }
    bool Update(double fraction) override { return !shown_ || effect_.progressUpdate(fraction); }
    void End() override {
        if (shown_) effect_.progressEnd();
        shown_ = false;
    }

private:
    const OFX::ImageEffect& effect_;
    bool shown_ = false;
};

// Closes the host edit block on every way out.
class EditBlock {
public:
    EditBlock(OFX::ImageEffect& effect, const char* label) : effect_(effect) { effect_.beginEditBlock(label); }
    ~EditBlock() { effect_.endEditBlock(); }
    EditBlock(const EditBlock&) = delete;
    EditBlock& operator=(const EditBlock&) = delete;

private:
    OFX::ImageEffect& effect_;
};

}  // namespace

ModelValue ModelOfShot(const QuarvelinLib::ShotInfo& info) {
    return ModelOfKind(info.lensKind).value_or(ModelValue::Classic);
}

LensSetting LensAt(const QuarvelinLib::SceneLensReader& reader, int32_t shot, int32_t frame) {
    std::optional<LensParams> params = reader.TryLensAt(shot, frame);
    return params ? LensSettingFromParams(*params) : LensSetting{};
}

void LensDistortionEffect::changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName) {
    if (paramName == "lensModel") {
        UpdateGroupVisibility();
    } else if (paramName == "browseScene") {
        BrowseScene();
    } else if (args.reason == OFX::ChangeReasonEnum::UserEdited) {
        if (paramName == "sceneFile") {
            LoadScene(params_.SceneFile(), 0);
        } else if (paramName == "shot") {
            const int32_t s = params_.ShotIndex();
            if (s != loadedShot_) LoadScene(params_.SceneFile(), s);
        }
    }
}

void LensDistortionEffect::BrowseScene() {
    FileChooserRequest request{"Choose Quarvelin Scene", "Quarvelin Scene", "qvs", params_.SceneFile()};
    if (std::optional<std::string> path = ChooseSceneFile(*this, request)) LoadScene(*path, 0);
}

void LensDistortionEffect::LoadScene(const std::string& path, int32_t wanted) {
    std::expected<int32_t, std::string> result;
    // A failure inside the core or the host (a host without keys refuses them) is a failed
    // load like any other: the user hears of it, with its own text.
    try {
        EditBlock block(*this, "Load Quarvelin Scene");
        const std::string before = params_.SceneFile();
        if (path != before) params_.SetSceneFile(path);
        HostProgress progress(*this);
        result = LoadSceneLens(params_, path, wanted, &progress);
        // Stopped by the user: everything stays as it was.
        if (!result && result.error().empty() && path != before) params_.SetSceneFile(before);
    } catch (const std::exception& e) {
        result = std::unexpected(*e.what() ? std::string(e.what()) : "Failed to read QVS:\n\n" + path);
    } catch (...) {
        result = std::unexpected("Failed to read QVS:\n\n" + path);
    }
    if (result) {
        loadedShot_ = *result;
        UpdateGroupVisibility();
    } else {
        loadedShot_ = -1;
        // The text goes as it is: a path may hold a per cent sign.
        if (!result.error().empty()) sendMessage(OFX::MessageTypeEnum::Error, "", result.error());
    }
}

std::string LoadMessage(int64_t frames) {
    std::string digits = std::to_string(frames), grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return "Loading the lens of " + grouped + " frames";
}

std::expected<int32_t, std::string> LoadSceneLens(EffectParams& params, const std::string& path, int32_t wanted,
                                                  LoadProgress* progress) {
    if (path.empty()) {
        params.shot.SetRange(1, 0);
        return 0;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec))
        return std::unexpected("There is no file at\n\n" + path);
    std::string errorText;
    QuarvelinLib::ReaderCallbacks callbacks;
    callbacks.error = [&errorText](QuarvelinLib::ErrorCode, const std::string& text) { errorText = text; };
    std::unique_ptr<QuarvelinLib::SceneLensReader> reader = QuarvelinLib::MakeSceneLensReader(path, callbacks);
    if (!reader->IsOk()) return std::unexpected(!errorText.empty() ? errorText : "Failed to read QVS:\n\n" + path);
    const int32_t count = reader->ShotCount();
    if (count < 1) return std::unexpected(std::string("This scene contains no shots."));
    const int32_t s = params.shot.Chosen(count, wanted);
    const QuarvelinLib::ShotInfo info = reader->ShotInfo(s);
    std::vector<LensSetting> lenses;
    if (info.animated && int64_t(info.lastFrame) - info.firstFrame >= kMaxLoadFrames)
        return std::unexpected("Failed to read QVS:\n\n" + path);
    const int64_t frames =
        info.animated && info.lastFrame >= info.firstFrame ? int64_t(info.lastFrame) - info.firstFrame + 1 : 1;
    LoadProgress* report = frames >= kReportedLoadFrames ? progress : nullptr;
    const ReportScope scope(report, LoadMessage(frames));
    lenses.reserve(size_t(frames));
    for (int64_t i = 0; i < frames && errorText.empty(); ++i) {
        lenses.push_back(LensAt(*reader, s, int32_t(info.firstFrame + i)));
        if (report && (i + 1) % kReportEvery == 0 && !report->Update(kReadShare * double(i + 1) / double(frames)))
            return std::unexpected(std::string());
    }
    // A lens the reader refused leaves the controls as they were.
    if (!errorText.empty()) return std::unexpected(errorText);
    if (report && !report->Update(kReadShare)) return std::unexpected(std::string());
    if (auto written = params.WriteLens(info, lenses, report, kReadShare); !written)
        return std::unexpected(written.error());
    params.shot.SetRange(count, wanted);
    if (report) report->Update(1.0);
    return s;
}

std::expected<void, std::string> EffectParams::WriteLens(const QuarvelinLib::ShotInfo& info,
                                                         const std::vector<LensSetting>& lenses, LoadProgress* progress,
                                                         double from) {
    if (lenses.empty()) return {};
    const LensSetting& first = lenses.front();
    const ModelValue model = ModelOfShot(info);
    const auto& entries = CoefficientEntriesOfGroup(CoefficientGroupOfModel(model));
    auto centreOf = [](const LensSetting& lens) { return std::optional(lens.Centre()); };

    // The keyed controls, and whether the lens needs keys at all.
    std::vector<std::pair<OFX::DoubleParam*, const CoefficientEntry*>> keyed;
    bool varies = lensCentre && Varies(lenses, centreOf);
    for (const CoefficientEntry& entry : entries) {
        OFX::DoubleParam* param = CoefficientParam(entry.name);
        if (!param || !entry.animates) continue;
        keyed.emplace_back(param, &entry);
        varies = varies || Varies(lenses, [&entry](const LensSetting& lens) { return lens.Get(entry.id); });
    }
    // Old keys first: nothing else has been written when the host turns out to hold none.
    bool hostKeys = true;
    auto deleteKeys = [&hostKeys](auto& param) {
        if (!hostKeys) return;
        try {
            param.deleteAllKeys();
        } catch (const OFX::Exception::Suite& e) {
            if (!HostHasNoKeys(e)) throw;
            hostKeys = false;
        }
    };
    for (auto& [param, entry] : keyed) deleteKeys(*param);
    if (lensCentre) deleteKeys(*lensCentre);
    if (!hostKeys && varies)
        return std::unexpected(
            std::string("This host cannot key parameters, and the lens of this shot changes from frame to frame, so it "
                        "cannot be loaded here. The controls were left as they were."));

    // An option's position is its value.
    if (lensModel) lensModel->setValue(int(model));
    if (workflow) workflow->setValue(int(info.workflow));
    if (distortedSize) distortedSize->setValue(info.distortedSize[0], info.distortedSize[1]);
    if (undistortedSize) undistortedSize->setValue(info.undistortedSize[0], info.undistortedSize[1]);
    if (paddedSize) paddedSize->setValue(info.paddedSize[0], info.paddedSize[1]);
    if (pixelAspect) pixelAspect->setValue(info.pixelAspect);
    if (zoomFactor) zoomFactor->setValue(info.zoom);
    if (anamorphicSqueeze) anamorphicSqueeze->setValue(first.squeeze);

    const double firstFrame = info.firstFrame;
    int64_t keys = 0;
    if (progress) {
        for (auto& [param, entry] : keyed) {
            auto valueOf = [entry](const LensSetting& lens) { return lens.Get(entry->id); };
            if (Varies(lenses, valueOf))
                for (const LensSetting& lens : lenses) keys += valueOf(lens).has_value();
        }
        if (lensCentre && Varies(lenses, centreOf)) keys += int64_t(lenses.size());
    }
    KeyReport report(progress, from, keys);
    for (const CoefficientEntry& entry : entries) {
        OFX::DoubleParam* param = CoefficientParam(entry.name);
        if (!param) continue;
        if (!entry.animates) {
            // Its keys, if any, stay.
            if (const std::optional<double> v0 = first.Get(entry.id)) param->setValue(*v0);
            continue;
        }
        KeyWhereItVaries(
            *param, lenses, firstFrame, [&entry](const LensSetting& lens) { return lens.Get(entry.id); }, report);
    }
    if (lensCentre) KeyWhereItVaries(*lensCentre, lenses, firstFrame, centreOf, report);
    return {};
}
