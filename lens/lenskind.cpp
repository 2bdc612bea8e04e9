/*
 * Answers questions about a lens kind from constant tables: a row for each kind points at a
 * coefficient layout, and several kinds may share one layout. Coefficient look-ups go through one
 * bounds-checked helper that gives null for a bad kind or index, which the caller turns into its
 * fallback value. The neutral tests compare a caller's array slot by slot with the layout's
 * defaults. Nothing is stored between calls, so they may come in any order.
 */
#include "lens/lenskind.h"

namespace {

// The tables fill these fields by position, so swapping two fields of one type, such as min and
// max, would still compile and silently exchange their values.
struct CoefRow {
    const char* name;
    double dflt;
    double min;
    double max;
    int power;  // the coefficient scales with x^power when radii scale with x
    // True for the centre and rotation rows only; the axis scales leave it false.
    bool placement;
};

constexpr double kRotLimit = 0.2617993877991494;  // 15 degrees

constexpr CoefRow Shape(const char* name, int power) { return {name, 0.0, -25.0, 25.0, power, false}; }
constexpr CoefRow Centre(const char* name) { return {name, 0.0, -25.0, 25.0, 1, true}; }
constexpr CoefRow AxisScale(const char* name) { return {name, 1.0, 0.1, 10.0, 0, false}; }
constexpr CoefRow Rot() { return {"ROT", 0.0, -kRotLimit, kRotLimit, 0, true}; }

// The power is the degree of the coefficient's term less one, since the leading term X has degree
// 1: C2 multiplies X r^2 (degree 3, power 2), U2 multiplies squares (degree 2, power 1).
constexpr CoefRow kRadial4[8] = {
    Shape("C2", 2), Shape("U2", 1), Shape("V2", 1), Shape("C4", 4),
    Shape("U4", 3), Shape("V4", 3), Centre("HCTR"), Centre("VCTR"),
};

// Row order is the order of the coefficient array: shape terms at 0-17, centre at 18-19, axis
// scales at 20-21, rotation at 22. Moving a row also invalidates the indices in kKinds.
constexpr CoefRow kAnamorphic6[23] = {
    Shape("CX02", 2),
    Shape("CX22", 2),
    Shape("CX04", 4),
    Shape("CX24", 4),
    Shape("CX44", 4),
    Shape("CX06", 6),
    Shape("CX26", 6),
    Shape("CX46", 6),
    Shape("CX66", 6),
    Shape("CY02", 2),
    Shape("CY22", 2),
    Shape("CY04", 4),
    Shape("CY24", 4),
    Shape("CY44", 4),
    Shape("CY06", 6),
    Shape("CY26", 6),
    Shape("CY46", 6),
    Shape("CY66", 6),
    Centre("HCTR"),
    Centre("VCTR"),
    AxisScale("HSCL"),
    AxisScale("VSCL"),
    Rot(),
};

// Eccentricity and VScale default to 1, so an array of zeros is not neutral here.
constexpr CoefRow kSquash[7] = {
    Shape("Quadratic", 2),
    Shape("Cubic", 3),
    Shape("Quartic", 4),
    {"Eccentricity", 1.0, -10.0, 10.0, 0, false},
    {"VScale", 1.0, 0.0, 25.0, 0, false},
    Centre("H Center"),
    Centre("V Center"),
};

constexpr CoefRow kMerged[14] = {
    Shape("C02", 2), Shape("C22", 2),   Shape("C04", 4),   Shape("C24", 4), Shape("C44", 4),
    Shape("C06", 6), Shape("C26", 6),   Shape("C46", 6),   Shape("C66", 6), Centre("HCTR"),
    Centre("VCTR"),  AxisScale("HSCL"), AxisScale("VSCL"), Rot(),
};

constexpr CoefRow kFisheye[8] = {
    Shape("C2", 0),
    Shape("C4", 0),
    Shape("C6", 0),
    Shape("C8", 0),
    {"Scale", 1.0, 0.0, 20.0, 0, false},
    {"AngFac", 1.0, 0.0, 2.0, 0, false},
    Centre("HCTR"),
    Centre("VCTR"),
};

struct KindRow {
    const char* name;
    const CoefRow* layout;  // null for the classic kind
    int count;
    // Also the index of the horizontal centre in kinds with a layout. It counts Eccentricity and
    // VScale for kind 4, Scale and AngFac for the fisheyes.
    int shapeCount;
    int hscaleIndex;
    int rotIndex;
    int listPos;
};

// Indexed directly by kind number, so the rows must stay in kind order. The counts are written by
// hand and bound the index check in Coef; one larger than its layout would let a read run past the
// table.
constexpr KindRow kKinds[13] = {
    {nullptr, nullptr, 0, 0, -1, -1, 0},  // kind 0: no model
    {"Classic", nullptr, 0, -1, -1, -1, 0},
    {"Radial 4th-order", kRadial4, 8, 6, -1, -1, 2},
    {"Anamorphic 6th-order", kAnamorphic6, 23, 18, 20, 22, 4},
    {"Radial+Squash", kSquash, 7, 5, -1, -1, 1},
    {"Anamorphic, Merged 6th-order", kMerged, 14, 9, 11, 13, 5},
    {"Std. Radial 4th-order", kRadial4, 8, 6, -1, -1, 3},
    {"Std. Anamorphic 6th-order", kAnamorphic6, 23, 18, 20, 22, 6},
    {"Std. Anamorphic, Merged 6th-order", kMerged, 14, 9, 11, 13, 7},
    {"Fisheye, Stereographic", kFisheye, 8, 6, -1, -1, 8},
    {"Fisheye, Equidistant", kFisheye, 8, 6, -1, -1, 9},
    {"Fisheye, Equisolid", kFisheye, 8, 6, -1, -1, 10},
    {"Fisheye, Orthographic", kFisheye, 8, 6, -1, -1, 11},
};

// The inverse of listPos, so the two change together: kind 4 has listPos 1, and entry 1 here is 4.
constexpr int kDisplayOrder[12] = {1, 4, 2, 6, 3, 5, 7, 8, 9, 10, 11, 12};

// The kind's row for kinds 0-12, or null.
const KindRow* Kind(int kind) { return kind >= 0 && kind <= 12 ? &kKinds[kind] : nullptr; }

// The row of coefficient i of an advanced kind, or null.
const CoefRow* Coef(int kind, int i) {
    const KindRow* k = Kind(kind);
    // Kinds 0 and 1 have a row but no layout, so a valid kind alone is not enough to index.
    if (!k || !k->layout || i < 0 || i >= k->count) return nullptr;
    return &k->layout[i];
}

// The array must hold at least n values. Comparison is exact, though -0.0 passes as 0.0.
bool AtDefaults(const CoefRow* layout, int n, const double* coef) {
    if (!coef) return false;
    for (int i = 0; i < n; ++i)
        if (!(coef[i] == layout[i].dflt)) return false;
    return true;
}

// Layout groups: kinds sharing a layout share its table.
const CoefRow* LayoutOf(int kind) {
    const KindRow* k = Kind(kind);
    return k ? k->layout : nullptr;
}

}  // namespace

const char* LensKindName(int kind) {
    // Row 0 holds a null name, so this kind is answered before the table is read.
    if (kind == 0) return "Undefined";
    const KindRow* k = Kind(kind);
    return k ? k->name : nullptr;
}

int LensKindCoefCount(int kind) {
    const KindRow* k = Kind(kind);
    return k ? k->count : 0;
}

int LensKindParamCount(int kind) { return LensKindCoefCount(kind); }

int LensKindAdvCount(int kind) {
    if (kind == 1) return -1;
    return LensKindCoefCount(kind);
}

int LensKindShapeCount(int kind) {
    const KindRow* k = Kind(kind);
    return k ? k->shapeCount : 0;
}

int LensKindHScaleIndex(int kind) {
    const KindRow* k = Kind(kind);
    return k ? k->hscaleIndex : -1;
}

int LensKindHScaleCoef(int kind) { return LensKindHScaleIndex(kind); }

int LensKindRotIndex(int kind) {
    const KindRow* k = Kind(kind);
    return k ? k->rotIndex : -1;
}

int LensKindFirstIndex(int kind) { return kind == 1 ? -1 : 0; }

bool LensKindIsAnamorphic(int kind) { return kind == 3 || kind == 5 || kind == 7 || kind == 8; }

bool LensKindIsFisheye(int kind) { return kind >= 9 && kind <= 12; }

const char* LensKindCoefName(int kind, int i) {
    const CoefRow* c = Coef(kind, i);
    return c ? c->name : nullptr;
}

double LensKindCoefDefault(int kind, int i) {
    const CoefRow* c = Coef(kind, i);
    return c ? c->dflt : 0.0;
}

double LensKindCoefMin(int kind, int i) {
    const CoefRow* c = Coef(kind, i);
    return c ? c->min : -25.0;
}

double LensKindCoefMax(int kind, int i) {
    const CoefRow* c = Coef(kind, i);
    return c ? c->max : 25.0;
}

bool LensKindCoefIsPlacement(int kind, int i) {
    if (!LayoutOf(kind)) return true;
    const CoefRow* c = Coef(kind, i);
    return c && c->placement;
}

double LensKindCoefScale(int kind, int i, double x) {
    const CoefRow* c = Coef(kind, i);
    double factor = 1.0;
    // C4 (power 4) at x = 2 gives 16 and U4 (power 3) gives 8; power 0 leaves exactly 1 whatever x
    // is.
    if (c)
        for (int p = 0; p < c->power; ++p) factor *= x;
    return factor;
}

int LensKindLayoutDiffers(int a, int b) {
    // Needed first because kinds without a layout all yield null: 1 against 1 is 0 here, while 1
    // against 0 falls through to 1.
    if (a == b) return 0;
    const CoefRow* la = LayoutOf(a);
    return la && la == LayoutOf(b) ? 0 : 1;
}

bool LensCoefsNeutralRadial4(const double* coef) { return AtDefaults(kRadial4, 8, coef); }
bool LensCoefsNeutralSquash(const double* coef) { return AtDefaults(kSquash, 7, coef); }
bool LensCoefsNeutralAnamorphic6(const double* coef) { return AtDefaults(kAnamorphic6, 23, coef); }
bool LensCoefsNeutralMerged(const double* coef) { return AtDefaults(kMerged, 14, coef); }

bool LensCoefsNeutral(int kind, const double* coef) {
    if (!coef) return false;
    switch (kind) {
    case 2:
    case 6: return LensCoefsNeutralRadial4(coef);
    case 3:
    case 7: return LensCoefsNeutralAnamorphic6(coef);
    case 4: return LensCoefsNeutralSquash(coef);
    case 5:
    case 8: return LensCoefsNeutralMerged(coef);
    case 9:
    case 10:
    case 11:
    case 12:
        // Repeats the defaults of kFisheye by hand, so a default changed there must change here
        // too.
        return coef[0] == 0.0 && coef[1] == 0.0 && coef[2] == 0.0 && coef[3] == 0.0 && coef[4] == 1.0 &&
               coef[5] == 1.0 && coef[6] == 0.0 && coef[7] == 0.0;
    default: return false;
    }
}

int LensKindListPos(int kind) {
    // 0 is also the classic kind's real position, so the answer alone does not show that a kind
    // was unlisted.
    if (kind < 1 || kind > 12) return 0;
    return kKinds[kind].listPos;
}

int LensKindAtListPos(int position) {
    if (position < 0 || position > 11) return 1;
    return kDisplayOrder[position];
}
