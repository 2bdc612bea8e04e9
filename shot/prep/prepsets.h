#pragma once
// Preprocessor presets of a scene (table 10): p a preset index, s a shot index.

#include <cstdint>

class QuaScene;
class StrBuf;

int GetPrepsetCount(QuaScene& scene);
// A new last preset of shot s: inactive, every group, tag 0, no text, unmarked; its index.
int CreatePrepset(QuaScene& scene, int s, const char* name);
void DeletePrepset(QuaScene& scene, int p);
int64_t GetPrepsetId(QuaScene& scene, int p);
void GetPrepsetName(QuaScene& scene, int p, StrBuf& out);
void SetPrepsetName(QuaScene& scene, int p, const char* name);
// Throws std::length_error when the name does not fit the buffer.
void GetPrepsetNameChars(QuaScene& scene, int p, char* buf, int length);
int GetPrepsetShot(QuaScene& scene, int& shot, int p);
void SetPrepsetShot(QuaScene& scene, int p, int s);
int IsPrepsetActive(QuaScene& scene, int p);
void SetPrepsetActive(QuaScene& scene, int p, int flag);
int GetPrepsetGroups(QuaScene& scene, int p);
void ResetPrepsetGroups(QuaScene& scene, int p);
int GetPrepsetTag(QuaScene& scene, int p);
void SetPrepsetTag(QuaScene& scene, int p, int v);
int GetPrepsetMark(QuaScene& scene, int p);
void SetPrepsetMark(QuaScene& scene, int p, int v);
void GetPrepsetText(QuaScene& scene, int p, StrBuf& out);
void ClearPrepsetText(QuaScene& scene, int p);
void ClearPrepsetMarks(QuaScene& scene, int s);
// The first active preset of shot s in table order, -1.
int FindActivePrepset(QuaScene& scene, int s);
// Clears the active flag of shot s's presets, then sets p's when p >= 0.
void SetActivePrepset(QuaScene& scene, int s, int p);
// The first preset other than skip of shot s (any shot when s < 0) named exactly name; -1.
int FindPrepsetByName(QuaScene& scene, int s, const char* name, int skip);
// Copies the shot's preparation settings into preset p.
void SavePrepset(QuaScene& scene, int s, int p);
// Copies the groups of p's mask from p onto shot s.
void ApplyPrepset(QuaScene& scene, int s, int p);
// Deep copies of one attribute, each only when the source has a node there.
void CopyShotAttrToPrepset(QuaScene& scene, int p, int s, int attr);
void CopyPrepsetAttrToShot(QuaScene& scene, int p, int s, int attr);
// Reads a preset file into the shot's presets (bit 0x80000000 of s: same-named presets of every
// shot, none appended); the number of presets in the file, -1 when it cannot be read or the
// scene is not the application's.
int ImportPrepsets(QuaScene& scene, int s, int tag, const char* file);
// Writes shot s's presets (selector -2 all, -1 the marked ones, else those of that tag) as a
// preset file, or only counts them without a file; the number, -1 when the write failed.
int ExportPrepsets(QuaScene& scene, int s, int selector, const char* file);
