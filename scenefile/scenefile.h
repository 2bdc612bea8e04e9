#pragma once
// Reading and writing whole scene files: a gzip file of the node-table records of the scene's
// root table, in either byte order on reading, in the machine's own on writing.

#include <expected>
#include <string>

class Scene;

// Reads the file into the scene's root table (which the caller has just reset): 0 read,
// 1 the gzip data failed its check, 2 any other failure. Failures are logged, never thrown.
// A file that cannot be opened is tried again once after retryDelayMs.
int ReadSceneFile(Scene& scene, const char* path, int retryDelayMs = 750);

// Writes the scene's tree to a scene file through a fresh temporary file beside it, synced and
// moved onto the path only once it is complete (a link is followed to its file, the file's mode
// kept); an error text otherwise, the old file untouched and no temporary left.
std::expected<void, std::string> WriteSceneFile(Scene& scene, const char* path);
