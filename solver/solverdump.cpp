/*
 * Writes the state of a Cranker as plain text, one "name: value" line for nearly every value.
 * Cranker::Dump opens the file, prints the run-wide settings and counters, then walks the lenses
 * and after them the objects. A lens dump descends into its parameters, an object dump into its
 * hold traces and trackers. One DumpFile holding the open handle is passed by reference through
 * all these functions, so the text comes out in call order. Flags, enums and integers are
 * converted to double on the way and so appear as numbers.
 */
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/clocale.h"
#include "settings/folders.h"
#include "solver/cranker.h"

namespace {

// Shared by every Cranker in the process, and atomic so that two dumps started at once get
// different file numbers. It starts from zero in each process, so a later run begins again at
// write1.txt.
std::atomic<int> dumpCount{0};

// Lines of a dump: "name: value" with the value printed as a double, numbers in the C locale.
struct DumpFile {
    // Opened and closed by Cranker::Dump. The struct has no destructor and its methods write
    // without testing the handle, so it must be open before the first call.
    std::FILE* f = nullptr;
    // The format attribute counts the implicit object as argument 1, hence 2 for the format and 3
    // for the first value. Unlike V and E this adds no newline, so the caller's format has to end
    // with one.
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        std::vfprintf(f, format, args);
        va_end(args);
    }
    // Ten significant digits: a third prints as 0.3333333333, and a whole number of up to ten
    // digits prints in full, without an exponent.
    void V(const char* name, double v) { std::fprintf(f, "%s: %.10g\n", name, v); }
    // The index goes after the whole name, and many callers' names already hold a literal "[i]".
    // So "realFrame[i]" at index 4 comes out as "realFrame[i][4]: ...".
    void E(const char* name, int i, double v) { std::fprintf(f, "%s[%d]: %.10g\n", name, i, v); }
    template <typename T>
    void Each(const char* name, const std::vector<T>& v) {
        // An empty array writes nothing, not even its name.
        for (int i = 0; i < int(v.size()); ++i) E(name, i, double(v[i]));
    }
    // Two per-frame arrays frame by frame, each only where it is present.
    template <typename T, typename U>
    void Pairs(const char* a, const std::vector<T>& va, const char* b, const std::vector<U>& vb) {
        // Runs to the longer of the two sizes. With two entries in va and three in vb the order is
        // a0, b0, a1, b1, b2.
        for (size_t i = 0; i < std::max(va.size(), vb.size()); ++i) {
            if (i < va.size()) E(a, int(i), double(va[i]));
            if (i < vb.size()) E(b, int(i), double(vb[i]));
        }
    }
    // Per frame, the three entries of a 3-vector array, named "name[i][k]" and indexed by frame.
    void Each3(const char* name, const std::vector<DMat31>& v) {
        // The first "[i]" is literal text, and the component comes before the frame: component 2
        // of Pc at frame 7 is "Pc[i][2][7]". The lines still go frame by frame, three for each.
        for (int i = 0; i < int(v.size()); ++i)
            for (int k = 0; k < 3; ++k) std::fprintf(f, "%s[i][%d][%d]: %.10g\n", name, k, i, v[i].data[k]);
    }
};

// Writes the keys, the tween entries, the animated values and the driven samples in turn, each
// group as long as its own array. It serves the numbered parameters of a lens as well as its extra
// and driver ones.
void DumpParam(DumpFile& d, const LensParam& p) {
    d.Line("Param %d\n", p.index);
    d.V("advmode", int(p.advmode));
    d.V("nkey", double(p.keys.size()));
    d.V("nframe", p.nframe);
    for (int i = 0; i < int(p.keys.size()); ++i) {
        d.E("key[i].val", i, p.keys[i].val);
        d.E("key[i].rfrm", i, p.keys[i].rfrm);
        d.E("key[i].valid", i, p.keys[i].valid);
        d.E("key[i].pgcol", i, p.keys[i].pgcol);
        d.E("key[i].activeFrames", i, p.keys[i].activeFrames);
    }
    for (int i = 0; i < int(p.tween.size()); ++i) {
        d.E("tween[i].pkidx", i, p.tween[i].pkidx);
        d.E("tween[i].nfactor", i, p.tween[i].nfactor);
    }
    for (int i = 0; i < int(p.anim.size()); ++i) {
        d.E("anim[i].val", i, p.anim[i].val);
        d.E("anim[i].valid", i, p.anim[i].valid);
    }
    // driven_x alone sets the length here, so driven_y and driven_y2 must hold at least as many
    // entries.
    for (int i = 0; i < int(p.driven_x.size()); ++i) {
        d.E("driven_x[i]", i, p.driven_x[i]);
        d.E("driven_y[i]", i, p.driven_y[i]);
        d.E("driven_y2[i]", i, p.driven_y2[i]);
    }
}

// Scalars and per-frame arrays come first, then the parameters, then the table of remaining
// values. The closing line marks where the next lens or the first object begins.
void DumpLens(DumpFile& d, const CrankLens& l) {
    d.Line("Dump Lens for cam %d shot %d:\n", l.cam, l.shot);
    d.V("nframe", l.nframe);
    d.Each("realFrame[i]", l.realFrame);
    d.V("decimate", l.decimate);
    d.V("lens_mode", int(l.lens_mode));
    d.V("original_lens_mode", int(l.original_lens_mode));
    d.V("isSurvey", l.isSurvey);
    d.V("isVR", l.isVR);
    d.V("stereoLens", l.stereoLens);
    d.V("otherLens", l.otherLens);
    d.V("nsubobj", double(l.subobjects.size()));
    d.V("gscl", l.gscl);
    d.Each("sclrat[i]", l.sclrat);
    d.V("rolling", l.rolling);
    d.V("guess", l.guess);
    d.V("aspect", l.aspect);
    d.Each("lensValid[i]", l.lensValid);
    d.V("anyLensValid", l.anyLensValid);
    d.Each("lensLock[i]", l.lensLock);
    d.Each("lensWeight[i]", l.lensWeight);
    d.V("weightMultiplier", l.weightMultiplier);
    d.V("advLensType", l.advLensType);
    d.V("nparam", l.nparam);
    for (const LensParam& p : l.params) DumpParam(d, p);
    d.V("hasAnimatedDistortion", l.hasAnimatedDistortion);
    // The extra and driver parameters are optional. When one is null no line is written for it, so
    // its absence shows only by the missing "Param" block.
    if (l.extraParam) DumpParam(d, *l.extraParam);
    if (l.driverParam) DumpParam(d, *l.driverParam);
    // The pair's converting constructor turns the integers and flags into doubles, so members of
    // different types can share one table. The order of the rows is the order of the lines in the
    // file.
    const std::pair<const char*, double> tail[] = {
        {"find_quadratic", l.find_quadratic},
        {"find_cubic", l.find_cubic},
        {"find_quartic", l.find_quartic},
        {"find_center", l.find_center},
        {"find_eccentricity", l.find_eccentricity},
        {"find_squashslope", l.find_squashslope},
        {"find_squashfov", l.find_squashfov},
        {"find_rolling", l.find_rolling},
        {"img_width", l.img_width},
        {"img_height", l.img_height},
        {"gdCol", l.gdCol},
        {"gdNum", l.gdNum},
        {"gsCol", l.gsCol},
        {"quadCol", l.quadCol},
        {"cubeCol", l.cubeCol},
        {"quartCol", l.quartCol},
        {"ctrCol", l.ctrCol},
        {"eccCol", l.eccCol},
        {"sqslpCol", l.sqslpCol},
        {"sqfovCol", l.sqfovCol},
        {"shutCol", l.shutCol},
        {"isZoom", l.isZoom},
        {"aframe", l.aframe},
        {"asubobj", l.asubobj},
        {"apoint", l.apoint},
        {"lensActive", l.lensActive},
        {"anyStereoActive", l.anyStereoActive},
        {"sterConstraint", l.sterConstraint},
        {"sterDominance", l.sterDominance},
        {"identiFOVActive", l.identiFOVActive},
        {"identiWeight", l.identiWeight},
        {"sterAxisLockNet", l.sterAxisLockNet},
        {"sterIODnorm", l.sterIODnorm},
    };
    for (const auto& [name, v] : tail) d.V(name, v);
    // Only the presence of partiLens is recorded, not its contents.
    d.Line("PartiLens %s\n", l.partiLens ? "Present" : "Absent");
    d.Line("End of lens dump\n");
}

// A linked tracker is named by number and name instead of being dumped in place, so trackers that
// link to each other cannot make the dump recurse.
void DumpTracker(DumpFile& d, const TrackerEntry& t) {
    d.Line("Dump of tracker %d - %s\n", t.tracker, t.name.c_str());
    // The object number of the tracker's block, or -1 for a tracker without a block.
    d.V("tkhosto.o", t.block ? t.block->object : -1);
    d.V("disable", t.disable);
    d.V("golden", t.golden);
    d.V("isFiller", t.isFiller);
    d.V("pos[0]", t.pos.data[0]);
    d.V("pos[1]", t.pos.data[1]);
    d.V("pos[2]", t.pos.data[2]);
    d.V("cons[0]", t.cons.data[0]);
    d.V("cons[1]", t.cons.data[1]);
    d.V("cons[2]", t.cons.data[2]);
    d.V("live_cnt", t.live_cnt);
    d.V("sampleFrame", t.sampleFrame);
    d.V("fFirst", t.fFirst);
    d.V("fLast", t.fLast);
    d.V("link_o", t.link_o);
    if (t.link) d.Line("Linked to %d - %s\n", t.link->tracker, t.link->name.c_str());
    d.V("link_d", t.link_d);
    d.V("isXTarget", t.isXTarget);
    d.V("valid", t.valid);
    d.V("isFar", t.isFar);
    d.V("consMask", t.consMask);
    d.V("pegMask", t.pegMask);
    d.V("isSeed", t.isSeed);
    d.V("polar", t.polar);
    d.V("err", t.err);
    d.V("ecnt", t.ecnt);
    d.V("pCol", t.pCol);
    d.Line("End of tracker %d - %s\n", t.tracker, t.name.c_str());
}

// Goes from the start pose and temporary constraints to the per-frame arrays, then the hold
// traces, and ends with the trackers, so each tracker's lines follow those of the object that
// holds it.
void DumpObject(DumpFile& d, const CrankObj& o) {
    d.Line("Dump Object %d - %s\n", o.object, o.name.c_str());
    const std::pair<const char*, double> head[] = {
        {"domo.o", o.domo},
        {"camno", o.camno},
        {"stereo", o.stereo},
        {"otherEye", o.otherEye},
        {"IODadjusted", o.IODadjusted},
        {"linkmaster_cached", o.linkmaster_cached},
        {"nframe", o.nframe},
        {"tripod", o.tripod},
        {"seed_mode", int(o.seed_mode)},
        {"original_seed_mode", int(o.original_seed_mode)},
        {"ignore", o.ignore},
        {"original_ignore", o.original_ignore},
        {"no_far_convert", o.no_far_convert},
        {"transit", o.transit},
    };
    for (const auto& [name, v] : head) d.V(name, v);
    // Twelve entries in one run: 0 to 8 are the rotation row by row and 9 to 11 the translation.
    // Entry 5 is R[1][2] and entry 10 is T[1].
    for (int i = 0; i < 12; ++i) d.E("startPose.m[i]", i, i < 9 ? o.startPose.R[i / 3][i % 3] : o.startPose.T[i - 9]);
    d.V("did_prerefine", o.did_prerefine);
    d.V("nail_fully", o.nail_fully);
    d.V("nail_effective", o.nail_effective);
    d.V("glitch_mode", o.glitch_mode);
    // The automatic temporary constraints.
    d.V("hwire_nail", o.hwire_nail);
    d.V("hwire_frame", o.hwire_frame);
    const auto vec = [&d](const char* name, const DMat31& v) {
        for (int k = 0; k < 3; ++k) d.E(name, k, v.data[k]);
    };
    d.V("hwire_axis1", o.hwire_axis1);
    d.V("hwire_axis2", o.hwire_axis2);
    vec("hwire_perpax1", o.hwire_perpax1);
    vec("hwire_perpax2", o.hwire_perpax2);
    d.V("hwire_plane1", o.hwire_plane1);
    d.V("hwire_plane2", o.hwire_plane2);
    vec("hwire_plnrm", o.hwire_plnrm);
    d.V("hwire_plnd", o.hwire_plnd);
    d.V("hwire_porig", o.hwire_porig);
    vec("hwire_orig", o.hwire_orig);
    d.V("hwire_psecond", o.hwire_psecond);
    vec("hwire_second", o.hwire_second);
    d.V("hwire_dp1", o.hwire_dp1);
    d.V("hwire_dp2", o.hwire_dp2);
    d.V("hwire_pathf1", o.hwire_pathf1);
    d.V("hwire_pathf2", o.hwire_pathf2);
    d.V("hwire_along1", o.hwire_along1);
    d.V("hwire_along2", o.hwire_along2);
    vec("hwire_along", o.hwire_along);
    d.V("hwire_d", o.hwire_d);
    const std::pair<const char*, double> mid[] = {
        {"is_object", int(o.is_object)},
        {"already_seeded", o.already_seeded},
        {"wld_scale", o.wld_scale},
        {"original_wld_scale", o.original_wld_scale},
        {"weight", o.weight},
        {"isIndependent", o.isIndependent},
        {"anyCamValid", o.anyCamValid},
    };
    for (const auto& [name, v] : mid) d.V(name, v);
    d.Each("camValid[i]", o.camValid);
    d.V("justAddedFrm.Count()", double(o.justAddedFrm.size()));
    // Written interleaved, so the hold and freeze values of one frame stand next to each other.
    d.Pairs("at_hold[i]", o.at_hold, "freeze[i]", o.freeze);
    d.V("rollIsLocked", o.rollIsLocked);
    d.Pairs("pathIsLocked[i]", o.pathIsLocked, "pathZap[i]", o.pathZap);
    d.V("weightMultiplier", o.weightMultiplier);
    d.V("partialMultiplier", o.partialMultiplier);
    d.Each3("pathLock", o.pathLock);
    d.Each3("rotateLock", o.rotateLock);
    d.Each3("Rca", o.Rca);
    // Nothing is written when all three distance arrays are empty. Otherwise the loop covers
    // nframe frames, and the size tests inside let each array be missing or shorter than the
    // others.
    if (!o.hardDistance.empty() || !o.valueDistance.empty() || !o.weightDistance.empty())
        for (int i = 0; i < o.nframe; ++i) {
            if (size_t(i) < o.hardDistance.size()) d.E("hardDistance[i]", i, o.hardDistance[i]);
            if (size_t(i) < o.valueDistance.size()) d.E("valueDistance[i]", i, o.valueDistance[i]);
            if (size_t(i) < o.weightDistance.size()) d.E("weightDistance[i]", i, o.weightDistance[i]);
        }
    d.V("np", o.np());
    d.V("total_live_cnt", o.total_live_cnt);
    d.V("justAddedPt.Count()", double(o.justAddedPt.size()));
    d.V("stereoActive", o.stereoActive);
    d.V("nhold", o.nhold());
    // Nine lines a frame, with the matrix stored row by row: row 2, column 1 is data[7]. The label
    // gives row and column in parentheses and then the frame, as in "Rc[i](2, 1)[5]" for frame 5.
    for (int i = 0; i < int(o.Rc.size()); ++i)
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) d.Line("Rc[i](%d, %d)[%d]: %.10g\n", r, k, i, o.Rc[i].data[3 * r + k]);
    d.Each3("Pc", o.Pc);
    d.V("neterr", o.neterr);
    d.V("aframe", o.aframe);
    d.V("apoint", o.apoint);
    d.V("active", o.active);
    d.V("use_seedf", o.use_seedf);
    // The hold pointers are dereferenced without a test, so each slot of the list must be filled.
    for (int h = 0; h < o.nhold(); ++h) {
        const HoldTrace& t = *o.holds[h];
        d.Line("Dump of HoldTrace %d:\n", h);
        d.V("active", t.active);
        d.V("f0", t.f0);
        d.V("f1", t.f1);
        d.V("hCol", t.hCol);
        d.V("pos[0]", t.pos.data[0]);
        d.V("pos[1]", t.pos.data[1]);
        d.V("pos[2]", t.pos.data[2]);
    }
    for (const auto& t : o.trackers) DumpTracker(d, *t);
}

}  // namespace

// Returns the path of the file written, or an empty path when there is no user folder or the file
// can't be opened.
std::filesystem::path Cranker::Dump() {
    // The number is taken before anything can fail, so a skipped dump still uses one up and the
    // file numbers may have gaps.
    const int n = ++dumpCount;
    const std::filesystem::path folder = UserFolderPath();
    // Without a user folder there is nowhere to write: skipped.
    if (folder.empty()) return {};
    // The third call in a process writes write3.txt.
    const std::filesystem::path path = folder / ("write" + std::to_string(n) + ".txt");
    DumpFile d;
    // Mode "w" empties an existing file of that name, so a dump left by an earlier process is
    // replaced.
    d.f = std::fopen(path.c_str(), "w");
    if (!d.f) return {};
    // Must stay alive until the last number is printed. Under a locale with a decimal comma, 0.5
    // would otherwise come out as "0,5".
    CLocaleScope cLocale;
    d.Line("Dumping entire cranker\n");
    const std::pair<const char*, double> ctx[] = {
        {"worldScaleList.Count()", double(problem.worldScaleList.size())},
        {"want_constraints", options.want_constraints},
        {"enable_constraints", problem.enable_constraints},
        {"maxIterations", options.maxIterations},
        {"stopOnIterations", options.stopOnIterations},
        {"stopOnHPix", options.stopOnHPix},
        {"troubleMode", options.troubleMode},
        {"nobject", problem.nobject()},
        {"nlens", problem.nlens()},
        {"max_img_width", problem.max_img_width},
        {"nraw", problem.nraw()},
        {"far_converts.Count()", double(problem.far_converts.size())},
        {"madezwt.Count()", double(problem.madezwt.size())},
        {"unsolved.Count()", double(problem.unsolved.size())},
        {"tBcol", normal.tBcol},
        {"tLcol", normal.tLcol},
        {"nblk", normal.nblk},
        {"colL", normal.colL},
        {"latch_SVD", latch_SVD},
        {"lmLambda", damping.lmLambda},
        {"max_bundle_time", options.max_bundle_time},
        {"reuse_bundle", options.reuse_bundle},
        {"bundle_iterations", report.bundle_iterations},
        {"prealign_fom", prealign_fom},
        {"nominal_blocksize", options.nominal_blocksize},
        {"reduce_block", normal.reduce_block},
        {"choNBlk", normal.choNBlk},
        {"want_timing", report.want_timing},
        {"prior_timing_cols", report.prior_timing_cols},
    };
    for (const auto& [name, v] : ctx) d.V(name, v);
    // The lens pointers are dereferenced directly, whereas an object slot may be empty and is then
    // passed over without a line.
    for (const auto& l : problem.lenses) DumpLens(d, *l);
    for (const auto& o : problem.objects)
        if (o) DumpObject(d, *o);
    std::fclose(d.f);
    return path;
}
