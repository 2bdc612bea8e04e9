#pragma once
// The geometric tracker's entry points: the pass over a frame that the 2-D tracking step runs
// after its ordinary trackers, and one object tracked at one frame.

class ParallelServer;
class QuaScene;

// Tracks the roots of the geometric-tracker chains of the active shot at the frame, only while
// the scene's direction setting is 2 (then backward); their statistics go out as "TrackVorl".
void TrackVorl(QuaScene& scene, int frame);
// 1 success or nothing to do, 0 failure. Mode -99: the scene's direction setting; any other
// non-zero mode tracks backward. The solve's jobs run on the server given; null is the
// process-wide one.
int TrackVorlObject(QuaScene& scene, int obj, int frame, int mode, ParallelServer* server = nullptr);
