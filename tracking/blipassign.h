#pragma once
// Which camera or moving object each found blip belongs to: the topmost roto layer of the
// shot that covers it, else the frame's alpha level when the shot encodes objects that way.

class QuaScene;

// Rewrites the blip lists of the shot's unskipped frames first .. last (inclusive) with each
// blip's object, -1 for none.
void AssignBlipsToObjects(QuaScene& scene, int shot, int first, int last);
