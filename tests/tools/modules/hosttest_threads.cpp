// Exercises the multi-thread suite from render: runs the "threads" parameter's number of
// thread functions (0: the processor count), checks the index and count each one is given,
// counts under a host mutex, waits until as many run at once as the host can run together,
// and reports what it saw as a log message "threads".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "ofxImageEffect.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxProperty.h"

namespace {

// Set by SetHost before any action; the suite pointers below are filled by the load action and
// only read afterwards, so the threads share them without a lock.
OfxHost* gHost = nullptr;
const OfxPropertySuiteV1* gProp = nullptr;
const OfxImageEffectSuiteV1* gEffect = nullptr;
const OfxParameterSuiteV1* gParam = nullptr;
const OfxMultiThreadSuiteV1* gThread = nullptr;
const OfxMessageSuiteV1* gMessage = nullptr;

// Limits only the seen array; functions with a higher index still run and count.
constexpr unsigned kMaxThreads = 64;
constexpr int kIncrements = 2000;

// Lives on Render's stack and is shared by all the thread functions. n, together and mutex are set
// before they start and only read after that; nested is written by index 0 alone, so it needs no
// lock.
struct Job {
    unsigned n = 0;
    std::atomic<int> seen[kMaxThreads] = {};
    std::atomic<int> wrongCount{0}, wrongIndex{0}, notSpawned{0};
    unsigned together = 1;  // how many should run at once
    std::atomic<unsigned> running{0}, peak{0};
    OfxStatus nested = kOfxStatOK;
    OfxMutexHandle mutex = nullptr;
    long counter = 0;  // only under the mutex
};

void Nothing(unsigned, unsigned, void*) {}

void Work(unsigned index, unsigned count, void* arg) {
    Job& job = *static_cast<Job*>(arg);
    if (index < kMaxThreads) ++job.seen[index];
    if (count != job.n) ++job.wrongCount;
    // If the host leaves this untouched, 99 shows up as a wrong index for the small counts the
    // test uses.
    unsigned reported = 99;
    gThread->multiThreadIndex(&reported);
    if (reported != index) ++job.wrongIndex;
    if (!gThread->multiThreadIsSpawnedThread()) ++job.notSpawned;
    // One function tries the nested call, so a run adds exactly one such fault.
    if (index == 0) job.nested = gThread->multiThread(Nothing, 1, nullptr);
    const unsigned now = ++job.running;
    // Raises peak to now unless another thread has stored more. With peak 2 and now 3 it stores 3;
    // if a 4 got in first, the failed exchange reloads p as 4 and the loop ends.
    for (unsigned p = job.peak; now > p && !job.peak.compare_exchange_weak(p, now);) {
    }
    const auto start = std::chrono::steady_clock::now();
    // Waits on peak, which never falls, so a function that wakes late or starts late still gets
    // through. The five seconds keep a host that runs fewer at once from hanging the test.
    while (job.peak < job.together && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    for (int i = 0; i < kIncrements; ++i) {
        gThread->mutexLock(job.mutex);
        // Read and write are separate steps, so a mutex that failed to exclude would lose
        // increments. Four functions must reach 4 * 2000 = 8000.
        long v = job.counter;
        job.counter = v + 1;
        gThread->mutexUnLock(job.mutex);
    }
    --job.running;
}

OfxStatus Render(OfxImageEffectHandle e, OfxPropertySetHandle in) {
    double time = 0;
    gProp->propGetDouble(in, kOfxPropTime, 0, &time);
    OfxParamSetHandle ps = nullptr;
    gEffect->getParamSet(e, &ps);
    OfxParamHandle threads = nullptr;
    gParam->paramGetHandle(ps, "threads", &threads, nullptr);
    int asked = 0;
    gParam->paramGetValueAtTime(threads, time, &asked);
    unsigned cpus = 0;
    gThread->multiThreadNumCPUs(&cpus);
    Job job;
    job.n = asked > 0 ? unsigned(asked) : cpus;
    // Seven functions on two processors can only run two at a time, so waiting for seven would
    // time out.
    job.together = std::min(job.n, cpus);
    gThread->mutexCreate(&job.mutex, 0);
    const int callerSpawned = gThread->multiThreadIsSpawnedThread();
    const OfxStatus status = gThread->multiThread(Work, job.n, &job);
    // multiThread has returned, so no function can still hold the mutex.
    gThread->mutexDestroy(job.mutex);
    std::string seen;
    // Stops at 64 entries, the size of the array, even when more functions ran.
    for (unsigned i = 0; i < std::min(job.n, kMaxThreads); ++i)
        seen += (i ? "," : "") + std::to_string(job.seen[i].load());
    char text[512];
    // nested is printed as -1 when multiThread failed, because Work never ran and the field still
    // holds its initial value.
    std::snprintf(text, sizeof text,
                  "status=%d cpus=%u n=%u seen=%s wrongCount=%d wrongIndex=%d notSpawned=%d counter=%ld nested=%d "
                  "callerSpawned=%d together=%d",
                  status, cpus, job.n, seen.c_str(), job.wrongCount.load(), job.wrongIndex.load(),
                  job.notSpawned.load(), job.counter, status == kOfxStatOK ? job.nested : -1, callerSpawned,
                  job.peak >= job.together ? 1 : 0);
    // The report is passed as an argument, not as the format, so its characters are never taken
    // for conversions.
    gMessage->message(e, kOfxMessageLog, "threads", "%s", text);
    return kOfxStatOK;
}

// The load branch must run first, since the other branches use the suites it fetches.
OfxStatus Main(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle) {
    auto e = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const std::string_view a = action;
    if (a == kOfxActionLoad) {
        gProp = static_cast<const OfxPropertySuiteV1*>(gHost->fetchSuite(gHost->host, kOfxPropertySuite, 1));
        gEffect = static_cast<const OfxImageEffectSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxImageEffectSuite, 1));
        gParam = static_cast<const OfxParameterSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxParameterSuite, 1));
        gThread = static_cast<const OfxMultiThreadSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxMultiThreadSuite, 1));
        gMessage = static_cast<const OfxMessageSuiteV1*>(gHost->fetchSuite(gHost->host, kOfxMessageSuite, 1));
        return kOfxStatOK;
    }
    if (a == kOfxActionDescribe) {
        OfxPropertySetHandle p = nullptr;
        gEffect->getPropertySet(e, &p);
        gProp->propSetString(p, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
        gProp->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionDescribeInContext) {
        for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
            OfxPropertySetHandle c = nullptr;
            gEffect->clipDefine(e, name, &c);
            gProp->propSetString(c, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
        }
        OfxParamSetHandle ps = nullptr;
        gEffect->getParamSet(e, &ps);
        // No default is set, so an untouched parameter reads 0 and render uses the processor
        // count.
        gParam->paramDefine(ps, kOfxParamTypeInteger, "threads", nullptr);
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionRender) return Render(e, in);
    return kOfxStatReplyDefault;
}

void SetHost(OfxHost* host) { gHost = host; }

OfxPlugin gPlugin = {kOfxImageEffectPluginApi, 1, "test.ofxhost.Threads", 1, 0, SetHost, Main};

}  // namespace

OfxExport int OfxGetNumberOfPlugins(void) { return 1; }
OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &gPlugin : nullptr; }
