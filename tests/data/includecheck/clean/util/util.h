/*
 * A header guarded against repeated inclusion, whose one inline function returns 2.
 */
#pragma once

inline int Util() { return 2; }
