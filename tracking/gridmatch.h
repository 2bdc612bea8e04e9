#pragma once
// Motion-estimate mode 3: the frame-match record from a grid whose size, reference patch and
// search size come from the configuration, each cell matched by one whole-pixel block search
// at full resolution (or taken from the nearest tracker pair).
class QuaScene;
struct FrameMatch;
struct MatchBuffers;
struct RectBgr8;

// Motion from frame fb of shot b (the reference) to frame fa of shot a; out null stores the
// record as frame fa's of shot a. A grid outside 1 <= columns, 1 <= rows, columns * rows <=
// 192 gives the empty record, 0 and one log line. 1 when every cell got a displacement.
int GridImageMatch(QuaScene& scene, int a, int fa, int b, int fb, FrameMatch* out, MatchBuffers* buffers);

// The block search of one cell centred at (cx, cy) from a to b; refx, refy the template and
// schx, schy the search size as fractions of the image. Fills shift (normalised) and answers
// true, or false with shift (0, 0).
bool GridCellMatch(const RectBgr8& a, const RectBgr8& b, double refx, double refy, double schx, double schy, double cx,
                   double cy, float shift[2], MatchBuffers* buffers);

// The template and window sizes GridCellMatch uses on an image of that size.
void GridCellSizes(int width, int height, double refx, double refy, double schx, double schy, int& tw, int& th, int& sw,
                   int& sh);
