#pragma once
// The parameter panel's target for phase nodes: paths into rows of the phase table, read and
// written in the scene with its undo. A path outside a live phase row reads 0 or "" and
// writes nothing.

#include "panels/guiarea.h"

class PhaseNodeTarget : public GuiAreaTarget {
public:
    explicit PhaseNodeTarget(QuaI* scene) : scene_(scene) {}

    QuaI* Scene() override { return scene_; }
    // kAnimated for a keyed channel, kDouble for a double, else the stored datum type.
    int ValueType(const GuiPath& p) override;
    int GetInt(const GuiPath& p) override;
    double GetDouble(const GuiPath& p) override;
    std::string GetString(const GuiPath& p) override;
    int64_t GetId(const GuiPath& p) override;
    void SetInt(const GuiPath& p, int v) override;
    void SetDouble(const GuiPath& p, double v) override;
    void SetString(const GuiPath& p, const char* v) override;
    void SetId(const GuiPath& p, int64_t v) override;
    void Begin(const char* where) override;
    void Cancel() override;
    void Accept(const char* name) override;

private:
    bool Valid(const GuiPath& p) const;

    QuaI* scene_;
};
