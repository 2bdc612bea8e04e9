// A plug-in that breaks the rules on purpose, once each: every broken call's status is sent
// back as a log message whose id names the case and whose text is the status. Some faults
// can only be noticed when an action returns (an image kept, an edit block left open, a
// write past a row, a page child that does not exist); those are made without a report.
#include <cstring>
#include <string_view>

#include "ofxImageEffect.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxProperty.h"

namespace {

// SetHost fills gHost and Load fills the suite pointers, so the helpers below, which use them
// without a null check, may run only from the load action onwards.
OfxHost* gHost = nullptr;
// Starts as a non-null marker, so a null seen in Load can only be the host's answer to the fetch
// made in SetHost.
const void* gSuiteInSetHost = reinterpret_cast<const void*>(1);
const OfxPropertySuiteV1* gProp = nullptr;
const OfxImageEffectSuiteV1* gEffect = nullptr;
const OfxParameterSuiteV1* gParam = nullptr;
const OfxMultiThreadSuiteV1* gThread = nullptr;
const OfxMessageSuiteV2* gMessage = nullptr;
const OfxMemorySuiteV1* gMemory = nullptr;

// The null handle lets this work before an instance exists. The test gathers the messages in a map
// keyed by label, so each label must be used once, and it parses the text with std::stoi, so the
// text must stay a bare number.
void Report(const char* label, int status) { gMessage->message(nullptr, kOfxMessageLog, label, "%d", status); }

OfxPropertySetHandle Props(OfxImageEffectHandle e) {
    OfxPropertySetHandle p = nullptr;
    gEffect->getPropertySet(e, &p);
    return p;
}

OfxParamSetHandle Params(OfxImageEffectHandle e) {
    OfxParamSetHandle ps = nullptr;
    gEffect->getParamSet(e, &ps);
    return ps;
}

// Hands back the parameter and, when props is given, its property set from the same lookup.
OfxParamHandle ParamOf(OfxImageEffectHandle e, const char* name, OfxPropertySetHandle* props = nullptr) {
    OfxParamHandle h = nullptr;
    gParam->paramGetHandle(Params(e), name, &h, props);
    return h;
}

OfxImageClipHandle ClipOf(OfxImageEffectHandle e, const char* name) {
    OfxImageClipHandle c = nullptr;
    gEffect->clipGetHandle(e, name, &c, nullptr);
    return c;
}

OfxStatus Load() {
    gProp = static_cast<const OfxPropertySuiteV1*>(gHost->fetchSuite(gHost->host, kOfxPropertySuite, 1));
    gEffect = static_cast<const OfxImageEffectSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxImageEffectSuite, 1));
    gParam = static_cast<const OfxParameterSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxParameterSuite, 1));
    gThread = static_cast<const OfxMultiThreadSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxMultiThreadSuite, 1));
    // Version 2 is needed because setPersistentMessage is not in version 1.
    gMessage = static_cast<const OfxMessageSuiteV2*>(gHost->fetchSuite(gHost->host, kOfxMessageSuite, 2));
    gMemory = static_cast<const OfxMemorySuiteV1*>(gHost->fetchSuite(gHost->host, kOfxMemorySuite, 1));
    // Has to follow the message suite's fetch, as SetHost had no way to log its result.
    Report("suiteInSetHost", gSuiteInSetHost == nullptr ? kOfxStatOK : kOfxStatFailed);
    return kOfxStatOK;
}

// The broken calls come first and the two settings a filter needs come last. The test compares the
// host's fault list in order, here and in the later actions, so moving a call changes the expected
// list.
OfxStatus Describe(OfxImageEffectHandle e) {
    OfxPropertySetHandle p = Props(e);
    Report("intOnString", gProp->propSetInt(p, kOfxPropLabel, 0, 1));
    Report("unknownProperty", gProp->propSetString(p, "OfxPropNoSuchThing", 0, "x"));
    Report("readOnly", gProp->propSetString(p, kOfxPluginPropFilePath, 0, "/tmp"));
    // The type is right, but the word is not one this property accepts.
    Report("notAWord",
           gProp->propSetString(p, kOfxImageEffectPluginRenderThreadSafety, 0, "OfxImageEffectRenderSometimes"));
    Report("notABool", gProp->propSetInt(p, kOfxImageEffectPropSupportsTiles, 0, 2));
    // The icon property has two slots, 0 and 1, so index 2 is one past the end.
    Report("fixedIndex", gProp->propSetString(p, kOfxPropIcon, 2, "x.png"));
    // The list is still empty, so writing index 1 would leave a hole at 0. This must stay ahead of
    // the valid write to index 0 further down.
    Report("gapIndex", gProp->propSetString(p, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextFilter));
    int v[3] = {0, 0, 0};
    Report("getIndex", gProp->propGetInt(gHost->host, kOfxImageEffectPropSupportsTiles, 1, v));
    // The property holds two values and three are asked for; v has room for three should the host
    // write them anyway.
    Report("getCount", gProp->propGetIntN(gHost->host, kOfxParamHostPropPageRowColumnCount, 3, v));
    int local = 0;
    // The handle is the address of a local int, which the host never gave out.
    Report("badHandle", gProp->propGetInt(reinterpret_cast<OfxPropertySetHandle>(&local), kOfxPropType, 0, v));
    OfxPropertySetHandle clip = nullptr;
    // Clips may be defined only while a context is being described.
    Report("clipInDescribe", gEffect->clipDefine(e, kOfxImageEffectSimpleSourceClipName, &clip));
    gProp->propSetString(p, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    gProp->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
    return kOfxStatOK;
}

OfxStatus DescribeInContext(OfxImageEffectHandle e) {
    // Both clips are defined correctly, which is what makes the second definition of the source
    // clip below a duplicate.
    for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
        OfxPropertySetHandle c = nullptr;
        gEffect->clipDefine(e, name, &c);
        gProp->propSetString(c, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    }
    OfxPropertySetHandle c = nullptr;
    Report("duplicateClip", gEffect->clipDefine(e, kOfxImageEffectSimpleSourceClipName, &c));
    OfxParamSetHandle ps = Params(e);
    OfxPropertySetHandle p = nullptr;
    Report("unknownParamType", gParam->paramDefine(ps, "OfxParamTypeBanana", "banana", &p));
    gParam->paramDefine(ps, kOfxParamTypeDouble, "d", &p);
    Report("intOnDouble", gProp->propSetInt(p, kOfxParamPropDefault, 0, 1));
    Report("duplicateParam", gParam->paramDefine(ps, kOfxParamTypeDouble, "d", &p));
    gParam->paramDefine(ps, kOfxParamTypeDouble2D, "d2", &p);
    const double three[] = {1, 2, 3};
    // A Double2D default has exactly two values, so a count of 3 fails here, and so does index 2
    // on the next line.
    Report("defaultCount", gProp->propSetDoubleN(p, kOfxParamPropDefault, 3, three));
    Report("defaultIndex", gProp->propSetDouble(p, kOfxParamPropDefault, 2, 1.0));
    // The word itself exists, but it belongs to one-dimensional doubles and d2 has two dimensions.
    Report("doubleTypeWord", gProp->propSetString(p, kOfxParamPropDoubleType, 0, kOfxParamDoubleTypeTime));
    gParam->paramDefine(ps, kOfxParamTypeBoolean, "flag", nullptr);
    gParam->paramDefine(ps, kOfxParamTypeChoice, "pick", &p);
    // With two options the valid values are 0 and 1, which puts the 5 set in CreateInstance out of
    // range.
    const char* options[] = {"One", "Two"};
    gProp->propSetStringN(p, kOfxParamPropChoiceOption, 2, options);
    gParam->paramDefine(ps, kOfxParamTypePage, "page", &p);
    // No parameter is called ghost. The host records this under the action's name once the action
    // returns.
    const char* children[] = {"d", "ghost"};
    gProp->propSetStringN(p, kOfxParamPropPageChild, 2, children);
    return kOfxStatOK;
}

OfxStatus CreateInstance(OfxImageEffectHandle e) {
    OfxParamHandle h = nullptr;
    Report("unknownParam", gParam->paramGetHandle(Params(e), "ghost", &h, nullptr));
    OfxImageClipHandle clip = nullptr;
    Report("unknownClip", gEffect->clipGetHandle(e, "Matte", &clip, nullptr));
    OfxPropertySetHandle dProps = nullptr;
    // The key calls below rely on d having no keys: there is none at 7.0 to delete and none at
    // index 0 to read.
    OfxParamHandle d = ParamOf(e, "d", &dProps);
    Report("instanceDefault", gProp->propSetDouble(dProps, kOfxParamPropDefault, 0, 2.0));
    // A boolean does not animate unless told to, and flag was defined without touching its
    // properties.
    Report("keyNotAnimating", gParam->paramSetValueAtTime(ParamOf(e, "flag"), 1.0, 1));
    Report("choiceRange", gParam->paramSetValue(ParamOf(e, "pick"), 5));
    Report("boolValue", gParam->paramSetValue(ParamOf(e, "flag"), 3));
    Report("deleteMissingKey", gParam->paramDeleteKey(d, 7.0));
    OfxTime t = 0;
    Report("keyTimeIndex", gParam->paramGetKeyTime(d, 0, &t));
    Report("editEndUnopened", gParam->paramEditEnd(Params(e)));
    OfxMutexHandle m = nullptr;
    // A lock count of 0 creates the mutex unlocked, so the unlock that follows has no lock to
    // undo.
    gThread->mutexCreate(&m, 0);
    Report("unlockFree", gThread->mutexUnLock(m));
    gThread->mutexDestroy(m);
    int local = 0;
    Report("freeUnknown", gMemory->memoryFree(&local));
    OfxPropertySetHandle image = nullptr;
    Report("imageOutsideRender",
           gEffect->clipGetImage(ClipOf(e, kOfxImageEffectSimpleSourceClipName), 0.0, nullptr, &image));
    Report("messageType", gMessage->message(e, "OfxMessageShout", "", "x"));
    Report("persistentOnNull", gMessage->setPersistentMessage(nullptr, kOfxMessageError, "", "x"));
    return kOfxStatOK;
}

// Reached when the test sets d as a user would. The block is never ended, and the host notices
// after the return.
OfxStatus InstanceChanged(OfxImageEffectHandle e) {
    gParam->paramEditBegin(Params(e), "Left open");
    return kOfxStatOK;
}

void Nested(unsigned, unsigned, void*) {}

// Runs on a spawned thread, where a further multiThread call is refused. The status goes through
// arg to Render's local, which outlives the call because multiThread waits for its functions.
void Spawned(unsigned, unsigned, void* arg) {
    *static_cast<OfxStatus*>(arg) = gThread->multiThread(Nested, 1, nullptr);
}

OfxStatus Render(OfxImageEffectHandle e) {
    Report("setValueInRender", gParam->paramSetValue(ParamOf(e, "d"), 1.0));
    OfxStatus nested = kOfxStatOK;
    gThread->multiThread(Spawned, 1, &nested);
    Report("nestedMultiThread", nested);

    OfxPropertySetHandle out = nullptr, kept = nullptr, twice = nullptr;
    gEffect->clipGetImage(ClipOf(e, kOfxImageEffectOutputClipName), 0.0, nullptr, &out);
    Report("imageReadOnly", gProp->propSetInt(out, kOfxImagePropRowBytes, 0, 4));
    // One byte past the first row's pixels.
    void* data = nullptr;
    int bounds[4] = {0, 0, 0, 0};
    gProp->propGetPointer(out, kOfxImagePropData, 0, &data);
    gProp->propGetIntN(out, kOfxImagePropBounds, 4, bounds);
    // A pixel is 16 bytes, four floats. The test's output is 4 pixels wide, so this writes byte
    // 64, the first of the 4 padding bytes it gives each row.
    static_cast<unsigned char*>(data)[(bounds[2] - bounds[0]) * 16] = 0;
    // The host finds the stray write here and records it against the release.
    gEffect->clipReleaseImage(out);

    // This image is never released, which the host records when render returns.
    gEffect->clipGetImage(ClipOf(e, kOfxImageEffectSimpleSourceClipName), 0.0, nullptr, &kept);
    gEffect->clipGetImage(ClipOf(e, kOfxImageEffectSimpleSourceClipName), 0.0, nullptr, &twice);
    gEffect->clipReleaseImage(twice);
    Report("releaseTwice", gEffect->clipReleaseImage(twice));
    int rowBytes = 0;
    // Releasing the image also ended its property set, so even a read is refused.
    Report("afterRelease", gProp->propGetInt(twice, kOfxImagePropRowBytes, 0, &rowBytes));
    return kOfxStatOK;
}

// Comparing through string_view matches the action's text, not its address. Actions without a
// handler get the default reply.
OfxStatus Main(const char* action, const void* handle, OfxPropertySetHandle, OfxPropertySetHandle) {
    auto e = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const std::string_view a = action;
    if (a == kOfxActionLoad) return Load();
    if (a == kOfxActionDescribe) return Describe(e);
    if (a == kOfxImageEffectActionDescribeInContext) return DescribeInContext(e);
    if (a == kOfxActionCreateInstance) return CreateInstance(e);
    if (a == kOfxActionInstanceChanged) return InstanceChanged(e);
    if (a == kOfxImageEffectActionRender) return Render(e);
    return kOfxStatReplyDefault;
}

// Fetching a suite this early is itself the first fault; the answer is kept for Load to report.
void SetHost(OfxHost* host) {
    gHost = host;
    gSuiteInSetHost = host->fetchSuite(host->host, kOfxPropertySuite, 1);
}

OfxPlugin gPlugin = {kOfxImageEffectPluginApi, 1, "test.ofxhost.Faulty", 1, 0, SetHost, Main};

}  // namespace

OfxExport int OfxGetNumberOfPlugins(void) { return 1; }
OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &gPlugin : nullptr; }
