// Scene-file records of the node classes. The record reader and writer arrive with the
// scene-file module; until then every record operation reports failure.
#include "scene/nodetab.h"

int NodeTab::Read(SceneReader&) { return 0; }
int NodeTab::ReadSwapped(SceneReader&) { return 0; }
int NodeTab::Write(SceneWriter&) const { return 0; }
int NodeTab::Dump(FILE*, const char*) const { return 0; }

int ListHdr::Read(SceneReader&) { return 0; }
int ListHdr::ReadSwapped(SceneReader&) { return 0; }
int ListHdr::Write(SceneWriter&) const { return 0; }
int ListHdr::Dump(FILE*, const char*) const { return 0; }

int Datum::Read(SceneReader&) { return 0; }
int Datum::ReadSwapped(SceneReader&) { return 0; }
int Datum::Write(SceneWriter&) const { return 0; }
int Datum::Dump(FILE*, const char*) const { return 0; }
