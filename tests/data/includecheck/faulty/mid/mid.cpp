// A private edge is open to a source file.
#include "low/low.h"
