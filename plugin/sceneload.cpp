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

// Deletes the parameter's keys, then keys it at the shot's frames (lens i at first frame + i)
// where its value varies over the lenses, else sets the first lens's value once. valueOf
// gives a lens's value, or nothing; a lens without one gets no key.
template <class Param, class ValueOf>
void KeyWhereItVaries(Param& param, const std::vector<LensSetting>& lenses, double firstFrame, ValueOf valueOf) {
    const auto v0 = valueOf(lenses.front());
    bool varies = false;
    for (const LensSetting& lens : lenses)
        if (Differs(valueOf(lens), v0)) {
            varies = true;
            break;
        }
    param.deleteAllKeys();
    if (varies) {
        for (size_t i = 0; i < lenses.size(); ++i)
            if (const auto v = valueOf(lenses[i])) SetKey(param, firstFrame + double(i), *v);
    } else if (v0) {
        SetPlain(param, *v0);
    }
}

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
    std::optional<LensParams> params = reader.TryLensParamsAt(shot, frame);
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
        if (path != params_.SceneFile()) params_.SetSceneFile(path);
        result = LoadSceneLens(params_, path, wanted);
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
        sendMessage(OFX::MessageTypeEnum::Error, "", result.error());
    }
}

std::expected<int32_t, std::string> LoadSceneLens(EffectParams& params, const std::string& path, int32_t wanted) {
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
    const int32_t s = params.shot.SetRange(count, wanted);
    const QuarvelinLib::ShotInfo info = reader->ShotInfo(s);
    std::vector<LensSetting> lenses;
    if (info.animated && int64_t(info.lastFrame) - info.firstFrame >= kMaxLoadFrames)
        return std::unexpected("Failed to read QVS:\n\n" + path);
    if (info.animated && info.lastFrame >= info.firstFrame) {
        lenses.reserve(size_t(int64_t(info.lastFrame) - info.firstFrame + 1));
        for (int64_t f = info.firstFrame; f <= info.lastFrame && errorText.empty(); ++f)
            lenses.push_back(LensAt(*reader, s, int32_t(f)));
    } else {
        lenses.push_back(LensAt(*reader, s, info.firstFrame));
    }
    // A lens the reader refused leaves the controls as they were.
    if (!errorText.empty()) return std::unexpected(errorText);
    params.WriteLens(info, lenses);
    return s;
}

void EffectParams::WriteLens(const QuarvelinLib::ShotInfo& info, const std::vector<LensSetting>& lenses) {
    if (lenses.empty()) return;
    const LensSetting& first = lenses.front();
    const ModelValue model = ModelOfShot(info);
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
    for (const CoefficientEntry& entry : CoefficientEntriesOfGroup(CoefficientGroupOfModel(model))) {
        OFX::DoubleParam* param = CoefficientParam(entry.name);
        if (!param) continue;
        if (!entry.animates) {
            // Its keys, if any, stay.
            if (const std::optional<double> v0 = first.Get(entry.id)) param->setValue(*v0);
            continue;
        }
        KeyWhereItVaries(*param, lenses, firstFrame, [&entry](const LensSetting& lens) { return lens.Get(entry.id); });
    }
    if (lensCentre)
        KeyWhereItVaries(*lensCentre, lenses, firstFrame,
                         [](const LensSetting& lens) { return std::optional(lens.Centre()); });
}
