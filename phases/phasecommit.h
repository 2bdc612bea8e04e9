#pragma once
// The scene as a phase presents it, copied into the regular scene after a solve of the phase
// graph: every value a phase can change is read through the phase and written, through the
// scene's own undoable setters, only where it differs from the scene's (reals differ also
// when either side is not a number). Only the committed phase is read; trackers of objects
// other than the active one keep their scene selection.

class Phase;

void CommitToScene(Phase& phase);
