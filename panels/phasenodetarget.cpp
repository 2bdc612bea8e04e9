/*
 * Routes the panel's reads and writes to the scene's phase table. Every getter and setter checks
 * its path with Valid, then passes table, row and attribute to the scene accessor for that type;
 * the path's sub is not used. Those calls accept a null scene, but Begin, Cancel and Accept go
 * straight to it and need one.
 */
#include "panels/phasenodetarget.h"

#include "scene/quai.h"
#include "scene/tables.h"

// The row count is asked anew on every call, so a path kept while rows are deleted stops matching
// once its row lies past the end. The attribute has no upper check here.
bool PhaseNodeTarget::Valid(const GuiPath& p) const {
    return scene_ && p.table == tables::kPhases && p.row >= 0 && p.row < scene_->Count(tables::kPhases) &&
           p.attribute >= 0;
}

int PhaseNodeTarget::ValueType(const GuiPath& p) {
    if (!Valid(p)) return 0;
    const int type = scene_->GetTypeAt(p.table, p.row, p.attribute);
    if (type == DT_LIS) return kAnimated;
    return type == DT_DBL ? kDouble : type;
}

int PhaseNodeTarget::GetInt(const GuiPath& p) { return Valid(p) ? scene_->GetI(p.table, p.row, p.attribute) : 0; }

double PhaseNodeTarget::GetDouble(const GuiPath& p) {
    return Valid(p) ? scene_->GetD(p.table, p.row, p.attribute) : 0.0;
}

std::string PhaseNodeTarget::GetString(const GuiPath& p) {
    if (!Valid(p)) return "";
    StrBuf s;
    scene_->GetString(s, p.table, p.row, p.attribute);
    return s.CStr();
}

int64_t PhaseNodeTarget::GetId(const GuiPath& p) { return Valid(p) ? scene_->GetL(p.table, p.row, p.attribute) : 0; }

void PhaseNodeTarget::SetInt(const GuiPath& p, int v) {
    if (Valid(p)) scene_->SetI(v, p.table, p.row, p.attribute);
}

void PhaseNodeTarget::SetDouble(const GuiPath& p, double v) {
    if (Valid(p)) scene_->SetD(v, p.table, p.row, p.attribute);
}

void PhaseNodeTarget::SetString(const GuiPath& p, const char* v) {
    // Null text is stored as an empty string.
    if (Valid(p)) scene_->SetS(v ? v : "", p.table, p.row, p.attribute);
}

void PhaseNodeTarget::SetId(const GuiPath& p, int64_t v) {
    if (Valid(p)) scene_->SetL(v, p.table, p.row, p.attribute);
}

void PhaseNodeTarget::Begin(const char*) { scene_->Begin(); }

void PhaseNodeTarget::Cancel() { scene_->Cancel(); }

void PhaseNodeTarget::Accept(const char* name) { scene_->Accept(name); }
