#pragma once
// The effect's three value sets: the enum values of its lens model, workflow and filter
// choices, an option's position being its value. Here, below the effect, because the scene
// reader gives a shot's workflow as the effect's value. A lens model outside the table is
// still a value: it stands for lens kind 1.

#include <cstdint>

enum class ModelValue : int32_t {
    Classic = 0,
    RadialSquash = 1,
    Radial4 = 2,
    Radial4Std = 3,
    Anamorphic6Merged = 4,
    Anamorphic6MergedStd = 5,
    Anamorphic6 = 6,
    Anamorphic6Std = 7,
    FisheyeStereographic = 8,
    FisheyeEquidistant = 9,
    FisheyeEquisolid = 10,
    FisheyeOrthographic = 11,
};

enum class WorkflowValue : int32_t {
    RemoveWF2 = 0,  // "Undistorted 2"
    ApplyWF2 = 1,   // "Redistorted 2"
    RemoveWF1 = 2,  // "Undistorted 1"
    RemoveWF0 = 3,  // "Zero-pass (undistort)"
    ApplyWF0 = 4,   // "Zero-pass (redistort)"
};

enum class FilterValue : int32_t {
    Nearest = 0,
    Bilinear = 1,
    Lanczos2 = 2,
    Lanczos3 = 3,
    MitchellNetravali = 4,
};

// The workflows that apply the distortion (the source is undistorted, the output distorted);
// every other one removes it.
constexpr bool IsApplyWorkflow(WorkflowValue workflow) {
    return workflow == WorkflowValue::ApplyWF2 || workflow == WorkflowValue::ApplyWF0;
}
