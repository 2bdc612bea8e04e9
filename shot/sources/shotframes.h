#pragma once
// The shot layer's side of the frame sources: the pooled reader of a name, the rebuild of a
// scene's shot-cache list, and the shot seams that answer from them.

#include <cstdint>

class ImgBuffer;
class KeyValList;
class QuaScene;
class Reader;
class ShotSeams;
class StrBuf;

// A NullReader (rate 24, black) for an empty name, else the pool's idle reader of exactly
// that name, removed from the pool; null when the pool holds none.
Reader* OpenPooledReader(const char* name);

// Brings the scene's cache list into line with its shot table: caches are matched to shots
// by shot id, kept when their reader is current, renumbered, and made anew otherwise.
void RebuildShotCacheList(QuaScene& scene);

// The shot seams that answer from the scene's shot caches, for an application's AppSeams.
ShotSeams& ShotFrameSources();
// Test hook: scenes without seams of their own answer from the shot caches too.
void InstallShotFrameSources();

// ---- The scene's frame sources, forwarded to its shot caches; working frames f. Those marked
// guarded answer their fallback for a bad index or a missing cache.
// A NullReader for an empty name; a missing file with a known last size is opened under its
// "empty_shot_" placeholder; then the pooled reader of the name, or null.
Reader* OpenShotReader(QuaScene& scene, int s, const char* name);
// The prepared frame, one reference for the caller.
ImgBuffer* GetFrameImage(QuaScene& scene, int s, int f);
int PrefetchFrame(QuaScene& scene, int s, int f);
// Source frame f straight from the reader, owned by the caller; null without a reader.
ImgBuffer* ReadRawFrame(QuaScene& scene, int s, int f, int alpha);
int GetImageWidth(QuaScene& scene, int s);
int GetImageHeight(QuaScene& scene, int s);
void GetImageSize(QuaScene& scene, int s, int& width, int& height);
int GetReaderWidth(QuaScene& scene, int s);       // guarded: 0; 1920 without a reader
int GetReaderHeight(QuaScene& scene, int s);      // guarded: 0; 1080 without a reader
int GetReaderFrameCount(QuaScene& scene, int s);  // guarded: 0; 10 without a reader
int GetFirstFileFrame(QuaScene& scene, int s);    // guarded: 0
int GetFirstFrameNumber(QuaScene& scene, int s);
int GetReaderLength(QuaScene& scene, int s);
char GetReaderKind(QuaScene& scene, int s);
Reader* GetReader(QuaScene& scene, int s);
void GetReaderPath(QuaScene& scene, int s, StrBuf& out);
bool IsReaderCurrent(QuaScene& scene, int s);
void GetFrameFileName(QuaScene& scene, StrBuf& out, int s, int f);  // guarded: empty
// The metadata record of source frame f / field factor, read without the frame
// (ShotCache::GetFrameMetaRecord); guarded: false, the record empty.
bool GetFrameMetaRecord(QuaScene& scene, int s, int f, KeyValList& out);
// A 24-bit bottom-up grey picture of the frame's mask plane (white without one); the caller
// frees the pixel block with free.
int GetFrameMaskBmp(QuaScene& scene, int s, int f, void* header40, uint8_t** pixels);
int GetFrameTag(QuaScene& scene, int s, int f);
int GetFrameMetaCount(QuaScene& scene, int s, int f);
void GetFrameMetaName(QuaScene& scene, StrBuf& out, int s, int f, int i);
void GetFrameMetaValue(QuaScene& scene, StrBuf& out, int s, int f, int i);
bool HasFrameMeta(QuaScene& scene, int s, int f, const char* name);
void FindFrameMeta(QuaScene& scene, StrBuf& out, int s, int f, const char* name);
// The frame-cache file's status text; empty when the reader is none.
void GetFrameCacheFileStatus(QuaScene& scene, int s, StrBuf& out);
// Reads the shot's range through its frame-cache file; 0 without one.
int FillFrameCacheFile(QuaScene& scene, int s, void* progress);
// Empties the frame-cache file's status table, all frames to be read again.
void FrameCacheFileOp(QuaScene& scene, int s);
