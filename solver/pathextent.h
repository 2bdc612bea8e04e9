#pragma once
// The extent of an object's camera path: the box of its positions Pc at the frames where
// camValid is set, as the runaway checks measure trackers against it.

#include "solver/cranker.h"

struct PathExtent {
    double extent = 0.0;    // the largest of the box's three side lengths
    double centre[3] = {};  // the box's midpoint
};

// False, out untouched, when no frame of o is valid.
bool CameraPathExtent(const CrankObj& o, PathExtent& out);
