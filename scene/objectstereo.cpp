// The stereo partners of cameras and moving objects, found through the pairs of shots.
#include "scene/quascene.h"
#include "scene/tables.h"

// Finds an object's counterpart in the other shot of a matched stereo pair. A camera goes through
// the shot pairing to that shot's camera, while any other object uses its stored partner index.
// The remaining lookups build on this one, so an unmatched shot yields no partner, primary,
// secondary or rig object.
int ObjectAccess::GetStereoPartner(int& partner, int obj) const {
    partner = -1;
    const QuaScene& sc = Self();
    const int s = GetShot(obj);
    if (!sc.IsMatchedStereoPair(s)) return partner;
    if (IsCamera(obj)) {
        int t;
        sc.GetStereoPrimaryShot(t, s);
        if (t == s) sc.GetStereoPartner2(t, s);
        sc.FindShotCamera(partner, t);
    } else {
        partner = sc.GetI(tables::kObjects, obj, objectattr::kPartner);
    }
    return partner;
}

bool ObjectAccess::HasStereoPartner(int obj) const {
    int partner;
    return GetStereoPartner(partner, obj) >= 0;
}

int ObjectAccess::GetStereoPrimary(int& out, int obj) const {
    GetStereoPartner(out, obj);
    if (out >= 0 && Self().GetStereoRole(GetShot(obj)) == 1) out = obj;
    return out;
}

int ObjectAccess::GetStereoSecondary(int& out, int obj) const {
    GetStereoPartner(out, obj);
    if (out >= 0 && Self().GetStereoRole(GetShot(obj)) == 2) out = obj;
    return out;
}

int ObjectAccess::GetStereoRigObject(int& out, int& obj) const {
    int partner;
    if (GetStereoPartner(partner, obj) < 0) {
        out = -1;
        return out;
    }
    int rigShot;
    Self().GetStereoRigShot(rigShot, GetShot(obj));
    // obj is both input and output: it is overwritten with the rig object, but keeps its value on
    // the -1 return above.
    out = GetShot(obj) == rigShot ? obj : partner;
    obj = out;
    return out;
}
