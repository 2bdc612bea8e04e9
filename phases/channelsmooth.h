#pragma once
// Per-frame smoothing of a path, a distance from the camera and a field of view: a symmetric
// Hamming-weighted average whose half-width follows the object's keyed frequency channel,
// blended with the raw value by its strength channel. The filters read and write only through
// the phase they are given, so on a kind's phase the results land in its own node.

#include <vector>

#include "scene/phase.h"

// Half-width of the window at frame i of n at rate R and frequency f: R / f + 0.4, bounded by
// the frames on each side, then rounded to the nearest integer (ties to even); 0 when f is not
// above 0 or the rate gives nothing.
int SmoothHalfWidth(double rate, double frequency, int i, int n);

// The smoothed series of v; frequencies and strengths hold one value per frame. A frame whose
// frequency or strength is not above 0, and the first and last frames, keep their values.
std::vector<double> ChannelSmooth(const std::vector<double>& v, double rate, const std::vector<double>& frequencies,
                                  const std::vector<double>& strengths);

// The filters of an object over first..last (a negative end is the shot's own end), on the
// components named by the phase's filter axes: 1, 2, 4 position, 8, 16, 32 angles, 64 field of
// view, 128 distance. The path filter runs the distance filter too when bit 128 is set.
void SmoothPathOn(Phase& phase, const ObjIndex& obj, int first, int last);
void SmoothDistanceOn(Phase& phase, const ObjIndex& obj, int first, int last);
void SmoothFovOn(Phase& phase, const ObjIndex& obj, int first, int last);
