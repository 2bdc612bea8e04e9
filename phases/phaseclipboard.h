#pragma once
// Copying selected phase nodes, with their parameters, stored trackers and the connections
// among them, to "phaseclip.xml" in the user folder, and pasting them back as new nodes.
// Numbers are written and read the same whatever the host's locale.

#include <optional>
#include <string>

class QuaI;

// Writes the current phase selection to "phaseclip.xml" in the user folder; the file's text,
// which would go to the clipboard (nothing when the file could not be written).
std::optional<std::string> CopyPhasesToClipboard(QuaI& scene);
// The clipboard's text written to "phaseclip.xml" and pasted from there around origin; false
// without text or when the file cannot be pasted.
bool PastePhasesFromClipboard(QuaI& scene, const double* origin);
bool PhaseClipCopy(QuaI& scene, const char* path);
// False, with the scene unchanged, for a file that is missing, not XML or not a phase clipboard.
bool PhaseClipPaste(QuaI& scene, const char* path, const double* origin);

std::optional<std::string> ReadClipFile(const char* path);
bool WriteClipFile(const char* path, const std::string& text);

// The text paste takes in place of the system clipboard's (this system has none); null
// restores the system's answer.
void SetClipboardTextForTesting(const char* text);
