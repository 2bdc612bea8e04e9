#pragma once
// The gauge analysis of Cranker::NailFlags with the generator its random probe points come from.

class PortableRand;
struct SolveProblem;

int NailFlagsWith(const SolveProblem& problem, PortableRand& rng, int object, int frameA, int frameB, int* detail);
