#pragma once
// The texture extraction command, run under the modal progress dialog.

class QuaI;
class Window;

// Extraction of every mesh (selected -1) or of one mesh under the modal progress dialog as one
// undo step "Compute textures" (reverted when stopped); answers the dialog's result.
int StartTextureJob(QuaI& app, Window* parent, int selected);
