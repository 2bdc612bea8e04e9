#pragma once
// The image preprocessor's checklines: straight lines drawn on the source image, kept for the
// whole program outside any scene (only their undo unit brings earlier states back), and the
// view through which checkline users see a camera's lines, or the preprocessor's mapped into
// the prepared image while the preprocessor is open on the camera's shot.

#include <cstdint>
#include <memory>

#include "base/dynarray.h"
#include "base/undo.h"

class PrepWarp;
class QuaI;

// End points A and B in normalised source coordinates, and the type flags of a camera's
// checklines.
struct PrepCheckline {
    double a[2];
    double b[2];
    int32_t type;
};

struct PrepChecklineList {
    DynArray<PrepCheckline> lines;
    // Drawing state of the checkline tool.
    int drawState[2] = {0, 0};
    // -1 when nothing is selected, else line x 4 + end + 1 (end 0 A, 1 B, -1 neither).
    int selection = -1;
};

// The program's one list.
PrepChecklineList& PrepChecklines();

// Before and after states of one checkline edit, made just before it.
class PrepCheckUndo final : public IUndo {
public:
    static constexpr int kNotTaken = -1000;

    // Takes the current state as the before copy; the after copy waits for the first undo.
    PrepCheckUndo();

    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& name) const override { name.AssignC("Prep Checkline"); }
    int64_t MemSize() const override;

    PrepChecklineList before;
    PrepChecklineList after;
};

// The checklines of a camera or moving object as its users see them.
class PrepChecklineSource {
public:
    // With the preprocessor open on the object's shot, builds its warp for the current frame.
    PrepChecklineSource(QuaI& app, int object);
    ~PrepChecklineSource();
    PrepChecklineSource(const PrepChecklineSource&) = delete;
    PrepChecklineSource& operator=(const PrepChecklineSource&) = delete;

    // Whether the preprocessor's checklines are shown.
    bool UsesPreprocessor() const { return warp != nullptr; }
    int Count() const;
    // End A (end 0) or B (any other end) of a line into out; with the preprocessor the point
    // mapped into the prepared image. 1 when valid; a line the preprocessor does not have
    // gives 0 and (0, 0).
    int Point(int line, int end, double* out) const;
    int Type(int line) const;
    // The selected line and end, (-1, -1) when none.
    void Selection(int& line, int& end) const;

private:
    QuaI* app;
    std::unique_ptr<PrepWarp> warp;
    int object;
};
