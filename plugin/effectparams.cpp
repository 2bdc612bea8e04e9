/*
 * Fetches the effect's parameter handles by name once, in the constructor, then reads and writes
 * the host's controls through them. The scene and shot accessors test their handle first, so a
 * missing parameter yields a fallback value. Shots are 0-based in the code and 1-based in the
 * control, and the conversion between the two happens here.
 */
#include "plugin/effectparams.h"

#include <algorithm>

#include "openfx/support/ofxsImageEffect.h"
#include "openfx/support/ofxsParam.h"
#include "plugin/coefparams.h"
#include "plugin/paramtable.h"

int32_t ShotParam::Chosen(int32_t count, int32_t wanted) const {
    if (!handle) return 0;
    // Raising count to at least 1 keeps the upper bound from going below 0: count 0 gives shot 0,
    // and count 5 with wanted 9 gives 4.
    return std::min(std::max(wanted, 0), std::max(count, 1) - 1);
}

int32_t ShotParam::SetRange(int32_t count, int32_t wanted) {
    if (!handle) return 0;
    const int32_t n = std::max(count, 1);
    handle->setRange(1, n);
    // The slider keeps two distinct ends even for a single shot.
    handle->setDisplayRange(1, std::max(n, 2));
    handle->setEnabled(n > 1);
    const int32_t chosen = Chosen(count, wanted);
    int current = 1;
    handle->getValue(current);
    // An unchanged value is not set again, so the host sees no change.
    if (current != chosen + 1) handle->setValue(chosen + 1);
    return chosen;
}

EffectParams::EffectParams(OFX::ImageEffect& effect)
    : sceneFile(effect.fetchStringParam("sceneFile")),
      shot{effect.fetchIntParam("shot")},
      lensModel(effect.fetchChoiceParam("lensModel")),
      workflow(effect.fetchChoiceParam("workflow")),
      filter(effect.fetchChoiceParam("filter")),
      lensCentre(effect.fetchDouble2DParam("lensCentre")),
      distortedSize(effect.fetchInt2DParam("distortedSize")),
      undistortedSize(effect.fetchInt2DParam("undistortedSize")),
      paddedSize(effect.fetchInt2DParam("paddedSize")),
      pixelAspect(effect.fetchDoubleParam("pixelAspect")),
      anamorphicSqueeze(effect.fetchDoubleParam("anamorphicSqueeze")),
      zoomFactor(effect.fetchDoubleParam("zoomFactor")) {
    // Takes every model's group, so a later change of lens model needs no new fetch.
    for (int32_t g : CoefficientGroupList())
        for (const CoefficientEntry& entry : CoefficientEntriesOfGroup(g))
            coefficients[entry.name] = effect.fetchDoubleParam(entry.name);
}

ModelValue EffectParams::LensModel() const { return ReadLensModel(lensModel); }
WorkflowValue EffectParams::Workflow() const { return ReadWorkflow(workflow); }
FilterValue EffectParams::Filter() const { return ReadFilter(filter); }

std::string EffectParams::SceneFile() const {
    std::string path;
    if (sceneFile) sceneFile->getValue(path);
    return path;
}

void EffectParams::SetSceneFile(const std::string& path) {
    if (sceneFile) sceneFile->setValue(path);
}

int32_t EffectParams::ShotIndex() const {
    if (!shot.handle) return 0;
    int value = 1;
    shot.handle->getValue(value);
    // A control value of 3 is shot 2. The shot count is unknown here, so a value past the last
    // shot is returned unclamped.
    return value > 1 ? value - 1 : 0;
}

OFX::DoubleParam* EffectParams::CoefficientParam(const std::string& name) const {
    auto found = coefficients.find(name);
    return found != coefficients.end() ? found->second : nullptr;
}
