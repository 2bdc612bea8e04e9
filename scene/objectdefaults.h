#pragma once
// A new camera's tracking settings (object attribute 27) and its shot's blip-detection
// settings, overridden from the configuration store under the camera's section code (object
// attribute 35). Only keys the store holds are applied, each through its undoable setter.
class QuaScene;

void ApplyObjectConfigDefaults(QuaScene& scene, int obj);
