#pragma once
// The gauge analysis of Cranker::NailFlags with the generator its random probe points come from.

class Cranker;
class PortableRand;

int NailFlagsWith(Cranker& c, PortableRand& rng, int object, int frameA, int frameB, int* detail);
