// The adapter against a small recording host that keeps only what the plug-in wrote: exactly
// which properties each row sets, the group warnings, and which rows a group's visibility
// reaches; then the factory's own description, clips and table, where the real host's
// defaults would hide a property the plug-in failed to set (or set when it should not).

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "ofxImageEffect.h"
#include "ofxParam.h"
#include "ofxProperty.h"
#include "openfx/support/ofxsImageEffect.h"
#include "openfx/support/ofxsLog.h"
#include "openfx/support/ofxsSuites.h"
#include "plugin/ofxadapter.h"

namespace {

// --- the recording host ---

struct FakeProp {
    // Picks the vector that readers use. A write with another type does not empty the old vector,
    // and WrittenMap prints all three, so a property written as two types shows the values of
    // both.
    char type = 0;  // 'i', 'd' or 's'
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<std::string> strings;
};

// The map keeps names sorted, which makes the printed form independent of the order in which the
// plug-in writes.
struct FakeSet {
    std::map<std::string, FakeProp> props;
};

// Groups and pages are parameters too, told apart only by the type string given when they are
// defined.
struct FakeParam {
    std::string type, name;
    FakeSet set;
};

// Stands for both the descriptor and the instance of an effect. Parameters and clips sit behind
// unique_ptr because their addresses are handed out as handles and must stay valid while the
// vectors grow.
struct FakeEffect {
    FakeSet set;
    std::vector<std::unique_ptr<FakeParam>> params;
    std::vector<std::pair<std::string, std::unique_ptr<FakeSet>>> clips;  // in definition order
    // Gives null for an unknown name; ParamDefine relies on that to refuse duplicates.
    FakeParam* Find(const std::string& name) {
        for (auto& p : params)
            if (p->name == name) return p.get();
        return nullptr;
    }
};

// A handle is simply the object's address cast to the opaque type, so it is valid only as long as
// the object lives, and a handle of the wrong kind would be misread without an error.
FakeSet* SetOf(OfxPropertySetHandle h) { return reinterpret_cast<FakeSet*>(h); }
OfxPropertySetHandle HandleOf(FakeSet* s) { return reinterpret_cast<OfxPropertySetHandle>(s); }
FakeEffect* EffectOf(OfxParamSetHandle h) { return reinterpret_cast<FakeEffect*>(h); }
FakeEffect* EffectOf(OfxImageEffectHandle h) { return reinterpret_cast<FakeEffect*>(h); }

// The values of a property as type T, grown to hold index; a write changes its type.
template <class T>
std::vector<T>& Slot(FakeProp& p, int index) {
    std::vector<T>* values;
    if constexpr (std::is_same_v<T, int>) {
        p.type = 'i';
        values = &p.ints;
    } else if constexpr (std::is_same_v<T, double>) {
        p.type = 'd';
        values = &p.doubles;
    } else {
        p.type = 's';
        values = &p.strings;
    }
    // Places before the index are filled with 0 or an empty string: writing index 1 first gives
    // two values, so a skipped index shows up in the printed result.
    if (int(values->size()) <= index) values->resize(size_t(index) + 1);
    return *values;
}

template <class T, class V>
OfxStatus Set(OfxPropertySetHandle h, const char* name, int index, V value) {
    // A null handle gets the same status as a negative index. A name not seen before is created by
    // the map lookup below, so writing never fails for an unknown property.
    if (!h || index < 0) return kOfxStatErrBadIndex;
    Slot<T>(SetOf(h)->props[name], index)[size_t(index)] = T(value);
    return kOfxStatOK;
}

template <class T, class V>
OfxStatus SetN(OfxPropertySetHandle h, const char* name, int count, const V* values) {
    if (!h || count < 0) return kOfxStatErrBadIndex;
    FakeProp& p = SetOf(h)->props[name];
    // Asking for slot 0 sets the type and makes the vector, and clearing it drops older values:
    // writing two values over three leaves two. A count of 0 leaves the property present but
    // empty.
    Slot<T>(p, 0).clear();
    for (int i = 0; i < count; ++i) Slot<T>(p, i)[size_t(i)] = T(values[i]);
    return kOfxStatOK;
}

// The caller gets a pointer into the stored string, good only until that property is written
// again. A missing property and one of another type both count as unknown; a bad index on a string
// property has its own status.
OfxStatus GetString(OfxPropertySetHandle h, const char* name, int index, char** value) {
    auto it = SetOf(h)->props.find(name);
    if (it == SetOf(h)->props.end() || it->second.type != 's') return kOfxStatErrUnknown;
    if (index < 0 || size_t(index) >= it->second.strings.size()) return kOfxStatErrBadIndex;
    *value = it->second.strings[size_t(index)].data();
    return kOfxStatOK;
}

// A missing property has dimension 0 with an OK status, not an error, so a caller that appends at
// the current count starts at index 0.
OfxStatus GetDimension(OfxPropertySetHandle h, const char* name, int* count) {
    auto it = SetOf(h)->props.find(name);
    const FakeProp* p = it == SetOf(h)->props.end() ? nullptr : &it->second;
    *count = !p               ? 0
             : p->type == 'i' ? int(p->ints.size())
             : p->type == 'd' ? int(p->doubles.size())
                              : int(p->strings.size());
    return kOfxStatOK;
}

OfxStatus ParamDefine(OfxParamSetHandle set, const char* type, const char* name, OfxPropertySetHandle* props) {
    FakeEffect* e = EffectOf(set);
    // All kinds share one list of names, so a row named like the page or like a group is refused
    // as well.
    if (e->Find(name)) return kOfxStatErrExists;
    auto p = std::make_unique<FakeParam>();
    p->type = type;
    p->name = name;
    // The host's own entry; Written leaves it out.
    p->set.props[kOfxParamPropType] = FakeProp{'s', {}, {}, {type}};
    *props = HandleOf(&p->set);
    // Moving the unique_ptr leaves the parameter itself in place, so the property handle given out
    // above stays good.
    e->params.push_back(std::move(p));
    return kOfxStatOK;
}

// The parameter handle is the address of the FakeParam, which ParamGetPropertySet casts back.
OfxStatus ParamGetHandle(OfxParamSetHandle set, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props) {
    FakeParam* p = EffectOf(set)->Find(name);
    if (!p) return kOfxStatErrUnknown;
    *param = reinterpret_cast<OfxParamHandle>(p);
    // The caller may pass null when it does not want the properties.
    if (props) *props = HandleOf(&p->set);
    return kOfxStatOK;
}

OfxStatus ParamGetPropertySet(OfxParamHandle param, OfxPropertySetHandle* props) {
    *props = HandleOf(&reinterpret_cast<FakeParam*>(param)->set);
    return kOfxStatOK;
}

OfxStatus GetPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* props) {
    *props = HandleOf(&EffectOf(h)->set);
    return kOfxStatOK;
}

// The parameter set is the effect itself under another handle type, which is why EffectOf has an
// overload for each.
OfxStatus GetParamSet(OfxImageEffectHandle h, OfxParamSetHandle* set) {
    *set = reinterpret_cast<OfxParamSetHandle>(EffectOf(h));
    return kOfxStatOK;
}

OfxPropertySuiteV1 MakePropertySuite() {
    // Entries not filled in stay null, so a plug-in call through one of them would crash the test;
    // a new kind of property access needs its function added here.
    OfxPropertySuiteV1 s{};
    s.propSetString = [](OfxPropertySetHandle h, const char* n, int i, const char* v) {
        // Storing a std::string copies the text, so the plug-in's buffer need not outlive the
        // call.
        return Set<std::string>(h, n, i, v);
    };
    s.propSetDouble = [](OfxPropertySetHandle h, const char* n, int i, double v) { return Set<double>(h, n, i, v); };
    s.propSetInt = [](OfxPropertySetHandle h, const char* n, int i, int v) { return Set<int>(h, n, i, v); };
    s.propSetDoubleN = [](OfxPropertySetHandle h, const char* n, int c, const double* v) {
        return SetN<double>(h, n, c, v);
    };
    s.propSetIntN = [](OfxPropertySetHandle h, const char* n, int c, const int* v) { return SetN<int>(h, n, c, v); };
    s.propGetString = GetString;
    s.propGetDimension = GetDimension;
    return s;
}

OfxParameterSuiteV1 MakeParameterSuite() {
    // Parameter values cannot be read or set on this host, only definitions and properties; tests
    // that need values use the full test host.
    OfxParameterSuiteV1 s{};
    s.paramDefine = ParamDefine;
    s.paramGetHandle = ParamGetHandle;
    s.paramGetPropertySet = ParamGetPropertySet;
    return s;
}

OfxStatus ClipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* props) {
    FakeEffect* e = EffectOf(h);
    // Clips have their own list of names, apart from the parameters, and keep the order in which
    // they were defined.
    for (const auto& [clip, set] : e->clips)
        if (clip == name) return kOfxStatErrExists;
    e->clips.emplace_back(name, std::make_unique<FakeSet>());
    *props = HandleOf(e->clips.back().second.get());
    return kOfxStatOK;
}

OfxImageEffectSuiteV1 MakeImageEffectSuite() {
    OfxImageEffectSuiteV1 s{};
    s.getPropertySet = GetPropertySet;
    s.getParamSet = GetParamSet;
    s.clipDefine = ClipDefine;
    return s;
}

// FetchSuite gives out the addresses of these tables, so they have to last for the whole run and
// not just for one test.
const OfxPropertySuiteV1 gProperty = MakePropertySuite();
const OfxParameterSuiteV1 gParameter = MakeParameterSuite();
const OfxImageEffectSuiteV1 gImageEffect = MakeImageEffectSuite();

const void* FetchSuite(OfxPropertySetHandle, const char* name, int version) {
    // Version 1 of the three suites is all this host offers; any other name or version gets null.
    if (version != 1) return nullptr;
    if (std::strcmp(name, kOfxPropertySuite) == 0) return &gProperty;
    if (std::strcmp(name, kOfxParameterSuite) == 0) return &gParameter;
    if (std::strcmp(name, kOfxImageEffectSuite) == 0) return &gImageEffect;
    return nullptr;
}

std::string Number(double v) {
    char buffer[64];
    // Without a format, to_chars writes the shortest text that reads back as the same number: 0.25
    // gives "0.25" and 2.0 gives "2". Expected strings therefore look the same for the int 2 and
    // the double 2.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, end);
}

// What the plug-in wrote into one property set: the values of each property, by name.
std::map<std::string, std::string> WrittenMap(const FakeSet& set) {
    std::map<std::string, std::string> out;
    for (const auto& [name, p] : set.props) {
        // ParamDefine stored this one, not the plug-in.
        if (name == kOfxParamPropType) continue;
        std::string values;
        // A comma goes in once something has been joined. Strings arrive in quotes, so even an
        // empty one adds '' and the test for the first value holds.
        auto join = [&values](const std::string& v) { values += (values.empty() ? "" : ",") + v; };
        for (int v : p.ints) join(std::to_string(v));
        for (double v : p.doubles) join(Number(v));
        for (const std::string& v : p.strings) join("'" + v + "'");
        // A property with no values is kept with empty text, so that it still differs from one
        // never written.
        out[name] = values;
    }
    return out;
}

// The same as one line, "name=values" per property.
std::string Written(const FakeSet& set) {
    std::string out;
    // Properties come out in name order, so the expected strings below must list them sorted.
    for (const auto& [name, values] : WrittenMap(set)) out += (out.empty() ? "" : " ") + name + "=" + values;
    return out;
}

// The effect, the host and the warnings are new for each test, but the support library keeps its
// host and suites globally, so SetUp has to point them at this fixture again.
class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.host = HandleOf(&hostProps);
        // The host must be complete before setHost, because fetchSuites asks it for the suites
        // through this function.
        host.fetchSuite = FetchSuite;
        OFX::detail::setHost(&host);
        OFX::detail::fetchSuites();
        // The context is the host's part of the effect's properties, so it is stored directly and
        // not through the suite. A test that compares the effect's own set has to clear it first.
        effect.set.props[kOfxImageEffectPropContext] = FakeProp{'s', {}, {}, {kOfxImageEffectContextFilter}};
        OFX::Log::setCaptureHook([this](const std::string& line) { warnings.push_back(line); });
    }
    // The hook holds a pointer to this fixture; left in place, a later warning would be written
    // into a destroyed object.
    void TearDown() override { OFX::Log::setCaptureHook({}); }

    OfxImageEffectHandle Handle() { return reinterpret_cast<OfxImageEffectHandle>(&effect); }

    // Describes the table on a fresh page "P" of the fake effect.
    void Describe(const std::vector<ParamSpec>& table) {
        OFX::ImageEffectDescriptor desc(Handle());
        // The page is defined ahead of the rows and under a fixed name, so describing twice on one
        // effect would meet a duplicate "P".
        OFX::PageParamDescriptor* page = desc.definePageParam("P");
        OfxAdapter::DescribeParams(desc, *page, table);
    }

    std::string WrittenOf(const std::string& name) {
        FakeParam* p = effect.Find(name);
        // A defined parameter with no properties gives an empty string, so absence needs a text of
        // its own.
        return p ? Written(p->set) : "(not defined)";
    }

    // Lists only parameters whose secret property was written. A missing name means it was never
    // touched, which differs from 0, meaning it was shown explicitly.
    std::map<std::string, int> Secrets() {
        std::map<std::string, int> out;
        for (auto& p : effect.params)
            if (auto it = p->set.props.find(kOfxParamPropSecret); it != p->set.props.end())
                out[p->name] = it->second.ints.at(0);
        return out;
    }

    FakeSet hostProps;
    OfxHost host{};
    FakeEffect effect;
    std::vector<std::string> warnings;
};

TEST_F(AdapterTest, EachKindSetsExactlyItsProperties) {
    const std::vector<ParamSpec> table = {
        MakeGroupSpec("outer", "Outer").WithHint("Group hint"),
        MakeDoubleSpec("d", "D", 0.5, 0, 2).InGroup("outer"),
        MakeDoubleSpec("flat", "Flat", 1, 1, 1).WithDigits(3).WithIncrement(0.25).NotAnimated(),
        MakeDouble2DSpec("d2", "D2", 0.5, -0.5, -2, 2).WithDisplayRange(-1, 1).WithDigits(6),
        MakeIntSpec("i", "I").WithDisplayRange(-1.7, 5.9),
        MakeInt2DSpec("i2", "I2").NotAnimated(),
        MakeBooleanSpec("bOff", "B off", false).NotAnimated(),
        [] {
            // The maker takes a bool, which cannot hold NaN, so the default is replaced
            // afterwards. NaN is unequal to zero and must be written as 1.
            ParamSpec nan = MakeBooleanSpec("bNan", "B nan", false);
            nan.defaultValue = std::nan("");
            return nan;
        }(),
        MakeChoiceSpec("c", "C", {{"zeroKey", "Zero"}, {"oneKey", "One"}}, 1).WithHint("Pick one"),
        MakeStringSpec("s", "S", "text").NotAnimated(),
        MakePushButtonSpec("p", "P").NotAnimated(),
    };
    Describe(table);
    struct Case {
        const char* name;
        const char* written;
    };
    // Some rows show a derived value. "d" has no display range, so it repeats the hard range 0 to
    // 2; "flat" has equal limits and gets no display range at all. For "i", -1.7 and 5.9 are cut
    // toward zero to -1 and 5. "p" asks not to be animated, yet a push button writes no such
    // property.
    const Case cases[] = {
        {"outer", "OfxParamPropGroupOpen=1 OfxParamPropHint='Group hint' OfxPropLabel='Outer'"},
        {"d",
         "OfxParamPropDefault=0.5 OfxParamPropDisplayMax=2 OfxParamPropDisplayMin=0 OfxParamPropMax=2 "
         "OfxParamPropMin=0 OfxParamPropParent='outer' OfxPropLabel='D'"},
        {"flat",
         "OfxParamPropAnimates=0 OfxParamPropDefault=1 OfxParamPropDigits=3 OfxParamPropIncrement=0.25 "
         "OfxParamPropMax=1 OfxParamPropMin=1 OfxPropLabel='Flat'"},
        {"d2",
         "OfxParamPropDefault=0.5,-0.5 OfxParamPropDigits=6 OfxParamPropDisplayMax=1,1 OfxParamPropDisplayMin=-1,-1 "
         "OfxParamPropMax=2,2 OfxParamPropMin=-2,-2 OfxPropLabel='D2'"},
        {"i",
         "OfxParamPropDefault=1 OfxParamPropDisplayMax=5 OfxParamPropDisplayMin=-1 OfxParamPropMax=9999 "
         "OfxParamPropMin=1 OfxPropLabel='I'"},
        {"i2",
         "OfxParamPropAnimates=0 OfxParamPropDefault=0,0 OfxParamPropDisplayMax=65536,65536 "
         "OfxParamPropDisplayMin=0,0 OfxParamPropMax=65536,65536 OfxParamPropMin=0,0 OfxPropLabel='I2'"},
        {"bOff", "OfxParamPropAnimates=0 OfxParamPropDefault=0 OfxPropLabel='B off'"},
        {"bNan", "OfxParamPropDefault=1 OfxPropLabel='B nan'"},
        {"c",
         "OfxParamPropChoiceOption='Zero','One' OfxParamPropDefault=1 OfxParamPropHint='Pick one' "
         "OfxPropLabel='C'"},
        {"s",
         "OfxParamPropAnimates=0 OfxParamPropDefault='text' OfxParamPropStringMode='OfxParamStringIsSingleLine' "
         "OfxPropLabel='S'"},
        {"p", "OfxPropLabel='P'"},
        {"P", "OfxParamPropPageChild='outer','d','flat','d2','i','i2','bOff','bNan','c','s','p'"},
    };
    // Whole strings are compared, so a property too many fails just like a missing one.
    for (const Case& c : cases) EXPECT_EQ(WrittenOf(c.name), c.written) << c.name;
    EXPECT_TRUE(warnings.empty());
}

TEST_F(AdapterTest, GroupsMustComeBeforeTheirRows) {
    ParamSpec unknownKind = MakeDoubleSpec("odd", "Odd", 0, 0, 1);
    // No row kind has this number; the adapter must skip the row without a warning and leave it
    // off the page.
    unknownKind.kind = 9;
    const std::vector<ParamSpec> table = {
        MakePushButtonSpec("early", "Early").InGroup("later"),
        MakeGroupSpec("later", "Later"),
        MakeGroupSpec("self", "Self").InGroup("self"),
        unknownKind,
        MakeDoubleSpec("inside", "Inside", 0, 0, 1).InGroup("later"),
    };
    // Groups are known only once their own row has been handled. "early" comes before "later", and
    // "self" is not yet known while it is being defined, so both warn; "inside" finds its group.
    Describe(table);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "WARNING : OfxAdapter: parameter 'early' names unknown group 'later'",
                            "WARNING : OfxAdapter: parameter 'self' names unknown group 'self'",
                        }));
    // A row with an unknown group is still defined and put on the page; it only lacks a parent.
    EXPECT_EQ(WrittenOf("early"), "OfxPropLabel='Early'");
    EXPECT_EQ(WrittenOf("self"), "OfxParamPropGroupOpen=1 OfxPropLabel='Self'");
    EXPECT_EQ(WrittenOf("odd"), "(not defined)");
    EXPECT_EQ(WrittenOf("P"), "OfxParamPropPageChild='early','later','self','inside'");
    // Only the parent matters here, so the row's other properties are not compared.
    EXPECT_NE(WrittenOf("inside").find("OfxParamPropParent='later'"), std::string::npos);
}

TEST_F(AdapterTest, GroupVisibilityReachesGroupsNestedAfterTheirParent) {
    // "before" names "outer" but its row comes first; "inner" comes after "outer".
    const std::vector<ParamSpec> table = {
        MakeGroupSpec("before", "Before").InGroup("outer"),
        MakeDoubleSpec("beforeRow", "Before row", 0, 0, 1).InGroup("before"),
        MakeGroupSpec("outer", "Outer"),
        MakeDoubleSpec("outerRow", "Outer row", 0, 0, 1).InGroup("outer"),
        MakeGroupSpec("inner", "Inner").InGroup("outer"),
        MakeIntSpec("innerRow", "Inner row").InGroup("inner"),
        MakeGroupSpec("other", "Other"),
        MakeDoubleSpec("otherRow", "Other row", 0, 0, 1).InGroup("other"),
        MakeDoubleSpec("top", "Top", 0, 0, 1),
    };
    Describe(table);
    // Describing has already warned that "before" names a group not yet known; that is dropped so
    // that only SetGroupSecret's warnings are counted.
    warnings.clear();
    // The instance uses the same fake effect, so it finds the parameters that Describe defined.
    OFX::ImageEffect instance(Handle());

    // Rows are followed in table order. "before" names "outer" and is hidden, but its own row
    // "beforeRow" is not reached, because "before" stands ahead of "outer". "inner" comes after
    // its parent, so "innerRow" is hidden through it.
    OfxAdapter::SetGroupSecret(instance, table, "outer", true);
    const std::map<std::string, int> hidden = {
        {"before", 1}, {"outer", 1}, {"outerRow", 1}, {"inner", 1}, {"innerRow", 1}};
    // Equal maps also prove that "beforeRow", "other", "otherRow" and "top" had no secret property
    // written, not even 0.
    EXPECT_EQ(Secrets(), hidden);
    OfxAdapter::SetGroupSecret(instance, table, "outer", false);
    const std::map<std::string, int> shown = {
        {"before", 0}, {"outer", 0}, {"outerRow", 0}, {"inner", 0}, {"innerRow", 0}};
    EXPECT_EQ(Secrets(), shown);
    EXPECT_TRUE(warnings.empty());

    // A name that is no group row, and an empty table, change nothing.
    OfxAdapter::SetGroupSecret(instance, table, "top", true);
    OfxAdapter::SetGroupSecret(instance, {}, "outer", true);
    EXPECT_EQ(Secrets(), shown);
    // "top" is in the table but is not a group, so it gets the same warning as a name that the
    // table lacks.
    EXPECT_EQ(warnings, (std::vector<std::string>{"WARNING : OfxAdapter: no such group 'top'",
                                                  "WARNING : OfxAdapter: no such group 'outer'"}));
}

TEST_F(AdapterTest, FetchTakesTheRowsKindAndName) {
    const std::vector<ParamSpec> table = {MakeDoubleSpec("d", "D", 0, 0, 1), MakeIntSpec("n", "N")};
    Describe(table);
    OFX::ImageEffect instance(Handle());
    OFX::Param* d = OfxAdapter::FetchParam(instance, table[0]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getName(), "d");
    // The returned base pointer must really be the class that matches the row's kind, since
    // callers may cast it.
    EXPECT_NE(dynamic_cast<OFX::DoubleParam*>(d), nullptr);
    ParamSpec wrongKind = table[1];
    wrongKind.kind = ParamKind::Double;
    // The host knows "n" as an integer, so asking for it as a double must give null and not a
    // wrongly typed parameter. An unknown kind and an undefined name end the same way, without an
    // exception.
    EXPECT_EQ(OfxAdapter::FetchParam(instance, wrongKind), nullptr);
    ParamSpec unknownKind = table[0];
    unknownKind.kind = -1;
    EXPECT_EQ(OfxAdapter::FetchParam(instance, unknownKind), nullptr);
    EXPECT_EQ(OfxAdapter::FetchParam(instance, MakeDoubleSpec("absent", "Absent", 0, 0, 1)), nullptr);
}

}  // namespace

TEST_F(AdapterTest, TheFactoryWritesExactlyItsDescriptionClipsAndRows) {
    OFX::PluginFactoryArray factories;
    // Asks the plug-in for its real factories, so from here on its own description and table are
    // tested, not a table made by the test.
    OFX::Plugin::getPluginIDs(factories);
    ASSERT_EQ(factories.size(), 1u);
    // Removes the context that SetUp stored, so that everything left in the effect's set was
    // written by the factory.
    effect.set.props.clear();
    {
        OFX::ImageEffectDescriptor desc(Handle());
        factories[0]->describe(desc);
        // The first step fills the effect's own properties; this one defines the clips and
        // parameters, which are compared separately below.
        factories[0]->describeInContext(desc, OFX::ContextEnum::Filter);
    }
    using Props = std::map<std::string, std::string>;
    // Only the label, no short or long label; every flag written, none left to the host.
    const Props description = {
        {kOfxPropLabel, "'Quarvelin Lens Distortion'"},
        {kOfxImageEffectPluginPropGrouping, "'Quarvelin'"},
        {kOfxPropPluginDescription,
         "'Quarvelin Lens Distortion 2026.12.6805\n\nRemoves or re-applies the lens distortion measured by "
         "Quarvelin.\n\nPoint the scene control at the .qvs the shot was solved in to fill in the lens model and "
         "its coefficients, or set them by hand, then choose whether to remove distortion from the footage or "
         "apply it to a render.'"},
        {kOfxPropVersion, "1"},
        {kOfxPropVersionLabel, "'2026.12.6805'"},
        {kOfxImageEffectPropSupportedContexts, "'OfxImageEffectContextFilter','OfxImageEffectContextGeneral'"},
        {kOfxImageEffectPropSupportedPixelDepths, "'OfxBitDepthByte','OfxBitDepthShort','OfxBitDepthFloat'"},
        {kOfxImageEffectPropSupportsTiles, "0"},
        {kOfxImageEffectPropSupportsMultiResolution, "1"},
        {kOfxImageEffectPropTemporalClipAccess, "0"},
        {kOfxImageEffectPluginPropFieldRenderTwiceAlways, "0"},
        {kOfxImageEffectPropSupportsMultipleClipPARs, "0"},
        {kOfxImageEffectPluginRenderThreadSafety, "'OfxImageEffectRenderFullySafe'"},
    };
    // Comparing whole maps catches a flag that is missing, changed or added; a new property in the
    // description needs an entry above.
    EXPECT_EQ(WrittenMap(effect.set), description);

    // The output clip gets no temporal access and no mask flag of its own.
    const std::string components = "'OfxImageComponentRGBA','OfxImageComponentRGB'";
    const std::vector<std::pair<std::string, Props>> clips = {
        {"Source",
         {{kOfxImageEffectPropSupportedComponents, components},
          {kOfxImageEffectPropTemporalClipAccess, "0"},
          {kOfxImageEffectPropSupportsTiles, "0"},
          {kOfxImageClipPropIsMask, "0"}}},
        {"Output", {{kOfxImageEffectPropSupportedComponents, components}, {kOfxImageEffectPropSupportsTiles, "0"}}},
    };
    // The loop indexes both lists by the expected size, so a different count has to stop the test
    // here.
    ASSERT_EQ(effect.clips.size(), clips.size());
    for (size_t i = 0; i < clips.size(); ++i) {
        EXPECT_EQ(effect.clips[i].first, clips[i].first);
        EXPECT_EQ(WrittenMap(*effect.clips[i].second), clips[i].second) << clips[i].first;
    }

    // The page first, holding every other parameter in definition order.
    ASSERT_FALSE(effect.params.empty());
    EXPECT_EQ(effect.params.front()->name, "Controls");
    std::string children;
    // Starts at 1 to leave out the page itself and builds the same text that WrittenMap prints for
    // strings, such as 'a','b', so the two can be compared directly.
    for (size_t i = 1; i < effect.params.size(); ++i)
        children += (children.empty() ? "'" : ",'") + effect.params[i]->name + "'";
    // The child list must also be the page's only property, so a label on the page would fail
    // here.
    EXPECT_EQ(WrittenMap(effect.params.front()->set), (Props{{kOfxParamPropPageChild, children}}));
    // One page and 75 further parameters, groups included; adding or removing a row changes this
    // number.
    EXPECT_EQ(effect.params.size(), 1u + 75);

    // Constant parameters say so, whatever the host's default; animated ones leave it to the
    // host; nothing else (type, persistence, enabled, secret, layout) is written.
    const std::set<std::string> constant = {
        "sceneFile",       "shot",       "lensModel",   "workflow",          "filter",      "distortedSize",
        "undistortedSize", "paddedSize", "pixelAspect", "anamorphicSqueeze", "a6mRotation", "a6Rotation",
    };
    const std::set<std::string> allowed = {
        kOfxPropLabel,
        kOfxParamPropHint,
        kOfxParamPropParent,
        kOfxParamPropAnimates,
        kOfxParamPropGroupOpen,
        kOfxParamPropDefault,
        kOfxParamPropMin,
        kOfxParamPropMax,
        kOfxParamPropDisplayMin,
        kOfxParamPropDisplayMax,
        kOfxParamPropDigits,
        kOfxParamPropIncrement,
        kOfxParamPropChoiceOption,
        kOfxParamPropStringMode,
    };
    // Collects the names that were found so that the final comparison works both ways: a listed
    // parameter that leaves out the property fails, and so does an unlisted one that writes it.
    std::set<std::string> writtenConstant;
    for (size_t i = 1; i < effect.params.size(); ++i) {
        const FakeParam& p = *effect.params[i];
        for (const auto& [name, values] : WrittenMap(p.set)) {
            EXPECT_TRUE(allowed.count(name)) << p.name << " " << name;
            if (name == kOfxParamPropAnimates) {
                // Only the "not animated" value may appear; an explicit 1 fails even for a
                // parameter that is animated.
                EXPECT_EQ(values, "0") << p.name;
                writtenConstant.insert(p.name);
            }
        }
    }
    EXPECT_EQ(writtenConstant, constant);
    // No warning means that every group in the real table stands before the rows that name it.
    EXPECT_TRUE(warnings.empty());
}
