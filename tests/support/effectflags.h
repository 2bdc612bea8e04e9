#pragma once
// The contexts, depths, flags and render safety that our effects declare: filter and general,
// 8/16-bit and float, untiled, multi-resolution, no temporal access, fully thread-safe.

#include "tools/ofxhost/ofxhost.h"

void ExpectStandardEffectFlags(const ofxhost::PropertySet& effect);
