#pragma once
// Internal objects of the test host. Every handle the plug-in sees is the address of one of
// these, registered with its kind so that a stale or wrong handle is refused, never followed.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxProgress.h"
#include "ofxProperty.h"
#include "tools/ofxhost/ofxhost.h"

namespace ofxhost::detail {

enum class Kind { PropSet, ParamSet, Param, Effect, Clip, Mutex, ImageMemory };

using Words = std::vector<std::string>;

struct Prop {
    std::string name;
    PropType type = PropType::Int;
    int dim = 1;                   // 0: any number of values
    bool readOnly = false;         // for the plug-in
    bool boolean = false;          // int values limited to 0 and 1
    int minInt = 0, maxInt = -1;   // allowed int range when minInt <= maxInt
    const Words* words = nullptr;  // allowed strings
    std::vector<int> ints, defInts;
    std::vector<double> doubles, defDoubles;
    std::vector<std::string> strings, defStrings;
    std::vector<void*> pointers, defPointers;
    size_t Size() const;
};

struct ImageObj;

struct PropSet {
    int tag = 0;                // keeps the set's address distinct from its owner's
    std::string kind;           // what it belongs to, as faults name it
    ImageObj* image = nullptr;  // set when this is the property set of a fetched image
    mutable std::mutex mutex;
    std::vector<Prop> props;
    std::unordered_map<std::string, size_t> index;

    explicit PropSet(std::string k = {}) : kind(std::move(k)) {}
    Prop* Find(const std::string& name);
    const Prop* Find(const std::string& name) const;
    Prop& Add(Prop prop);
    // Builders; defaults become the current values.
    Prop& Int(const std::string& name, int dim, bool ro, std::vector<int> def);
    Prop& Bool(const std::string& name, bool ro, int def);
    Prop& Double(const std::string& name, int dim, bool ro, std::vector<double> def);
    Prop& String(const std::string& name, int dim, bool ro, std::vector<std::string> def, const Words* words = nullptr);
    Prop& Pointer(const std::string& name, bool ro, void* def = nullptr);
    // Copies values of the properties both sets have (names of other's not in this are skipped).
    void CopyValuesFrom(const PropSet& other);
    OfxPropertySetHandle Handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
};

struct EffectObj;
struct PluginObj;
struct HostState;

struct ParamObj {
    int tag = 0;
    EffectObj* owner = nullptr;
    std::string name, type;
    bool instance = false;
    PropSet props;
    mutable std::mutex mutex;
    std::vector<double> value;
    std::string text;
    std::map<double, std::vector<double>> keys;

    int Dimension() const;        // numbers per value; 0 for texts and for types without a value
    bool HasText() const;         // string and custom
    bool HasValue() const;        // not push button, group or page
    bool IsDoubleValued() const;  // doubles and colours
    std::vector<double> ValueAtLocked(double time) const;
    OfxParamHandle Handle() { return reinterpret_cast<OfxParamHandle>(this); }
};

struct ParamSetObj {
    int tag = 0;
    EffectObj* owner = nullptr;
    OfxParamSetHandle Handle() { return reinterpret_cast<OfxParamSetHandle>(this); }
};

struct ClipObj {
    int tag = 0;
    EffectObj* owner = nullptr;
    std::string name;
    bool instance = false;
    PropSet props;
    mutable std::mutex mutex;
    std::shared_ptr<Image> image;
    bool rodSet = false;
    OfxRectD rod{0, 0, 0, 0};
    std::vector<double> requests;
    OfxImageClipHandle Handle() { return reinterpret_cast<OfxImageClipHandle>(this); }
    OfxRectD Rod() const;  // mutex held by the caller
};

struct ActionFrame;

// An image property set handed to the plug-in by clipGetImage.
struct ImageObj {
    int tag = 0;
    PropSet props{"image"};
    std::shared_ptr<Image> image;
    std::string clip;
    ActionFrame* frame = nullptr;
};

enum class EffectKind { Descriptor, ContextDescriptor, Instance };

struct EffectObj {
    int tag = 0;
    HostState* host = nullptr;
    PluginObj* plugin = nullptr;
    EffectKind kind = EffectKind::Descriptor;
    std::string context;
    PropSet props;
    ParamSetObj paramSet;
    std::vector<std::unique_ptr<ClipObj>> clips;
    std::vector<std::unique_ptr<ParamObj>> params;
    ClipObj* FindClip(const std::string& name) const;
    ParamObj* FindParam(const std::string& name) const;

    // Instance state, under mutex.
    mutable std::mutex mutex;
    double time = 0;
    std::vector<EditBlock> blocks;
    std::vector<size_t> openBlocks;
    std::vector<ChangeEvent> changes;
    std::vector<RenderArgs> renders;
    std::deque<std::string> pending;  // parameters the plug-in set, to notify
    bool delivering = false;
    int bracket = 0;  // begin/end instance changed brackets in progress
    bool destroyed = false;

    OfxImageEffectHandle Handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
    ~EffectObj();
};

// One action in progress on the calling thread; pool threads running a multiThread job see
// the frame of the thread that asked for it.
struct ActionFrame {
    std::string action;
    EffectObj* effect = nullptr;
    std::string reason;  // instance changed: the change reason
    OfxPointD scale{1.0, 1.0};
    ActionFrame* outer = nullptr;
    std::vector<ImageObj*> images;
    std::mutex mutex;  // images may be fetched from pool threads
};

struct PluginObj {
    HostState* host = nullptr;
    struct ModuleObj* module = nullptr;
    OfxPlugin* raw = nullptr;
    bool loaded = false;
    bool described = false;
    std::shared_ptr<EffectObj> descriptor;
    std::map<std::string, std::shared_ptr<EffectObj>> contexts;
    std::set<std::shared_ptr<EffectObj>> instances;
    std::mutex mutex;
};

struct ModuleObj {
    HostState* host = nullptr;
    void* library = nullptr;
    std::string binary, bundle;
    std::vector<std::unique_ptr<PluginObj>> plugins;
};

struct HostMutex {
    int tag = 0;
    std::mutex m;
    std::condition_variable cv;
    std::thread::id owner;
    int count = 0;
};

struct ImageMemory {
    int tag = 0;
    std::vector<unsigned char> bytes;
    int locks = 0;
    std::mutex m;
};

// The threads behind the multi-thread suite. Like a production host's pool, it hands an
// index straight to an idle worker, and an idle worker spins a little before it sleeps:
// renders come back to back, and waking a sleeping thread costs more than a band of a small
// image. Without `spins`, an idle worker sleeps at once, as in hosts whose pools never spin.
class ThreadPool {
public:
    explicit ThreadPool(unsigned threads, bool spins = true);
    ~ThreadPool();
    // Runs func(i, n, arg) for every i in 0..n-1, at most `cap` at once; returns the most seen
    // running at once.
    unsigned Run(OfxThreadFunctionV1* func, unsigned n, void* arg, unsigned cap, ActionFrame* frame);
    unsigned Size() const { return unsigned(workers_.size()); }

private:
    struct Job {
        OfxThreadFunctionV1* func;
        unsigned n;
        void* arg;
        unsigned cap;
        ActionFrame* frame;
        unsigned next = 0, maxActive = 0;  // under mutex_
        std::atomic<unsigned> active{0}, done{0};
        bool finished = false;  // under mutex_; the job may be gone once it is unlocked
    };
    // One worker's mailbox: an assigner that turns `idle` off owns it until it has set `job`.
    struct Slot {
        std::atomic<bool> idle{true};
        std::atomic<Job*> job{nullptr};
        unsigned index = 0;
        bool sleeping = false;  // under mutex_
        std::condition_variable wake;
    };
    void Work(Slot& me);
    void RunIndex(Job& job, unsigned index);
    Job* Claimable();                   // under mutex_
    unsigned Take(Job& job);            // under mutex_: the job's next index
    void Assign(Slot& slot, Job& job);  // under mutex_, slot taken from idle
    std::mutex mutex_;
    std::condition_variable finished_;
    std::deque<Job*> jobs_;               // jobs with indices not yet handed out
    std::atomic<std::size_t> queued_{0};  // jobs_.size()
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stop_{false};
    bool spins_ = true;
};

struct HostState {
    HostOptions options;
    OfxHost raw{};
    PropSet hostProps{"host"};

    mutable std::shared_mutex registryMutex;
    std::unordered_map<const void*, Kind> registry;

    std::vector<std::unique_ptr<ModuleObj>> modules;

    mutable std::mutex recordMutex;
    std::vector<Fault> faults;
    std::vector<Message> messages;
    std::vector<MultiThreadCall> threadCalls;
    std::vector<ProgressCall> progressCalls;

    std::shared_mutex poolMutex;
    std::unique_ptr<ThreadPool> pool;
    std::atomic<unsigned> cpus{1};
    std::atomic<bool> refuseThreads{false};
    std::atomic<long> abortAfter{-1};
    std::atomic<long> abortPolls{0};
    std::atomic<int> questionReply{kOfxStatReplyNo};
    std::atomic<bool> keyframes{true};
    std::atomic<int> progressVersion{2};
    std::atomic<long> cancelProgressAfter{-1};
    std::atomic<long> progressUpdates{0};

    std::mutex memoryMutex;
    std::unordered_map<void*, size_t> memory;
    std::atomic<unsigned long> imageCounter{0};

    void Register(const void* object, Kind kind);
    void Unregister(const void* object);
    bool Is(const void* object, Kind kind) const;
    OfxStatus Refuse(std::string call, std::string object, std::string name, int index, OfxStatus status,
                     std::string text);
    void Note(std::string call, std::string object, std::string name, OfxStatus status, std::string text) {
        Refuse(std::move(call), std::move(object), std::move(name), -1, status, std::move(text));
    }
};

// The one host of the process; the suites' C functions reach it here.
extern HostState* gHost;
extern thread_local ActionFrame* tFrame;
extern thread_local bool tSpawned;
extern thread_local unsigned tThreadIndex;
extern thread_local bool tInSetHost;

// Suites, built in their modules.
const OfxPropertySuiteV1* PropertySuite();
const OfxParameterSuiteV1* ParameterSuite();
const OfxImageEffectSuiteV1* ImageEffectSuite();
const OfxMultiThreadSuiteV1* MultiThreadSuite();
const OfxMessageSuiteV2* MessageSuite();
const OfxProgressSuiteV1* ProgressSuiteV1();
const OfxProgressSuiteV2* ProgressSuiteV2();
const OfxMemorySuiteV1* MemorySuite();

// Property sets of each object, with the properties the standard lists for it.
void BuildHostProps(PropSet& set);
void BuildEffectDescriptorProps(PropSet& set);
void BuildEffectInstanceProps(PropSet& set);
void BuildClipDescriptorProps(PropSet& set, const std::string& name);
void BuildClipInstanceProps(PropSet& set, const PropSet& descriptor);
void BuildImageProps(PropSet& set);
// false when the type is not a parameter type.
bool BuildParamProps(PropSet& set, const std::string& type, const std::string& name, bool instance);
const Words& ParamTypes();

// Actions: sends one action and makes the checks that follow it.
OfxStatus CallAction(PluginObj* plugin, EffectObj* effect, const char* action, PropSet* in, PropSet* out,
                     const std::string& reason = {}, OfxPointD scale = {1.0, 1.0});
// Queues a plug-in-edited change of a parameter (and notes it in the open edit block).
void NotePluginEdit(EffectObj* effect, const std::string& param);
bool InAction(const EffectObj* effect, std::initializer_list<const char*> actions);
ActionFrame* CurrentFrameOf(const EffectObj* effect);

void UpdateAnimating(ParamObj* param);
// Sends begin / instance changed / end instance changed; records the change event.
OfxStatus SendChange(EffectObj* effect, const char* type, const std::string& name, const std::string& reason,
                     double time);
// Releases an image handle: checks its guards, unregisters and frees it.
void ReleaseImage(ImageObj* image, bool byPlugin);

std::string FormatDouble(double value);
std::string Quote(const std::string& text);

}  // namespace ofxhost::detail
