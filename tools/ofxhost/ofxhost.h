#pragma once
// Our own OpenFX test host. It loads a plug-in binary, drives it through the actions a host
// application sends, and answers its suite calls strictly: every property set knows the
// properties it may hold (type, dimension, read-only flag, allowed words), and every call that
// breaks a rule is refused with the standard status code and recorded as a Fault, so a
// plug-in fault shows up in a test rather than in a user's host.
//
// One Host may exist at a time (the suites' C functions have no context of their own). The
// objects the tests see are owned by the Host: PropertySet, Param and Clip are light views,
// valid while the object they show lives; an Instance is owned by the test and must be
// destroyed before its Host. Every call is thread-safe unless stated.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ofxCore.h"
#include "ofxImageEffect.h"

namespace ofxhost {

namespace detail {
struct PropSet;
struct ParamObj;
struct ClipObj;
struct EffectObj;
struct PluginObj;
struct ModuleObj;
struct HostState;
}  // namespace detail

enum class PropType { Int, Double, String, Pointer };

// A rule the plug-in broke: a suite call the host refused, or something noticed when an
// action returned (an image not released, an edit block left open, a bad page child...).
struct Fault {
    std::string call;               // suite function ("propSetInt", "paramDefine", ...) or action name
    std::string object;             // what the handle was, e.g. "clip instance Source", "image", "host"
    std::string name;               // property, parameter or clip name concerned ("" when none)
    int index = -1;                 // index or count of a property call, else -1
    OfxStatus status = kOfxStatOK;  // the status the plug-in was given (kOfxStatFailed for checks
                                    // made when an action returned)
    std::string text;               // one sentence saying what was wrong
};
std::string ToString(const Fault& fault);

// A message the plug-in posted through the message suite, its format already expanded.
struct Message {
    std::string type;  // "OfxMessageError", ...
    std::string id;    // "" when NULL
    std::string text;
    bool persistent = false;  // setPersistentMessage
    bool cleared = false;     // a clearPersistentMessage record (type, id, text empty)
};

// One call of the progress suite: "progressStart" (text is the message, id its message id,
// "" for version 1), "progressUpdate" (with its fraction) or "progressEnd".
struct ProgressCall {
    std::string call;
    std::string text;
    std::string id;
    double progress = 0.0;
    OfxStatus status = kOfxStatOK;  // what the plug-in was answered
};

// One call of the multi-thread suite's multiThread.
struct MultiThreadCall {
    unsigned requested = 0;  // nThreads the plug-in asked for
    OfxStatus status = kOfxStatOK;
    unsigned maxConcurrent = 0;  // most thread functions seen running at once
    bool fromSpawnedThread = false;
};

// An edit block (paramEditBegin ... paramEditEnd) of one instance, with the parameters the
// plug-in set inside it, in call order.
struct EditBlock {
    std::string label;
    bool ended = false;
    std::vector<std::string> changes;
};

// An instance-changed action the host sent.
struct ChangeEvent {
    std::string type;  // kOfxTypeParameter or kOfxTypeClip
    std::string name;
    std::string reason;  // kOfxChangeUserEdited, kOfxChangePluginEdited, kOfxChangeTime
    double time = 0;
    OfxStatus status = kOfxStatOK;  // what the instance-changed action returned
};

// Arguments of render and is-identity (and of the begin/end sequence render around a render).
struct RenderArgs {
    double time = 0;
    std::optional<OfxRectI> window;  // none: the output image's bounds
    OfxPointD scale{1.0, 1.0};
    std::string field = kOfxImageFieldNone;
    int sequentialStatus = 0;
    int interactiveStatus = 0;
    std::optional<int> draft = 0;  // kOfxImageEffectPropRenderQualityDraft; none: absent
    bool sequence = true;          // bracket the render in begin/end sequence render
    bool onSpawnedThread = false;  // send the render from one of the host's pool threads
};

struct RegionResult {
    OfxStatus status = kOfxStatOK;
    OfxRectD rect{};  // the reply, or the host's default when the action was not trapped
};

struct RoiResult {
    OfxStatus status = kOfxStatOK;
    std::vector<std::pair<std::string, OfxRectD>> regions;  // per input clip, in clip order
};

struct IdentityResult {
    OfxStatus status = kOfxStatOK;  // kOfxStatOK: identity; kOfxStatReplyDefault: render
    std::string clip;
    double time = 0;
};

// Test-side view of a property set. Reads and writes here bypass the read-only flags and are
// not recorded, but still check names and types: an unknown name or a wrong type throws
// std::invalid_argument, a bad index std::out_of_range.
class PropertySet {
public:
    explicit PropertySet(detail::PropSet* set = nullptr) : set_(set) {}
    OfxPropertySetHandle Handle() const;
    bool Has(const std::string& name) const;
    PropType Type(const std::string& name) const;
    int Dimension(const std::string& name) const;
    bool ReadOnly(const std::string& name) const;  // read-only for the plug-in
    std::vector<std::string> Names() const;        // in the order the set was built
    int GetInt(const std::string& name, int index = 0) const;
    double GetDouble(const std::string& name, int index = 0) const;
    std::string GetString(const std::string& name, int index = 0) const;
    void* GetPointer(const std::string& name, int index = 0) const;
    std::vector<int> Ints(const std::string& name) const;
    std::vector<double> Doubles(const std::string& name) const;
    std::vector<std::string> Strings(const std::string& name) const;
    // Replace all values; a fixed-dimension property needs exactly its dimension.
    void Set(const std::string& name, const std::vector<int>& values) const;
    void Set(const std::string& name, const std::vector<double>& values) const;
    void Set(const std::string& name, const std::vector<std::string>& values) const;
    void SetPointer(const std::string& name, void* value) const;
    explicit operator bool() const { return set_ != nullptr; }

private:
    detail::PropSet* set_;
};

// A host-owned image buffer with chosen bounds, depth, components and row order. The bytes
// past each row and around the buffer are filled with a guard pattern that the host checks
// after every action that fetched the image (writes there are recorded as faults).
class Image {
public:
    enum class Rows { BottomUp, TopDown };  // TopDown: negative row bytes, data at the last row
    // depth: kOfxBitDepthByte/Short/Half/Float; components: kOfxImageComponentRGBA/RGB/Alpha.
    // rowPadding: extra bytes at the end of every row. Throws std::invalid_argument.
    Image(OfxRectI bounds, std::string depth, std::string components, Rows rows = Rows::BottomUp, int rowPadding = 0);
    const OfxRectI& Bounds() const { return bounds_; }
    const std::string& Depth() const { return depth_; }
    const std::string& Components() const { return components_; }
    int ComponentCount() const { return componentCount_; }
    int BytesPerComponent() const { return bytesPerComponent_; }
    int BytesPerPixel() const { return componentCount_ * bytesPerComponent_; }
    std::ptrdiff_t RowBytes() const { return rowBytes_; }  // negative for Rows::TopDown
    void* Data() { return base_ + dataOffset_; }           // address of (x1, y1)
    const void* Data() const { return base_ + dataOffset_; }
    void* PixelAddress(int x, int y);  // nullptr outside the bounds
    const void* PixelAddress(int x, int y) const;
    // Component c of pixel (x, y) in the depth's own units (0..255, 0..65535, or the float).
    double Get(int x, int y, int c) const;
    void Set(int x, int y, int c, double value);  // stored rounded and clamped for integer depths
    void Fill(const std::vector<double>& pixel);  // one value per component
    bool GuardsIntact() const;
    // Properties the image's property set shows; defaults: RoD = bounds, premultiplied,
    // field none, PAR 1, identifier "ofxhost-image-N".
    OfxRectI regionOfDefinition{};
    std::string premultiplication = kOfxImagePreMultiplied;
    std::string field = kOfxImageFieldNone;
    double pixelAspectRatio = 1.0;
    std::string uniqueIdentifier;

private:
    OfxRectI bounds_;
    std::string depth_, components_;
    int componentCount_ = 0, bytesPerComponent_ = 0;
    std::ptrdiff_t rowBytes_ = 0, packedRowBytes_ = 0, dataOffset_ = 0;
    int rowPadding_ = 0;
    std::vector<unsigned char> storage_;
    unsigned char* base_ = nullptr;
};

// Test-side view of a parameter instance. Values are numbers (int, boolean and choice values
// too, one per dimension) or, for string and custom parameters, a text. Setting here changes
// the value without any action; use Instance::UserSet... to notify the plug-in.
class Param {
public:
    explicit Param(detail::ParamObj* param = nullptr) : param_(param) {}
    OfxParamHandle Handle() const;
    std::string Name() const;
    std::string Type() const;  // kOfxParamTypeDouble, ...
    PropertySet Properties() const;
    std::vector<double> Value() const;               // at the instance's current time
    std::vector<double> ValueAt(double time) const;  // keys interpolated (linear for doubles, steps otherwise)
    std::string Text() const;
    void SetValue(const std::vector<double>& value) const;  // the value without keys
    void SetText(const std::string& text) const;
    std::vector<std::pair<double, std::vector<double>>> Keys() const;  // by increasing time
    void SetKey(double time, const std::vector<double>& value) const;
    void DeleteAllKeys() const;
    explicit operator bool() const { return param_ != nullptr; }

private:
    detail::ParamObj* param_;
};

// Test-side view of a clip instance. SetImage attaches the image clipGetImage hands out (a
// new handle on every call) and makes the clip connected with the image's depth and
// components; its region of definition follows the image's bounds (times the PAR in x) until
// SetRegionOfDefinition is called.
class Clip {
public:
    explicit Clip(detail::ClipObj* clip = nullptr) : clip_(clip) {}
    OfxImageClipHandle Handle() const;
    std::string Name() const;
    PropertySet Properties() const;
    void SetImage(std::shared_ptr<Image> image) const;  // nullptr: no image (clipGetImage fails)
    std::shared_ptr<Image> GetImage() const;
    void SetConnected(bool connected) const;
    void SetFormat(const std::string& depth, const std::string& components) const;
    void SetPixelAspectRatio(double par) const;
    void SetRegionOfDefinition(const OfxRectD& rod) const;
    OfxRectD RegionOfDefinition() const;
    std::vector<double> ImageRequests() const;  // times of clipGetImage calls, in order
    explicit operator bool() const { return clip_ != nullptr; }

private:
    detail::ClipObj* clip_;
};

// What one describe-in-context produced.
class Context {
public:
    explicit Context(detail::EffectObj* effect = nullptr) : effect_(effect) {}
    std::string Name() const;  // the context
    PropertySet Effect() const;
    std::vector<std::string> ClipNames() const;                  // in definition order
    PropertySet ClipDescriptor(const std::string& name) const;   // throws std::out_of_range
    std::vector<std::string> ParamNames() const;                 // in definition order
    PropertySet ParamDescriptor(const std::string& name) const;  // throws std::out_of_range
    // Every parameter descriptor as stable text, one block per parameter in definition order:
    // type, name, label, hint, parent, default, ranges, digits, increment, animates, open,
    // choice options and page children, as they apply to the type.
    std::string DumpParams() const;

private:
    detail::EffectObj* effect_;
};

class Instance;

// One plug-in of a module. The host has called its setHost; Load sends the load action.
class Plugin {
public:
    explicit Plugin(detail::PluginObj* plugin = nullptr) : plugin_(plugin) {}
    const OfxPlugin* Raw() const;
    std::string Identifier() const;
    OfxStatus Load();
    OfxStatus Describe();
    PropertySet Descriptor() const;  // the effect descriptor of the describe action
    // Describes one context (filter or general); kOfxStatErrUnsupported without calling the
    // plug-in when the host or the plug-in does not support it.
    OfxStatus DescribeInContext(const std::string& context);
    Context GetContext(const std::string& context) const;  // throws std::out_of_range
    // Builds the clips and parameters of the described context, then sends create instance.
    // On failure returns nullptr and, when asked, the status.
    std::unique_ptr<Instance> CreateInstance(const std::string& context, OfxStatus* status = nullptr);
    OfxStatus Unload();  // every instance must be gone
    explicit operator bool() const { return plugin_ != nullptr; }

private:
    detail::PluginObj* plugin_;
};

// An effect instance. Destroying it sends the destroy-instance action.
class Instance {
public:
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    OfxImageEffectHandle Handle() const;
    std::string ContextName() const;
    PropertySet Properties() const;
    Clip GetClip(const std::string& name) const;    // throws std::out_of_range
    Param GetParam(const std::string& name) const;  // throws std::out_of_range
    std::vector<std::string> ParamNames() const;

    double Time() const;  // the host's current time, used by paramGetValue/paramSetValue
    // Moves the current time and sends an instance change with reason kOfxChangeTime for
    // every parameter that has keys. Returns the first status that is not OK/ReplyDefault.
    OfxStatus ChangeTime(double time);
    // The user edits a parameter: the value changes (a key at the current time when the
    // parameter has keys), then begin / instance changed / end instance changed follow.
    OfxStatus UserSetValue(const std::string& name, const std::vector<double>& value);
    OfxStatus UserSetText(const std::string& name, const std::string& text);
    OfxStatus PressButton(const std::string& name);
    // Sends begin / instance changed / end for a parameter (or a clip when clip is true)
    // without changing anything.
    OfxStatus SendChanged(const std::string& name, const std::string& reason, bool clip = false);

    RegionResult GetRegionOfDefinition(double time, OfxPointD scale = {1.0, 1.0});
    RoiResult GetRegionsOfInterest(double time, const OfxRectD& roi, OfxPointD scale = {1.0, 1.0});
    IdentityResult IsIdentity(const RenderArgs& args);
    OfxStatus Render(const RenderArgs& args);
    OfxStatus SendAction(const char* action);  // an action without arguments (purge caches, ...)
    OfxStatus Destroy();                       // sends destroy instance now; later calls return kOfxStatOK

    std::vector<EditBlock> EditBlocks() const;
    int OpenEditBlocks() const;
    std::vector<ChangeEvent> ChangeEvents() const;
    std::vector<RenderArgs> RenderCalls() const;

private:
    friend class Plugin;
    friend class Host;
    explicit Instance(std::weak_ptr<detail::EffectObj> effect);
    detail::EffectObj& Effect() const;  // throws std::logic_error once the Host is gone
    std::weak_ptr<detail::EffectObj> effect_;
};

// A loaded binary: the path of a bundle (NAME.ofx.bundle) or of the binary itself.
class Module {
public:
    explicit Module(detail::ModuleObj* module = nullptr) : module_(module) {}
    std::string BinaryPath() const;
    std::string BundlePath() const;                          // kOfxPluginPropFilePath
    int PluginCount() const;                                 // plug-ins of the image-effect API the host took
    Plugin GetPlugin(int index) const;                       // throws std::out_of_range
    Plugin FindPlugin(const std::string& identifier) const;  // empty view when none

private:
    detail::ModuleObj* module_;
};

struct HostOptions {
    unsigned cpus = 0;                          // processor count the suite reports; 0 = this machine's
    bool refuseMultiThread = false;             // multiThread answers kOfxStatFailed
    long abortAfterPolls = -1;                  // abort() answers 1 after this many polls; -1 never
    bool notifyPluginEdits = true;              // send kOfxChangePluginEdited changes after the plug-in's sets
    OfxStatus questionReply = kOfxStatReplyNo;  // answer to kOfxMessageQuestion
    // Idle pool threads look for work a little before they sleep; false: they sleep at once on
    // a condition variable and never spin, as the pools of many hosts do.
    bool poolSpins = true;
    // false: a host without keyframes, whose key calls (paramSetValueAtTime, paramDeleteKey,
    // paramDeleteAllKeys) answer kOfxStatErrUnsupported.
    bool keyframes = true;
    // The progress suite versions offered: 0 none, 1 version 1 only, 2 versions 1 and 2.
    int progressVersion = 2;
    long cancelProgressAfter = -1;  // progressUpdate answers kOfxStatReplyNo after this many; -1 never
};

class Host {
public:
    explicit Host(HostOptions options = {});  // throws std::logic_error when another Host exists
    ~Host();                                  // destroys live instances, unloads plug-ins, closes modules
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // dlopens (RTLD_NOW | RTLD_LOCAL), calls OfxSetHost when present, takes the image-effect
    // plug-ins and calls their setHost. Throws std::runtime_error with the reason on failure.
    Module OpenModule(const std::string& path);
    // OpenModule, then Load and Describe of plug-in `index`; throws std::runtime_error when
    // either does not answer OK or ReplyDefault.
    Plugin LoadPlugin(const std::string& path, int index = 0);

    OfxHost* RawHost();
    PropertySet Properties() const;                         // the host descriptor
    const void* FetchSuite(const char* name, int version);  // as a plug-in would

    void SetCpuCount(unsigned cpus);  // 0 = this machine's; waits for running jobs
    void SetPoolSpins(bool spins);    // as HostOptions::poolSpins; waits for running jobs
    void SetRefuseMultiThread(bool refuse);
    void SetAbortAfterPolls(long polls);  // also restarts the poll count
    long AbortPolls() const;              // abort() calls since the last SetAbortAfterPolls
    void SetQuestionReply(OfxStatus reply);
    void SetKeyframes(bool keyframes);          // as HostOptions::keyframes
    void SetProgressVersion(int version);       // as HostOptions::progressVersion; fetches after this see it
    void SetCancelProgressAfter(long updates);  // also restarts the update count

    std::vector<Fault> Faults() const;
    void ClearFaults();
    std::vector<Message> Messages() const;
    void ClearMessages();
    std::vector<ProgressCall> ProgressCalls() const;
    void ClearProgressCalls();
    std::vector<MultiThreadCall> MultiThreadCalls() const;
    void ClearMultiThreadCalls();

private:
    std::unique_ptr<detail::HostState> state_;
};

}  // namespace ofxhost
