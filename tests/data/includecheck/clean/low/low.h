/*
 * A header guarded against repeated inclusion, whose one inline function returns 1.
 */
#pragma once

inline int Low() { return 1; }
