#pragma once
// Core of the C++ support layer: the enumerations the effect is written in, the exceptions
// the layer throws, and PropertySet, a typed view of a host property set whose every failed
// call throws Exception::Property with the host's status and the property's name.

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ofxCore.h"

namespace OFX {

enum class ContextEnum { None, Generator, Filter, Transition, Paint, General, Retimer };
enum class BitDepthEnum { None, UByte, UShort, Half, Float, Other };
enum class PixelComponentEnum { None, RGBA, RGB, Alpha, Other };
enum class RenderSafetyEnum { Unsafe, InstanceSafe, FullySafe };
enum class MessageTypeEnum { Fatal, Error, Warning, Message, Log, Question };
enum class ChangeReasonEnum : int { UserEdited = 0, PluginEdited = 1, Time = 2 };
// String parameter modes, numbered as the parameter tables store them.
enum class StringTypeEnum : int {
    SingleLine = 0,
    MultiLine = 1,
    FilePath = 2,
    DirectoryPath = 3,
    Label = 4,
    RichTextFormat = 5
};

// The host's words for the enumerations. The *FromString functions answer None for an empty
// text and Other (or None where there is no Other) for a word they do not know.
const char* contextString(ContextEnum context);  // "" for None
ContextEnum contextFromString(std::string_view text);
const char* bitDepthString(BitDepthEnum depth);  // kOfxBitDepthNone for None and Other
BitDepthEnum bitDepthFromString(std::string_view text);
const char* componentString(PixelComponentEnum components);  // kOfxImageComponentNone for None and Other
PixelComponentEnum componentFromString(std::string_view text);
int componentCount(PixelComponentEnum components);  // 4, 3, 1; 0 for None and Other
int bytesPerComponent(BitDepthEnum depth);          // 1, 2, 2, 4; 0 for None and Other
const char* messageTypeString(MessageTypeEnum type);
const char* stringTypeString(StringTypeEnum type);  // kOfxParamStringIs...
// "kOfxStatOK", "kOfxStatFailed", ...; "status N" for a code the standard does not name.
std::string statusName(OfxStatus status);

namespace Exception {

// A host suite call failed or was refused.
class Suite : public std::runtime_error {
public:
    Suite(OfxStatus status, const std::string& text) : std::runtime_error(text), status_(status) {}
    OfxStatus status() const { return status_; }

private:
    OfxStatus status_;
};

// A property call the host refused; the text names the call, the property and the status.
class Property : public std::runtime_error {
public:
    Property(OfxStatus status, const std::string& call, const std::string& name);
    OfxStatus status() const { return status_; }
    const std::string& name() const { return name_; }

private:
    OfxStatus status_;
    std::string name_;
};

}  // namespace Exception

// A host property set. Every call goes to the host's property suite; any status but
// kOfxStatOK throws Exception::Property. Strings read are copied at once.
class PropertySet {
public:
    explicit PropertySet(OfxPropertySetHandle handle = nullptr) : handle_(handle) {}
    OfxPropertySetHandle getHandle() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

    void setString(const char* name, const std::string& value, int index = 0) const;
    void setInt(const char* name, int value, int index = 0) const;
    void setDouble(const char* name, double value, int index = 0) const;
    void setPointer(const char* name, void* value, int index = 0) const;
    void setInts(const char* name, std::span<const int> values) const;
    void setDoubles(const char* name, std::span<const double> values) const;
    // Adds a value after the last one of a property of variable dimension.
    void appendString(const char* name, const std::string& value) const;

    std::string getString(const char* name, int index = 0) const;
    int getInt(const char* name, int index = 0) const;
    double getDouble(const char* name, int index = 0) const;
    void* getPointer(const char* name, int index = 0) const;
    std::vector<int> getInts(const char* name, int count) const;
    std::vector<double> getDoubles(const char* name, int count) const;
    int getDimension(const char* name) const;

private:
    OfxPropertySetHandle handle_;
};

}  // namespace OFX
