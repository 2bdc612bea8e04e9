#pragma once
// A phase kind's fixed face written once: its kind number, title, category, description and
// parameter table, answered by the KindOf layer over the kind's base; and the factory over a
// list of such kinds. A kind whose title or table depends on its state overrides that answer.

#include <span>

#include "base/strbuf.h"
#include "scene/phase.h"
#include "scene/tables.h"

class QuaI;

// The node attribute of a kind's parameter i.
constexpr int P(int i) { return phaseattr::kParam0 + i; }

struct KindDesc {
    int kind = 0;
    const char* name = "";  // the title; the one shown without a node where it follows the parameters
    const char* category = "";
    const char* description = "";
    std::span<const PhaseParamDesc> params;  // the Y-up table where a kind has axis variants
};

// Answers GetParamTable with the rows of one table.
inline int TableRows(std::span<const PhaseParamDesc> table, const PhaseParamDesc*& rows) {
    rows = table.data();
    return int(table.size());
}

template <class Base, const KindDesc& D>
class KindOf : public Base {
public:
    using Base::Base;
    static constexpr const KindDesc& kDesc = D;
    int GetKind() override { return D.kind; }
    void GetKindName(StrBuf& out) override { out.AssignC(D.name); }
    void GetCategory(StrBuf& out) override { out.AssignC(D.category); }
    void GetDescription(StrBuf& out) override { out.AssignC(D.description); }
    int GetParamTable(const PhaseParamDesc*& rows, int) override { return TableRows(D.params, rows); }
};

// The phase of the listed kind with this kind number; null when none has it.
template <class... Kinds>
Phase* MakeKindOf(int kind, QuaI* scene, int row) {
    Phase* made = nullptr;
    (void)((kind == Kinds::kDesc.kind && (made = new Kinds(scene, row))) || ...);
    return made;
}
