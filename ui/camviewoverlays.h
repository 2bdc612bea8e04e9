#pragma once
// What the camera view draws over the shot's image, in the view's client pixels on the device
// context it is given, and the hit tests of the same marks: the auto-tracker's blips with their
// trails, a frame's image-match vectors, helper points, the application's segment sets, safe areas, flexes;
// and two commands of the view's menus (a checkline's type, the text describing the
// selection). Missing data draws nothing; every pen made here is deleted again.

#include <cstdint>
#include <string>

#include "platform/devicecontext.h"
#include "platform/gdi.h"

class CamView;
class Map3D;
class QuaI;
class Window;

void DrawBlips(CamView& view, HDC dc, int shot, int frame);
// The first blip of the frame under the client point that the filters show; -1 when none.
int HitTestBlip(CamView& view, ScreenPoint point, int shot, int frame);
// 1 when the blip's trail reaches minimum blips (minimum 0 or 1: always); for a negative
// minimum the trail's length.
int BlipTrailIsLong(CamView& view, int shot, int frame, int blip, int minimum);
// The motion line (where the object's motion model moves the image centre), the frame shift
// and the image-match vectors of the object's shot at the frame.
void DrawFrameMatch(CamView& view, HDC dc, int object, int frame);
// The scene's helper point as a cross at its projection through the map (the highlight colour
// while it is the current item); nothing for an index the scene does not hold.
void DrawExtraPoint(CamView& view, HDC dc, int point, Map3D& map);
// Whether the client point lies on one of the helper point's two diagonals.
bool HitTestExtraPoint(CamView& view, ScreenPoint point, int p, Map3D& map);
void DrawSegmentSets(CamView& view, HDC dc);
int HitTestSegmentSets(CamView& view, ScreenPoint point);
void DrawSafeAreas(CamView& view, HDC dc);
void DrawFlexes(QuaI& app, HDC dc, int frame, Map3D& map, int hiDpiShift);
// Whether the client point picks the light's mark (pair -1) or the arrow of one of its tracker
// pairs (that pair's index).
bool HitTestLight(QuaI& app, ScreenPoint point, int light, int frame, Map3D& map, int hiDpiShift, int& pair);
// Sets the current checkline's type; a distance type asks once whether the others keep theirs.
void SetChecklineType(QuaI& app, int type);
void DescribeSelection(QuaI& app, std::string& text);
// One process-wide pen, made again only when the colour or width changes.
HPEN CachedPen(COLORREF colour, int width);
// The cursor in the window's client pixels, packed as (y << 16) | (x & 0xFFFF).
long CursorClientPoint(const Window* window);
