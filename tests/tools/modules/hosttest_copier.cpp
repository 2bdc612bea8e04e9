// A well-behaved filter written on the C headers alone: parameters of most kinds, a render that
// copies the source in row bands on the host's threads (polling abort on every row), identity,
// regions, and a push button that edits other parameters inside an edit block.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "ofxImageEffect.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxProperty.h"

namespace {

// SetHost fills the host pointer and the load action fills the suites. The other functions use
// them without a check, so both have to come first.
OfxHost* gHost = nullptr;
const OfxPropertySuiteV1* gProp = nullptr;
const OfxImageEffectSuiteV1* gEffect = nullptr;
const OfxParameterSuiteV1* gParam = nullptr;
const OfxMultiThreadSuiteV1* gThread = nullptr;
const OfxMessageSuiteV2* gMessage = nullptr;

// The load succeeds only with every suite present; a single null makes it report a missing host
// feature, which spares the later actions their own checks. The message suite is asked for at
// version 2, matching the struct it is cast to.
OfxStatus Load() {
    gProp = static_cast<const OfxPropertySuiteV1*>(gHost->fetchSuite(gHost->host, kOfxPropertySuite, 1));
    gEffect = static_cast<const OfxImageEffectSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxImageEffectSuite, 1));
    gParam = static_cast<const OfxParameterSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxParameterSuite, 1));
    gThread = static_cast<const OfxMultiThreadSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxMultiThreadSuite, 1));
    gMessage = static_cast<const OfxMessageSuiteV2*>(gHost->fetchSuite(gHost->host, kOfxMessageSuite, 2));
    return gProp && gEffect && gParam && gThread && gMessage ? kOfxStatOK : kOfxStatErrMissingHostFeature;
}

OfxPropertySetHandle Props(OfxImageEffectHandle e) {
    OfxPropertySetHandle p = nullptr;
    gEffect->getPropertySet(e, &p);
    return p;
}

OfxStatus Describe(OfxImageEffectHandle e) {
    OfxPropertySetHandle p = Props(e);
    gProp->propSetString(p, kOfxPropLabel, 0, "Copier");
    gProp->propSetString(p, kOfxImageEffectPluginPropGrouping, 0, "Tests");
    const char* contexts[] = {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral};
    gProp->propSetStringN(p, kOfxImageEffectPropSupportedContexts, 2, contexts);
    const char* depths[] = {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthHalf, kOfxBitDepthFloat};
    gProp->propSetStringN(p, kOfxImageEffectPropSupportedPixelDepths, 4, depths);
    // Without tile support the host is to hand over whole images rather than pieces of them.
    gProp->propSetInt(p, kOfxImageEffectPropSupportsTiles, 0, 0);
    // Fully safe lets the host render one instance on several threads at once. That holds because
    // Render keeps its state in a local Job and the globals are just read there; a mutable global
    // used while rendering would break it.
    gProp->propSetString(p, kOfxImageEffectPluginRenderThreadSafety, 0, kOfxImageEffectRenderFullySafe);
    return kOfxStatOK;
}

// Returns the new parameter's property set, so the caller can add its defaults and limits. Callers
// that need no more than a label drop it.
OfxPropertySetHandle Define(OfxParamSetHandle ps, const char* type, const char* name, const char* label) {
    OfxPropertySetHandle p = nullptr;
    gParam->paramDefine(ps, type, name, &p);
    gProp->propSetString(p, kOfxPropLabel, 0, label);
    return p;
}

// Defines the two clips first, then the parameters. The page is created early but gets its
// children last, by name, from the handle kept until then.
OfxStatus DescribeInContext(OfxImageEffectHandle e) {
    for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
        OfxPropertySetHandle c = nullptr;
        gEffect->clipDefine(e, name, &c);
        // One by one, to append to the list.
        gProp->propSetString(c, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
        gProp->propSetString(c, kOfxImageEffectPropSupportedComponents, 1, kOfxImageComponentRGB);
        gProp->propSetString(c, kOfxImageEffectPropSupportedComponents, 2, kOfxImageComponentAlpha);
        gProp->propSetInt(c, kOfxImageEffectPropSupportsTiles, 0, 0);
    }
    OfxParamSetHandle ps = nullptr;
    gEffect->getParamSet(e, &ps);
    OfxPropertySetHandle page = Define(ps, kOfxParamTypePage, "main", "Main");
    OfxPropertySetHandle group = Define(ps, kOfxParamTypeGroup, "extras", "Extras");
    gProp->propSetInt(group, kOfxParamPropGroupOpen, 0, 0);

    OfxPropertySetHandle p = Define(ps, kOfxParamTypeDouble, "amount", "Amount");
    gProp->propSetString(p, kOfxParamPropHint, 0, "How much.");
    gProp->propSetDouble(p, kOfxParamPropDefault, 0, 0.5);
    // The value may go up to 2, while the display maximum of 1 keeps the control to the usual part
    // of that range.
    gProp->propSetDouble(p, kOfxParamPropMin, 0, 0.0);
    gProp->propSetDouble(p, kOfxParamPropMax, 0, 2.0);
    gProp->propSetDouble(p, kOfxParamPropDisplayMax, 0, 1.0);
    gProp->propSetInt(p, kOfxParamPropDigits, 0, 3);
    gProp->propSetDouble(p, kOfxParamPropIncrement, 0, 0.01);

    p = Define(ps, kOfxParamTypeDouble2D, "centre", "Centre");
    gProp->propSetString(p, kOfxParamPropParent, 0, "extras");
    const double centre[] = {0.25, -0.5};
    gProp->propSetDoubleN(p, kOfxParamPropDefault, 2, centre);

    p = Define(ps, kOfxParamTypeInteger, "margin", "Margin");
    // A minimum of 0 keeps the region of definition from shrinking below the source.
    gProp->propSetInt(p, kOfxParamPropMin, 0, 0);
    gProp->propSetInt(p, kOfxParamPropMax, 0, 100);

    p = Define(ps, kOfxParamTypeInteger, "count", "Count");
    // Not animated, so the button can read and write it without giving a time.
    gProp->propSetInt(p, kOfxParamPropAnimates, 0, 0);

    Define(ps, kOfxParamTypeBoolean, "passThrough", "Pass through");

    p = Define(ps, kOfxParamTypeChoice, "mode", "Mode");
    for (const char* option : {"First", "Second", "Third"}) {
        int n = 0;
        // The number of options so far is the index of the next one: 0, 1, then 2. Nothing has to
        // be counted by hand when an option is added.
        gProp->propGetDimension(p, kOfxParamPropChoiceOption, &n);
        gProp->propSetString(p, kOfxParamPropChoiceOption, n, option);
    }
    // The default is an index from zero, so 1 picks "Second".
    gProp->propSetInt(p, kOfxParamPropDefault, 0, 1);

    p = Define(ps, kOfxParamTypeString, "note", "Note");
    gProp->propSetString(p, kOfxParamPropDefault, 0, "a \"quoted\" note\n");

    Define(ps, kOfxParamTypePushButton, "bump", "Bump");

    const char* children[] = {"extras", "amount",      "centre", "margin", kOfxParamPageSkipRow,
                              "count",  "passThrough", "mode",   "note",   "bump"};
    // The count must match the array, where the row break takes up an entry like any parameter:
    // nine names and one break make 10.
    gProp->propSetStringN(page, kOfxParamPropPageChild, 10, children);
    return kOfxStatOK;
}

OfxParamHandle ParamOf(OfxImageEffectHandle e, const char* name) {
    OfxParamSetHandle ps = nullptr;
    gEffect->getParamSet(e, &ps);
    OfxParamHandle h = nullptr;
    gParam->paramGetHandle(ps, name, &h, nullptr);
    return h;
}

OfxImageClipHandle ClipOf(OfxImageEffectHandle e, const char* name) {
    OfxImageClipHandle c = nullptr;
    gEffect->clipGetHandle(e, name, &c, nullptr);
    return c;
}

// An image's memory with its geometry. The bounds are x1, y1, x2, y2 in pixels, the upper ones
// exclusive, and need not start at zero.
struct View {
    char* data = nullptr;
    int bounds[4] = {0, 0, 0, 0};
    int rowBytes = 0;
    int pixelBytes = 0;
    // Null stands for a pixel outside the image. With bounds starting at (10, 20), rows of 1920
    // bytes and pixels of 16, At(12, 21) is data + 1920 + 32. The offsets are widened before
    // multiplying so that large images don't overflow an int.
    char* At(int x, int y) const {
        if (x < bounds[0] || x >= bounds[2] || y < bounds[1] || y >= bounds[3]) return nullptr;
        return data + std::ptrdiff_t(y - bounds[1]) * rowBytes + std::ptrdiff_t(x - bounds[0]) * pixelBytes;
    }
};

View ViewOf(OfxPropertySetHandle image) {
    View v;
    void* data = nullptr;
    gProp->propGetPointer(image, kOfxImagePropData, 0, &data);
    v.data = static_cast<char*>(data);
    gProp->propGetIntN(image, kOfxImagePropBounds, 4, v.bounds);
    gProp->propGetInt(image, kOfxImagePropRowBytes, 0, &v.rowBytes);
    char* depth = nullptr;
    char* comps = nullptr;
    gProp->propGetString(image, kOfxImageEffectPropPixelDepth, 0, &depth);
    gProp->propGetString(image, kOfxImageEffectPropComponents, 0, &comps);
    // Short and half both fall to the last case, 2 bytes, and alpha to 1 component below. Float
    // RGBA thus makes 16 bytes a pixel. A depth or component kind added to the description needs a
    // case here.
    int bytes = std::strcmp(depth, kOfxBitDepthByte) == 0 ? 1 : std::strcmp(depth, kOfxBitDepthFloat) == 0 ? 4 : 2;
    int count = std::strcmp(comps, kOfxImageComponentRGBA) == 0  ? 4
                : std::strcmp(comps, kOfxImageComponentRGB) == 0 ? 3
                                                                 : 1;
    v.pixelBytes = bytes * count;
    return v;
}

// One Job is shared by the bands, which just read it. It lives on Render's stack, which works
// because multiThread returns after the bands have finished.
struct Job {
    OfxImageEffectHandle effect;
    View src, dst;
    int window[4];
    int rows;
};

// Copies rows counted from the window's lower y bound, limited in x to what window, source and
// output share. A window of 0 to 100 over a source of 10 to 90 copies 10 to 90.
void CopyRows(const Job& job, int first, int last) {
    const int x1 = std::max({job.window[0], job.src.bounds[0], job.dst.bounds[0]});
    const int x2 = std::min({job.window[2], job.src.bounds[2], job.dst.bounds[2]});
    for (int r = first; r < last; ++r) {
        // An abort leaves the remaining rows of this band uncopied; the other bands notice it on
        // their own next row.
        if (gEffect->abort(job.effect)) return;
        const int y = job.window[1] + r;
        char* to = job.dst.At(x1, y);
        const char* from = job.src.At(x1, y);
        // The pointers are null where the row lies outside either image. The width test matters
        // too: a negative width turned into size_t would become a huge copy.
        if (to && from && x2 > x1) std::memcpy(to, from, size_t(x2 - x1) * job.dst.pixelBytes);
    }
}

// A band ends where the next begins, so no row is skipped or copied twice: 10 rows in 4 bands give
// 0-2, 2-5, 5-7 and 7-10, the end exclusive. Widening to long comes before the product.
void Band(unsigned index, unsigned count, void* arg) {
    const Job& job = *static_cast<const Job*>(arg);
    CopyRows(job, int(long(job.rows) * index / count), int(long(job.rows) * (index + 1) / count));
}

OfxStatus Render(OfxImageEffectHandle e, OfxPropertySetHandle in) {
    double time = 0;
    Job job{};
    job.effect = e;
    gProp->propGetDouble(in, kOfxPropTime, 0, &time);
    gProp->propGetIntN(in, kOfxImageEffectPropRenderWindow, 4, job.window);
    OfxPropertySetHandle src = nullptr, dst = nullptr;
    if (gEffect->clipGetImage(ClipOf(e, kOfxImageEffectOutputClipName), time, nullptr, &dst) != kOfxStatOK)
        return kOfxStatFailed;
    if (gEffect->clipGetImage(ClipOf(e, kOfxImageEffectSimpleSourceClipName), time, nullptr, &src) != kOfxStatOK) {
        // The output is already held here, and an image obtained from the host has to be released
        // on the failing path as well.
        gEffect->clipReleaseImage(dst);
        return kOfxStatFailed;
    }
    job.src = ViewOf(src);
    job.dst = ViewOf(dst);
    job.rows = job.window[3] - job.window[1];
    unsigned cpus = 1;
    gThread->multiThreadNumCPUs(&cpus);
    // No more bands than rows: 8 processors and 3 rows give 3. The lower limit of 1 keeps an empty
    // or inverted window from turning into a huge unsigned number.
    const unsigned bands = std::min(cpus, unsigned(std::max(job.rows, 1)));
    // The copy moves bytes without converting them, so it needs pixels of the same size on both
    // sides.
    if (job.src.pixelBytes == job.dst.pixelBytes) {
        // This thread copies the whole window itself when one band is enough, when it is already a
        // spawned thread, which must not spawn again, or when the host refuses. Rows copied before
        // a failure are simply written again.
        if (bands <= 1 || gThread->multiThreadIsSpawnedThread() ||
            gThread->multiThread(Band, bands, &job) != kOfxStatOK)
            CopyRows(job, 0, job.rows);
    }
    gEffect->clipReleaseImage(src);
    gEffect->clipReleaseImage(dst);
    return kOfxStatOK;
}

// Answers with the source clip's name when the switch is on at the requested time, so the host can
// use the source as it is. The default reply means a render is needed.
OfxStatus IsIdentity(OfxImageEffectHandle e, OfxPropertySetHandle in, OfxPropertySetHandle out) {
    double time = 0;
    gProp->propGetDouble(in, kOfxPropTime, 0, &time);
    int pass = 0;
    gParam->paramGetValueAtTime(ParamOf(e, "passThrough"), time, &pass);
    if (!pass) return kOfxStatReplyDefault;
    gProp->propSetString(out, kOfxPropName, 0, kOfxImageEffectSimpleSourceClipName);
    return kOfxStatOK;
}

OfxStatus RegionOfDefinition(OfxImageEffectHandle e, OfxPropertySetHandle in, OfxPropertySetHandle out) {
    double time = 0;
    gProp->propGetDouble(in, kOfxPropTime, 0, &time);
    OfxRectD rod;
    if (gEffect->clipGetRegionOfDefinition(ClipOf(e, kOfxImageEffectSimpleSourceClipName), time, &rod) != kOfxStatOK)
        return kOfxStatReplyDefault;
    int margin = 0;
    gParam->paramGetValueAtTime(ParamOf(e, "margin"), time, &margin);
    // Grows the source's region on all four sides: 0, 0, 480, 270 with a margin of 10 becomes -10,
    // -10, 490, 280.
    const double r[] = {rod.x1 - margin, rod.y1 - margin, rod.x2 + margin, rod.y2 + margin};
    gProp->propSetDoubleN(out, kOfxImageEffectPropRegionOfDefinition, 4, r);
    return kOfxStatOK;
}

OfxStatus RegionsOfInterest(OfxImageEffectHandle e, OfxPropertySetHandle in, OfxPropertySetHandle out) {
    double time = 0;
    gProp->propGetDouble(in, kOfxPropTime, 0, &time);
    OfxRectD rod;
    if (gEffect->clipGetRegionOfDefinition(ClipOf(e, kOfxImageEffectSimpleSourceClipName), time, &rod) != kOfxStatOK)
        return kOfxStatReplyDefault;
    const double r[] = {rod.x1, rod.y1, rod.x2, rod.y2};
    // The property name is a fixed prefix followed by the clip's name. The full source region is
    // asked for, whatever region the host wants to render.
    gProp->propSetDoubleN(out, "OfxImageClipPropRoI_Source", 4, r);
    return kOfxStatOK;
}

OfxStatus InstanceChanged(OfxImageEffectHandle e, OfxPropertySetHandle in) {
    char* name = nullptr;
    char* reason = nullptr;
    gProp->propGetString(in, kOfxPropName, 0, &name);
    gProp->propGetString(in, kOfxPropChangeReason, 0, &reason);
    // Reacts to the user's push alone. The edits below can be reported back as changes too, with
    // other names, and are turned away here. Returning before the edit block opens also keeps its
    // begin and end paired.
    if (std::strcmp(name, "bump") != 0 || std::strcmp(reason, kOfxChangeUserEdited) != 0) return kOfxStatReplyDefault;
    OfxParamSetHandle ps = nullptr;
    gEffect->getParamSet(e, &ps);
    gParam->paramEditBegin(ps, "Bump");
    int count = 0;
    gParam->paramGetValue(ParamOf(e, "count"), &count);
    gParam->paramSetValue(ParamOf(e, "count"), count + 1);
    // Sets a value at time 5 whatever the current time is. The value travels as a variadic
    // argument, so it must be written as a double; a plain 1 would be passed as an int.
    gParam->paramSetValueAtTime(ParamOf(e, "amount"), 5.0, 1.5);
    gParam->paramEditEnd(ps);
    // The text goes through "%s", so its own "%" signs stay as they are.
    gMessage->message(e, kOfxMessageMessage, "bumped", "%s", "100% bumped: %d %s");
    return kOfxStatOK;
}

// Sends each action to its handler. The handle is cast at once but left unused for loading and
// unloading, which concern no effect. Instances keep no data of their own, so creating and
// destroying them just succeeds, and an unknown action gets the default reply.
OfxStatus Main(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out) {
    auto e = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const std::string_view a = action;
    if (a == kOfxActionLoad) return Load();
    if (a == kOfxActionDescribe) return Describe(e);
    if (a == kOfxImageEffectActionDescribeInContext) return DescribeInContext(e);
    if (a == kOfxImageEffectActionRender) return Render(e, in);
    if (a == kOfxImageEffectActionIsIdentity) return IsIdentity(e, in, out);
    if (a == kOfxImageEffectActionGetRegionOfDefinition) return RegionOfDefinition(e, in, out);
    if (a == kOfxImageEffectActionGetRegionsOfInterest) return RegionsOfInterest(e, in, out);
    if (a == kOfxActionInstanceChanged) return InstanceChanged(e, in);
    if (a == kOfxActionCreateInstance || a == kOfxActionDestroyInstance || a == kOfxActionUnload) return kOfxStatOK;
    return kOfxStatReplyDefault;
}

void SetHost(OfxHost* host) { gHost = host; }

// The host identifies the plug-in by this name and its version, 2.3; the 1 before the name is the
// version of the effect API.
OfxPlugin gPlugin = {kOfxImageEffectPluginApi, 1, "test.ofxhost.Copier", 2, 3, SetHost, Main};

}  // namespace

OfxExport int OfxGetNumberOfPlugins(void) { return 1; }
OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &gPlugin : nullptr; }
