#pragma once
// The layer's statics: the host record the host handed to setHost and the suites fetched
// from it on the load action. Internal to the layer; the effect never calls a suite itself.

#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxProgress.h"
#include "ofxProperty.h"

namespace OFX::detail {

// Stores the host record; the standard lets a plug-in do nothing more in setHost.
void setHost(OfxHost* host);
OfxHost* host();

// Fetches every suite the layer uses. Throws Exception::Suite with
// kOfxStatErrMissingHostFeature when there is no host or one of the property, parameter and
// image-effect suites is missing; the multi-thread, message, memory and progress suites are optional.
void fetchSuites();

// The required suites; each throws Exception::Suite when fetchSuites has not succeeded.
const OfxPropertySuiteV1& propertySuite();
const OfxParameterSuiteV1& parameterSuite();
const OfxImageEffectSuiteV1& imageEffectSuite();
// The optional suites, or nullptr.
const OfxMultiThreadSuiteV1* multiThreadSuite();
const OfxMessageSuiteV1* messageSuite();
const OfxMemorySuiteV1* memorySuite();
// Version 2 of the progress suite when the host offers it; version 1 only when it does not.
const OfxProgressSuiteV2* progressSuiteV2();
const OfxProgressSuiteV1* progressSuiteV1();

// Throws Exception::Suite with "<call>: <status name>" (plus " for '<what>'" when given)
// unless status is kOfxStatOK.
void check(OfxStatus status, const char* call, const std::string& what = {});

}  // namespace OFX::detail
