#pragma once
// The tracker clean-up tool: after a solve it measures each solved tracker's reprojection
// error frame by frame (in hpix: normalised units times half the image width) and removes
// bad frames and trackers that are short-lived, high-error, far-ish, unsolved or behind the
// camera, as the scene's clean-up settings ask.

class ParallelServer;
class QuaScene;
class StrBuf;

// Bits of the clean-up settings' fixes word.
namespace cleanupfix {
inline constexpr int kBadFrames = 0x001;
inline constexpr int kFarish = 0x002;
inline constexpr int kMakeFar = 0x004;  // with kFarish: made far instead of deleted
inline constexpr int kShortLived = 0x008;
inline constexpr int kHighError = 0x010;
inline constexpr int kPercentage = 0x020;  // the bad-frame threshold is a percentage of frames
inline constexpr int kSelectedOnly = 0x040;
inline constexpr int kUnsolvedBehind = 0x080;
inline constexpr int kDisableBadFrames = 0x100;
inline constexpr int kClearBlips = 0x200;
inline constexpr int kAutoOnly = 0x400;
}  // namespace cleanupfix

// Runs the tool on one camera or moving object and appends its report lines. Scanning and
// fixing need a solved path of that object; without one nothing is measured or changed and
// the report is empty. The settings are stored back into the scene either way. The scan runs
// on the server's workers (null: the process-wide server).
void RunTrackerCleanup(QuaScene& scene, int obj, StrBuf& report, ParallelServer* server = nullptr);
