#pragma once
// The frame cache behind a scene's shot cache, reached by shot; working frames f. Every one
// answers 0 (or does nothing) for a bad index or a shot without a frame cache.

#include <cstdint>
#include <vector>

class QuaScene;

// 1 when the frame is cached, queued explicitly or being read; else queues read-ahead.
int PrefetchFrameLow(QuaScene& scene, int s, int f);
// Whether the shot's cache has a frame cache behind it.
bool HasFrameCache(QuaScene& scene, int s);
int IsFrameCached(QuaScene& scene, int s, int f);
// Drops source frame f / field factor.
void DropCachedFrame(QuaScene& scene, int s, int f);
// Drops the frames outside the shot's range and those whose settings changed; the count.
int ValidateShot(QuaScene& scene, int s);
void FlushReadAhead(QuaScene& scene, int s);
void DropIdleRequests(QuaScene& scene, int s);
// Pauses the cache, makes every working frame of the shot's range its read-ahead list, resumes.
void ReadAheadWholeShot(QuaScene& scene, int s);
bool TakeReadAheadChanged(QuaScene& scene, int s);
int IsRawFrameReuse(QuaScene& scene, int s);
void SetRawFrameReuse(QuaScene& scene, int s, int on);
// The live preprocessor preview holds the raw frame while the preprocessor is open.
inline void SetPreprocessorLive(QuaScene& scene, int s, int on) { SetRawFrameReuse(scene, s, on); }
int GetFrameCacheMaxFrames(QuaScene& scene, int s);
void SetFrameCacheMaxFrames(QuaScene& scene, int s, int n);
// One byte per frame position, 1 where a frame is cached; empty for a bad index.
void GetCachedFrameFlags(QuaScene& scene, int s, std::vector<uint8_t>& out);
