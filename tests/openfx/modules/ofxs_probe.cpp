// A small effect written on the support layer, loaded by tests/openfx/support_test.cpp through
// the test host. What it sees is written to a journal the test reads through the module's
// own exports (the module has its own copy of the layer, log hook included).
//
// Behaviour by parameter, so the test can steer it from the host:
//   render        copies Source to Output in bands on the host's threads; throws a non-standard
//                 exception, after fetching both images, when "dbl" is -1 at the render time
//   isIdentity    true with "Source" at time + 0.5 when "dbl" is 1
//   RoD           (0, 0, w, h) when "i2" is (w, h) with both above 0
//   RoI           Source's region grown by x when "d2" is (x, _) with x above 0
//   changes       "btn" posts a message with per cent signs; "bool" throws; "int" makes a
//                 property call the host refuses and lets it pass; "choice" catches the same;
//                 "d2" sets "dbl" inside an edit block

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "openfx/support/ofxsImageEffect.h"
#include "openfx/support/ofxsLog.h"
#include "openfx/support/ofxsMultiThread.h"

namespace {

// The code records what an effect sees while a host drives it, and hands that record to the test
// as plain text. The host gets the static factory from getPluginIDs, calls describe and
// describeInContext, then createInstance builds a ProbeEffect whose actions answer according to
// parameter values. Each step appends to gJournal through note, while the hook installed at load
// time appends the layer's log lines to gLog. This mutex guards both vectors, because render bands
// write from several threads. The exported functions at the end join, return or clear the two
// vectors under the same lock.
std::mutex gMutex;
std::vector<std::string> gJournal;
std::vector<std::string> gLog;

// The lock is taken here and the mutex is not recursive, so a caller that already holds gMutex
// would deadlock.
void note(const std::string& line) {
    std::lock_guard lock(gMutex);
    gJournal.push_back(line);
}

// Takes no lock itself, so the caller must hold gMutex while the vector is read. Every line, the
// last included, ends in a newline, which lets the test search for a complete line ending such as
// "refetch same\n".
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Installed when the module is opened, so every line the layer logs is seen.
[[maybe_unused]] const bool gHooked = [] {
    // Runs during static initialisation, after the mutex and vectors declared above it. The hook
    // locks gMutex for each line, so nothing may log while holding that mutex.
    OFX::Log::setCaptureHook([](const std::string& line) {
        std::lock_guard lock(gMutex);
        gLog.push_back(line);
    });
    // The returned value carries no meaning. It gives a namespace-scope variable something to be
    // initialised with, which is what makes the call above run at load time.
    return true;
}();

// Copies the render window in bands of whole rows. The bands do not overlap, so threads write to
// different rows and need no lock for the pixels. Both images are borrowed and must outlive the
// processor, which holds in render because it owns them in the enclosing scope.
class CopyRows : public OFX::MultiThread::Processor {
public:
    // The source may be null, which makes copy clear the window. The destination is a reference,
    // so the caller has to rule out a null image first.
    CopyRows(const OFX::Image* src, const OFX::Image& dst, const OfxRectI& window)
        : src_(src), dst_(dst), window_(window) {}

    void multiThreadFunction(unsigned int index, unsigned int count) override {
        const long rows = window_.y2 - window_.y1;
        // Multiplying before dividing spreads the remainder over the bands, and each band ends
        // where the next begins. With 10 rows and 4 threads, index 1 gets 10 / 4 = 2 up to 20 / 4
        // = 5, and index 3 ends at 40 / 4 = 10.
        const long first = long(index) * rows / long(count), last = long(index + 1) * rows / long(count);
        // The noted rows count from the top of the window's range, not from the image origin, so a
        // window starting at y = 5 still gives "rows 2..5" for the second of four bands.
        note("band " + std::to_string(index) + "/" + std::to_string(count) + " rows " + std::to_string(first) + ".." +
             std::to_string(last));
        // Adding y1 turns the relative rows back into image coordinates: rows 2..5 of a window
        // starting at 5 become y = 7 up to, but not including, 10.
        copy(window_.y1 + int(first), window_.y1 + int(last));
    }

    // Used by the bands and also called directly by render for the whole window. It changes no
    // member, so several threads can run it on one object. An empty range does nothing.
    void copy(int y1, int y2) const {
        // The copy below moves raw bytes of the destination's pixel size, which only makes sense
        // when depth and components both agree. On a mismatch the source is ignored and the window
        // is cleared; no conversion is tried.
        const bool same = src_ && src_->getPixelDepth() == dst_.getPixelDepth() &&
                          src_->getPixelComponents() == dst_.getPixelComponents();
        // The size of one whole pixel in bytes, for example 3 components of 2 bytes = 6 for 16-bit
        // RGB.
        const size_t pixel =
            size_t(dst_.getPixelComponentCount()) * size_t(OFX::bytesPerComponent(dst_.getPixelDepth()));
        for (int y = y1; y < y2; ++y)
            for (int x = window_.x1; x < window_.x2; ++x) {
                void* to = dst_.getPixelAddress(x, y);
                // Without this check memcpy or memset below would write through a null pointer.
                if (!to) continue;
                // Looked up per pixel, so a source that has no address for this position clears
                // just that pixel while the others are still copied.
                const void* from = same ? src_->getPixelAddress(x, y) : nullptr;
                if (from)
                    std::memcpy(to, from, pixel);
                else
                    std::memset(to, 0, pixel);
            }
    }

private:
    const OFX::Image* src_;
    const OFX::Image& dst_;
    OfxRectI window_;
};

// Looks up its clips and parameters once, in the constructor, and the action methods then use the
// stored pointers without checking them again. A parameter fetched here must therefore also be
// defined in describeInContext under the same name and type.
class ProbeEffect : public OFX::ImageEffect {
public:
    explicit ProbeEffect(OfxImageEffectHandle handle) : ImageEffect(handle) {
        source_ = fetchClip("Source");
        output_ = fetchClip("Output");
        dbl_ = fetchDoubleParam("dbl");
        d2_ = fetchDouble2DParam("d2");
        int_ = fetchIntParam("int");
        i2_ = fetchInt2DParam("i2");
        bool_ = fetchBooleanParam("bool");
        choice_ = fetchChoiceParam("choice");
        str_ = fetchStringParam("str");
        btn_ = fetchPushButtonParam("btn");
        grp_ = fetchGroupParam("grp");
        // A failed lookup is written to the journal and does not throw, so the instance still
        // comes into being and the test can read which outcome it got.
        const bool all = source_ && output_ && dbl_ && d2_ && int_ && i2_ && bool_ && choice_ && str_ && btn_ && grp_;
        note(std::string("fetched ") + (all ? "all" : "not all"));
        // Missing names, and existing names fetched as another type, answer nullptr.
        std::string absent;
        // Each lookup that unexpectedly finds something adds its word, so the brackets noted below
        // stay empty on success. The test compares the host's list of refused lookups in order,
        // Matte first and then nine times "nope", so adding or moving one here changes that list.
        absent += fetchClip("Matte") ? "clip " : "";
        absent += fetchDoubleParam("nope") ? "double " : "";
        absent += fetchDouble2DParam("nope") ? "double2d " : "";
        absent += fetchIntParam("nope") ? "int " : "";
        absent += fetchInt2DParam("nope") ? "int2d " : "";
        absent += fetchBooleanParam("nope") ? "bool " : "";
        absent += fetchChoiceParam("nope") ? "choice " : "";
        absent += fetchStringParam("nope") ? "string " : "";
        absent += fetchPushButtonParam("nope") ? "button " : "";
        absent += fetchGroupParam("nope") ? "group " : "";
        // These names exist but have another type. The answer has to be nullptr too, and the test
        // expects the host to record no fault for them.
        absent += fetchDoubleParam("int") ? "int-as-double " : "";
        absent += fetchIntParam("dbl") ? "dbl-as-int " : "";
        absent += fetchStringParam("choice") ? "choice-as-string " : "";
        note("present but should be absent: [" + absent + "]");
        // A fetch of the right type after a wrong one still works, and gives the same object.
        note(std::string("refetch ") +
             (fetchIntParam("int") == int_ && fetchDoubleParam("dbl") == dbl_ ? "same" : "differs"));
        note("context " + std::string(OFX::contextString(getContext())));
    }

    // Fetches both images before it looks at "dbl", so the deliberate throw happens while two
    // images are held. After that it picks inline or threaded copying.
    void render(const OFX::RenderArguments& args) override {
        std::unique_ptr<OFX::Image> dst = output_->fetchImage(args.time);
        // An unconnected clip is not asked for an image. The null source then flows through
        // CopyRows, which clears the window.
        std::unique_ptr<OFX::Image> src = source_->isConnected() ? source_->fetchImage(args.time) : nullptr;
        double d = 0;
        dbl_->getValueAtTime(args.time, d);
        // An int is not a std::exception, so the layer can only report it as unknown in type.
        // Comparing with == works because -1 has an exact double value.
        if (d == -1) throw 42;  // both images are released while this unwinds
        // With no output image there is nowhere to write, so the render ends quietly and without a
        // journal line.
        if (!dst) return;
        note(std::string("render source ") + (src ? "yes" : "no"));
        CopyRows rows(src.get(), *dst, args.renderWindow);
        // A window with y2 below y1 is clamped to 0 first. Cast directly to unsigned, a height of
        // -1 would become a huge row count.
        const unsigned int count = unsigned(std::max(0, args.renderWindow.y2 - args.renderWindow.y1));
        const unsigned int cpus = OFX::MultiThread::getNumCPUs();
        // One processor or at most one row leaves nothing to split, and a call already on a
        // spawned thread should not start threads of its own.
        if (cpus <= 1 || count <= 1 || OFX::MultiThread::isSpawnedThread()) {
            note("render inline");
            // Calls copy directly, past multiThreadFunction, so no "band" lines appear in the
            // journal for this path.
            rows.copy(args.renderWindow.y1, args.renderWindow.y2);
            return;
        }
        try {
            // Capping at the row count keeps bands from being empty: 16 processors and 10 rows
            // give 10 bands of one row.
            rows.multiThread(std::min(cpus, count));
        } catch (const OFX::Exception::Suite& e) {
            // A refusal costs speed but not the result, as the calling thread copies the full
            // window. Just the Suite exception is handled here; others leave render and fail the
            // action.
            OFX::Log::warning("probe: host refused to multi-thread (%s)", e.what());
            rows.copy(args.renderWindow.y1, args.renderWindow.y2);
        }
    }

    // The clip and time are written only when the answer is true. With "dbl" at 1 and a time of 4
    // the answer is Source at 4.5.
    bool isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& clip, double& time) override {
        double d = 0;
        dbl_->getValueAtTime(args.time, d);
        if (d != 1) return false;
        clip = source_;
        time = args.time + 0.5;
        return true;
    }

    // One zero or negative side is enough to leave the region to the host's default; (30, 20)
    // gives the rectangle (0, 0, 30, 20).
    bool getRegionOfDefinition(const OFX::RegionOfDefinitionArguments& args, OfxRectD& rod) override {
        int w = 0, h = 0;
        i2_->getValueAtTime(args.time, w, h);
        if (w <= 0 || h <= 0) return false;
        rod = OfxRectD{0, 0, double(w), double(h)};
        return true;
    }

    // The first value of "d2" is the margin on all four sides; the second is read but not used.
    // With x = 2 the region (1, 2, 11, 12) becomes (-1, 0, 13, 14). Returning without setting a
    // region leads to the default reply.
    void getRegionsOfInterest(const OFX::RegionsOfInterestArguments& args, OFX::RegionOfInterestSetter& rois) override {
        double x = 0, y = 0;
        d2_->getValueAtTime(args.time, x, y);
        if (x <= 0) return;
        const OfxRectD& r = args.regionOfInterest;
        rois.setRegionOfInterest(*source_, OfxRectD{r.x1 - x, r.y1 - x, r.x2 + x, r.y2 + x});
    }

    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& name) override {
        // Noted before any branch runs, so the journal shows the change even when the branch
        // throws.
        note("changed " + name + " reason " + std::to_string(int(args.reason)));
        if (name == "btn") {
            OfxStatus status = sendMessage(OFX::MessageTypeEnum::Error, "", "100% sure: %s %d");
            note("message " + OFX::statusName(status));
        } else if (name == "bool") {
            // Leaves the method uncaught. The layer logs the text under the action's name and
            // answers the host with kOfxStatFailed.
            throw std::runtime_error("probe: thrown on purpose");
        } else if (name == "int") {
            // The exception raised by the refused property is not handled here, so the action
            // fails, unlike in the "choice" branch, which catches the same exception and lets the
            // action succeed.
            getPropertySet().setInt("ProbeNoSuchProperty", 1);
        } else if (name == "choice") {
            try {
                getPropertySet().setInt("ProbeNoSuchProperty", 1);
            } catch (const OFX::Exception::Property& e) {
                note("property " + OFX::statusName(e.status()) + " " + e.name());
            }
        } else if (name == "d2") {
            beginEditBlock("Probe Edit");
            // The host reports this set back as a further changedParam call for "dbl" with the
            // plug-in's reason. No branch handles "dbl", so the recursion ends there.
            dbl_->setValue(0.75);
            endEditBlock();
        } else if (name == "str") {
            std::string text;
            str_->getValue(text);
            note("str=" + text);
        }
    }

private:
    // These pointers come from the fetch calls in the constructor and are not deleted here.
    OFX::Clip* source_ = nullptr;
    OFX::Clip* output_ = nullptr;
    OFX::DoubleParam* dbl_ = nullptr;
    OFX::Double2DParam* d2_ = nullptr;
    OFX::IntParam* int_ = nullptr;
    OFX::Int2DParam* i2_ = nullptr;
    OFX::BooleanParam* bool_ = nullptr;
    OFX::ChoiceParam* choice_ = nullptr;
    OFX::StringParam* str_ = nullptr;
    OFX::PushButtonParam* btn_ = nullptr;
    OFX::GroupParam* grp_ = nullptr;
};

class ProbeFactory : public OFX::PluginFactoryHelper<ProbeFactory> {
public:
    // The first two version numbers are repeated in setVersion below, and the test checks both
    // places, so they have to change together.
    ProbeFactory() : PluginFactoryHelper<ProbeFactory>("com.quarvelin.test.SupportProbe", 2, 3) {}

    void load() override { note("load"); }
    void unload() override { note("unload"); }

    void describe(OFX::ImageEffectDescriptor& desc) override {
        desc.setLabel("Support Probe");
        desc.setPluginGrouping("Tests");
        desc.setPluginDescription("Probes the support layer: 100% of it.");
        desc.setVersion({2, 3, 1}, "2.3.1");
        desc.addSupportedContext(OFX::ContextEnum::Filter);
        desc.addSupportedContext(OFX::ContextEnum::General);
        desc.addSupportedBitDepth(OFX::BitDepthEnum::UByte);
        desc.addSupportedBitDepth(OFX::BitDepthEnum::UShort);
        desc.addSupportedBitDepth(OFX::BitDepthEnum::Float);
        desc.setSupportsTiles(false);
        desc.setSupportsMultiResolution(true);
        desc.setTemporalClipAccess(false);
        desc.setFieldRenderTwiceAlways(false);
        desc.setSupportsMultipleClipPARs(false);
        // Fits what render does: it keeps its working state in locals and shares just the journal,
        // which has a lock.
        desc.setRenderThreadSafety(OFX::RenderSafetyEnum::FullySafe);
        // Mixes a string, a number and a literal per cent sign, so the captured line, which ends
        // in "100% care", shows that the layer formats its arguments.
        OFX::Log::warning("probe: described %s with %d%% care", "Support Probe", 100);
    }

    // Defines the same clips and parameters whatever the context, which the test relies on when it
    // compares the filter and general dumps. The order of the definitions also counts, because the
    // test compares the name lists in order.
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override {
        note("describe in context " + std::string(OFX::contextString(context)));
        OFX::ClipDescriptor* source = desc.defineClip("Source");
        source->addSupportedComponent(OFX::PixelComponentEnum::RGBA);
        source->addSupportedComponent(OFX::PixelComponentEnum::RGB);
        source->setTemporalClipAccess(false);
        source->setSupportsTiles(false);
        source->setIsMask(false);
        OFX::ClipDescriptor* output = desc.defineClip("Output");
        output->addSupportedComponent(OFX::PixelComponentEnum::RGBA);
        output->addSupportedComponent(OFX::PixelComponentEnum::RGB);
        output->setSupportsTiles(false);

        OFX::PageParamDescriptor* page = desc.definePageParam("Controls");
        OFX::GroupParamDescriptor* grp = desc.defineGroupParam("grp");
        grp->setLabel("Group");
        grp->setOpen(false);
        // The page keeps its children in the order they are added, and the test expects that order
        // to match the definitions.
        page->addChild(*grp);

        OFX::DoubleParamDescriptor* dbl = desc.defineDoubleParam("dbl");
        dbl->setLabel("Double");
        dbl->setHint("A double.");
        dbl->setParent(*grp);
        dbl->setAnimates(false);
        dbl->setDefault(0.5);
        // The hard range reaches beyond the display range so that the test can set -1, the value
        // that makes render throw.
        dbl->setRange(-1, 2);
        dbl->setDisplayRange(0, 1);
        dbl->setDigits(4);
        dbl->setIncrement(0.01);
        page->addChild(*dbl);

        OFX::Double2DParamDescriptor* d2 = desc.defineDouble2DParam("d2");
        d2->setLabel("Double 2D");
        d2->setDefault(0, 0.25);
        // Both minimums come first, then both maximums: the host ends up with (-2, -3) and (2, 3).
        d2->setRange(-2, -3, 2, 3);
        d2->setDisplayRange(-1, -1, 1, 1);
        d2->setDigits(6);
        d2->setIncrement(0.001);
        page->addChild(*d2);

        OFX::IntParamDescriptor* in = desc.defineIntParam("int");
        in->setLabel("Integer");
        in->setAnimates(false);
        in->setDefault(1);
        in->setRange(1, 9999);
        in->setDisplayRange(1, 10);
        page->addChild(*in);

        OFX::Int2DParamDescriptor* i2 = desc.defineInt2DParam("i2");
        i2->setLabel("Integer 2D");
        // With both sides at 0, a fresh instance leaves its region of definition to the host.
        i2->setDefault(0, 0);
        i2->setRange(0, 0, 65536, 65536);
        i2->setDisplayRange(0, 0, 65536, 65536);
        page->addChild(*i2);

        OFX::BooleanParamDescriptor* bo = desc.defineBooleanParam("bool");
        bo->setLabel("Boolean");
        bo->setDefault(true);
        page->addChild(*bo);

        OFX::ChoiceParamDescriptor* choice = desc.defineChoiceParam("choice");
        choice->setLabel("Choice");
        choice->appendOption("First");
        choice->appendOption("Second", "");
        choice->appendOption("Third");
        // The default is an index counted from zero, so 1 selects "Second".
        choice->setDefault(1);
        page->addChild(*choice);

        OFX::StringParamDescriptor* str = desc.defineStringParam("str");
        str->setLabel("String");
        str->setAnimates(false);
        // The per cent sign checks that text values are passed on as they are and not treated as a
        // format.
        str->setDefault("50% off");
        str->setStringType(OFX::StringTypeEnum::FilePath);
        page->addChild(*str);

        OFX::PushButtonParamDescriptor* btn = desc.definePushButtonParam("btn");
        btn->setLabel("Button");
        page->addChild(*btn);

        // A second definition of a name is refused by the host and surfaces as a Suite exception.
        try {
            desc.defineIntParam("int");
            // Reached only if the host lets the duplicate through. The test looks for the refusal
            // line instead, so acceptance would show up as a failure there.
            note("define twice: accepted");
        } catch (const OFX::Exception::Suite& e) {
            note("define twice: " + OFX::statusName(e.status()));
        }
    }

    // Hands the new effect to the caller and keeps no pointer to it. The context argument is
    // unused because the effect asks for its own context.
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override {
        return new ProbeEffect(handle);
    }
};

}  // namespace

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& factories) {
    // Static because the array receives a bare pointer, which has to stay valid after this
    // function returns.
    static ProbeFactory factory;
    factories.push_back(&factory);
}

// The test's window into the module.
extern "C" __attribute__((visibility("default"))) const char* ofxsProbeJournal() {
    // The buffer is static so the returned pointer outlives the call. The next call of this
    // function overwrites it, so a caller that wants to keep the text must copy it.
    static std::string text;
    std::lock_guard lock(gMutex);
    text = joined(gJournal);
    return text.c_str();
}

extern "C" __attribute__((visibility("default"))) const char* ofxsProbeLog() {
    // Has a buffer of its own, so reading the log leaves a journal pointer fetched earlier intact.
    static std::string text;
    std::lock_guard lock(gMutex);
    text = joined(gLog);
    return text.c_str();
}

// Empties both records together. Text already handed out stays in the static buffers until the
// next read.
extern "C" __attribute__((visibility("default"))) void ofxsProbeClear() {
    std::lock_guard lock(gMutex);
    gJournal.clear();
    gLog.clear();
}

// Asks the module's own copy of the log, not the one linked into the test program.
extern "C" __attribute__((visibility("default"))) int ofxsProbeLogOpen() { return OFX::Log::isOpen() ? 1 : 0; }
