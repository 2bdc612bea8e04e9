#include "mid.h"

#include <string>

#include "low/low.h"
#include "util/util.h"
