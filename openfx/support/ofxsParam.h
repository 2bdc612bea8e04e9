#pragma once
// Parameters: descriptors, defined in the describe-in-context action, and the instance
// parameters an effect fetches by name. A property the host refuses throws
// Exception::Property; a parameter-suite call that fails throws Exception::Suite. Fetching a
// parameter the host does not have, or has with another type, answers nullptr.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofxParam.h"
#include "openfx/support/ofxsCore.h"

namespace OFX {

// --- descriptors ---

class GroupParamDescriptor;

class ParamDescriptor {
public:
    ParamDescriptor(const std::string& name, OfxPropertySetHandle props) : name_(name), props_(props) {}
    virtual ~ParamDescriptor() = default;
    ParamDescriptor(const ParamDescriptor&) = delete;
    ParamDescriptor& operator=(const ParamDescriptor&) = delete;

    const std::string& getName() const { return name_; }
    const PropertySet& getPropertySet() const { return props_; }
    void setLabel(const std::string& label);
    void setHint(const std::string& hint);
    void setParent(const GroupParamDescriptor& group);

private:
    std::string name_;
    PropertySet props_;
};

// Parameters that hold a value.
class ValueParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
    void setAnimates(bool animates);
};

class DoubleParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(double value);
    void setRange(double min, double max);
    void setDisplayRange(double min, double max);
    void setDigits(int digits);
    void setIncrement(double increment);
};

class Double2DParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(double x, double y);
    void setRange(double minX, double minY, double maxX, double maxY);
    void setDisplayRange(double minX, double minY, double maxX, double maxY);
    void setDigits(int digits);
    void setIncrement(double increment);
};

class IntParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(int value);
    void setRange(int min, int max);
    void setDisplayRange(int min, int max);
};

class Int2DParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(int x, int y);
    void setRange(int minX, int minY, int maxX, int maxY);
    void setDisplayRange(int minX, int minY, int maxX, int maxY);
};

class BooleanParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(bool value);
};

class ChoiceParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    // Adds an option after the last; the host shows the text and reports its index. The
    // standard has no per-option label, so a label, when given, is not sent.
    void appendOption(const std::string& option, const std::string& label = {});
    void setDefault(int index);
};

class StringParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(const std::string& value);
    void setStringType(StringTypeEnum type);
};

class PushButtonParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
};

class GroupParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
    void setOpen(bool open);
};

class PageParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
    // Appends the parameter's name to the page's children.
    void addChild(const ParamDescriptor& param);
};

// The parameters of an effect descriptor. The descriptors returned are owned by this set
// and live as long as it (one describe-in-context action).
class ParamSetDescriptor {
public:
    explicit ParamSetDescriptor(OfxParamSetHandle paramSet) : paramSet_(paramSet) {}
    virtual ~ParamSetDescriptor();
    ParamSetDescriptor(const ParamSetDescriptor&) = delete;
    ParamSetDescriptor& operator=(const ParamSetDescriptor&) = delete;

    // Each throws Exception::Suite when the host refuses the definition (a name already
    // used: kOfxStatErrExists).
    DoubleParamDescriptor* defineDoubleParam(const std::string& name);
    Double2DParamDescriptor* defineDouble2DParam(const std::string& name);
    IntParamDescriptor* defineIntParam(const std::string& name);
    Int2DParamDescriptor* defineInt2DParam(const std::string& name);
    BooleanParamDescriptor* defineBooleanParam(const std::string& name);
    ChoiceParamDescriptor* defineChoiceParam(const std::string& name);
    StringParamDescriptor* defineStringParam(const std::string& name);
    PushButtonParamDescriptor* definePushButtonParam(const std::string& name);
    GroupParamDescriptor* defineGroupParam(const std::string& name);
    PageParamDescriptor* definePageParam(const std::string& name);

private:
    template <class T>
    T* define(const char* type, const std::string& name);
    OfxParamSetHandle paramSet_;
    std::vector<std::unique_ptr<ParamDescriptor>> params_;
};

// --- instances ---

class Param {
public:
    Param(const std::string& name, OfxParamHandle handle, OfxPropertySetHandle props)
        : name_(name), handle_(handle), props_(props) {}
    virtual ~Param() = default;
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    const std::string& getName() const { return name_; }
    OfxParamHandle getHandle() const { return handle_; }
    const PropertySet& getPropertySet() const { return props_; }
    void setIsSecret(bool secret);
    void setEnabled(bool enabled);

private:
    std::string name_;
    OfxParamHandle handle_;
    PropertySet props_;
};

class IntParam : public Param {
public:
    using Param::Param;
    void getValue(int& value) const;  // the current value
    void setValue(int value);
    void setRange(int min, int max);
    void setDisplayRange(int min, int max);
};

class Int2DParam : public Param {
public:
    using Param::Param;
    void getValueAtTime(double time, int& x, int& y) const;
    void setValue(int x, int y);
};

class DoubleParam : public Param {
public:
    using Param::Param;
    void getValueAtTime(double time, double& value) const;
    void setValue(double value);
    void setValueAtTime(double time, double value);
    void deleteAllKeys();
};

class Double2DParam : public Param {
public:
    using Param::Param;
    void getValueAtTime(double time, double& x, double& y) const;
    void setValue(double x, double y);
    void setValueAtTime(double time, double x, double y);
    void deleteAllKeys();
};

class BooleanParam : public Param {
public:
    using Param::Param;
    void getValue(bool& value) const;
};

class ChoiceParam : public Param {
public:
    using Param::Param;
    void getValue(int& index) const;  // the current option index
    void setValue(int index);
};

class StringParam : public Param {
public:
    using Param::Param;
    void getValue(std::string& value) const;
    void setValue(const std::string& value);
};

class PushButtonParam : public Param {
public:
    using Param::Param;
};

class GroupParam : public Param {
public:
    using Param::Param;
};

// The parameters of an effect instance. Fetched parameters are owned by the set, live as
// long as it, and the same object is returned for a name on every fetch.
class ParamSet {
public:
    explicit ParamSet(OfxParamSetHandle paramSet) : paramSet_(paramSet) {}
    virtual ~ParamSet();
    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;

    IntParam* fetchIntParam(const std::string& name);
    Int2DParam* fetchInt2DParam(const std::string& name);
    DoubleParam* fetchDoubleParam(const std::string& name);
    Double2DParam* fetchDouble2DParam(const std::string& name);
    BooleanParam* fetchBooleanParam(const std::string& name);
    ChoiceParam* fetchChoiceParam(const std::string& name);
    StringParam* fetchStringParam(const std::string& name);
    PushButtonParam* fetchPushButtonParam(const std::string& name);
    GroupParam* fetchGroupParam(const std::string& name);

    // One undo step on the host for the values set in between. A host that refuses either
    // call only loses the grouping, so neither throws: the refusal is logged as a warning.
    void beginEditBlock(const std::string& label);
    void endEditBlock();

private:
    template <class T>
    T* fetch(const char* type, const std::string& name);
    struct Entry {
        std::string type;
        std::unique_ptr<Param> param;
    };
    OfxParamSetHandle paramSet_;
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> params_;
};

}  // namespace OFX
