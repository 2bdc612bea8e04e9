/*
 * Reshapes or rewrites the pixels of a frame row by row: halving, cropping, mirroring, channel
 * extraction, inversion, depth conversion and the splitting and joining of fields. Most steps clip
 * a rectangle, build an output of that size, wrap it in a frame-size canvas if it is only a part,
 * and finish with HandOver, which releases an owned input. Rows are then written at frame
 * coordinates whether or not there is a canvas. InvertImage and InsertField instead change the
 * image they are given, and ExtractField returns a new image without releasing its input.
 */
#include "shot/prep/preppixelsteps.h"

#include <algorithm>
#include <vector>

#include "image/bufferfactory.h"
#include "image/pixelkernels.h"
#include "shot/prep/prepimage.h"

namespace {

// One row of any row class, sized for n pixels.
struct RowBuf {
    // Decides which one of the three vectors is in use; the other two stay empty. 16-bit rows take
    // four values a pixel, the others three.
    PrepRowClass rc;
    std::vector<float> f;
    std::vector<uint16_t> w;
    std::vector<uint8_t> b;

    RowBuf(PrepRowClass c, int n) : rc(c) {
        const size_t m = size_t(std::max(n, 0));
        if (c == PrepRowClass::kFloat) f.assign(3 * m, 0.0f);
        if (c == PrepRowClass::k16) w.assign(4 * m, 0);
        if (c == PrepRowClass::k8) b.assign(3 * m, 0);
    }
    // n must not exceed the pixel count given to the constructor, as nothing here checks it. The
    // image's own format need not match rc: ConvertDepth reads in the class of its output.
    void Read(ImgBuffer* img, int x, int y, int n) {
        if (rc == PrepRowClass::kFloat)
            img->ReadRowFloat(x, y, n, f.data());
        else if (rc == PrepRowClass::k16)
            img->ReadRow16Rgba(x, y, n, w.data());
        else
            img->ReadRow8(x, y, n, b.data());
    }
    void Write(ImgBuffer* img, int x, int y, int n) {
        if (rc == PrepRowClass::kFloat)
            img->WriteRowFloat(x, y, n, f.data());
        else if (rc == PrepRowClass::k16)
            img->WriteRow16Rgba(x, y, n, w.data());
        else
            img->WriteRow8(x, y, n, b.data());
    }
    // Pixel order reversed over the first n pixels.
    void Reverse(int n) {
        if (rc == PrepRowClass::kFloat)
            ReverseGroups(f.data(), n, 3);
        else if (rc == PrepRowClass::k16)
            ReverseGroups(w.data(), n, 4);
        else
            ReverseGroups(b.data(), n, 3);
    }
    template <typename T>
    static void ReverseGroups(T* p, int n, int k) {
        // Whole groups of k values trade places, so the channel order inside a pixel survives.
        // With n = 5 the pairs 0-4 and 1-3 are swapped and pixel 2 stays; n = 0 does nothing.
        for (int i = 0, j = n - 1; i < j; ++i, --j)
            for (int c = 0; c < k; ++c) std::swap(p[size_t(i) * k + c], p[size_t(j) * k + c]);
    }
};

// A canvas with no image inside, used when the requested region is empty.
ImgBuffer* BlankCanvas(int w, int h) { return NewImgCapsule(nullptr, w, h, 0, 0); }

}  // namespace

// Averages 2 x 2 blocks of the input into one pixel each. The rectangle is in coordinates of the
// halved frame, not of the input.
ImgBuffer* HalveRegion(ImgBuffer* image, int& borrowed, const ImgRect& rect) {
    // An odd last column or row is dropped: 1919 x 1081 becomes 959 x 540. This also keeps the
    // reads of row y + 1 and of the right pixel inside the input.
    const int cw = image->Width() / 2, ch = image->Height() / 2;
    const ImgRect r = ClipRect(rect, cw, ch);
    const int n = r.x1 - r.x0, m = r.y1 - r.y0;
    // The input is still handed over here, so the caller must go on with the returned canvas.
    if (n <= 0 || m <= 0) return HandOver(image, borrowed, BlankCanvas(cw, ch));

    ImgBuffer* out = NewImgBufferLike(n, m, image);
    const bool mask = HasMaskPlane(image);
    if (mask) out->AllocMask(1);
    // r was clipped to cw x ch, so equal sizes mean that it covers the whole halved frame and
    // needs no canvas.
    if (n != cw || m != ch) {
        ImgBuffer* canvas = NewImgCapsule(out, cw, ch, r.x0, r.y0);
        canvas->CopyMetaFrom(out);
        out = canvas;
    }
    const PrepRowClass rc = RowClassOf(image);
    RowBuf a(rc, 2 * n), b(rc, 2 * n), o(rc, n);
    std::vector<uint8_t> mrow(mask ? 2 * size_t(n) : 0), mout(mask ? size_t(n) : 0);
    for (int i = 0; i < m; ++i) {
        // Output row r.y0 + i comes from input rows y and y + 1; r.y0 = 10 and i = 3 read rows 26
        // and 27.
        const int y = 2 * r.y0 + 2 * i;
        a.Read(image, 2 * r.x0, y, 2 * n);
        b.Read(image, 2 * r.x0, y + 1, 2 * n);
        if (rc == PrepRowClass::kFloat) {
            for (int j = 0; j < n; ++j)
                for (int c = 0; c < 3; ++c) {
                    // Two input pixels of three values make one output pixel. For j = 2, c = 1 the
                    // index is 13, channel 1 of pixel 4, and p + 3 is the same channel of pixel 5.
                    const size_t p = 6 * size_t(j) + c;
                    const float top = (a.f[p] + a.f[p + 3]) * 0.5f, bottom = (b.f[p] + b.f[p + 3]) * 0.5f;
                    o.f[3 * size_t(j) + c] = (top + bottom) * 0.5f;
                }
        } else if (rc == PrepRowClass::k16) {
            for (int j = 0; j < n; ++j)
                for (int c = 0; c < 3; ++c) {
                    const size_t p = 8 * size_t(j) + c;
                    // Each average is cut down to an integer, first along the rows and then
                    // between them, so the order matters to the result: 1, 2 over 2, 2 gives 1 and
                    // 2, then 1, although the mean is 1.75. The sums are taken in 32 bits so that
                    // they cannot overflow.
                    const uint32_t top = (uint32_t(a.w[p]) + a.w[p + 4]) >> 1,
                                   bottom = (uint32_t(b.w[p]) + b.w[p + 4]) >> 1;
                    // Only three of the four values are averaged; the fourth keeps the 0 set by
                    // the RowBuf constructor.
                    o.w[4 * size_t(j) + c] = uint16_t((top + bottom) >> 1);
                }
        } else {
            for (int j = 0; j < n; ++j)
                for (int c = 0; c < 3; ++c) {
                    const size_t p = 6 * size_t(j) + c;
                    // The same two-stage truncation as for 16-bit rows, with three values a pixel.
                    const uint32_t top = (uint32_t(a.b[p]) + a.b[p + 3]) >> 1,
                                   bottom = (uint32_t(b.b[p]) + b.b[p + 3]) >> 1;
                    o.b[3 * size_t(j) + c] = uint8_t((top + bottom) >> 1);
                }
        }
        o.Write(out, r.x0, r.y0 + i, n);
        if (mask) {
            // Point sampled: the even entries of the upper row.
            image->ReadMaskRow(2 * r.x0, y, 2 * n, mrow.data());
            for (int j = 0; j < n; ++j) mout[size_t(j)] = mrow[2 * size_t(j)];
            out->WriteMaskRow(r.x0, r.y0 + i, n, mout.data());
        }
    }
    return HandOver(image, borrowed, out);
}

ImgBuffer* KeepRegion(ImgBuffer* image, int& borrowed, const ImgRect& rect) {
    // A rectangle of the image's own size needs no copy, and borrowed keeps its value.
    if (rect.x1 - rect.x0 == image->Width() && rect.y1 - rect.y0 == image->Height()) return image;
    const ImgRect r = ClipRect(rect, image->Width(), image->Height());
    ImgBuffer* out = NewRegionLike(image, r);
    CopyRegionRows(image, out, r, HasMaskPlane(image));
    return HandOver(image, borrowed, out);
}

// Bit 0 of bits mirrors left to right, bit 1 flips top to bottom. The rectangle names the part of
// the result that is wanted. The output is a new image in each case, so no source row is
// overwritten before it is read.
ImgBuffer* MirrorFlip(int bits, ImgBuffer* image, int& borrowed, const ImgRect& rect) {
    const int W = image->Width(), H = image->Height();
    const ImgRect r = ClipRect(rect, W, H);
    const int n = r.x1 - r.x0;
    ImgBuffer* out = NewRegionLike(image, r);
    const bool mask = HasMaskPlane(image);
    RowBuf row(RowClassOf(image), n);
    std::vector<uint8_t> mrow(mask ? size_t(std::max(n, 0)) : 0);
    // The source columns are the mirror image of the wanted ones. For W = 100 and columns 10..29
    // the read starts at 70 and covers 70..89; after reversal column 10 holds source column 89.
    const int x = (bits & 1) ? W - r.x1 : r.x0;
    for (int v = r.y0; v < r.y1 && n > 0; ++v) {
        // For H = 50 output row 0 reads row 49.
        const int y = (bits & 2) ? H - 1 - v : v;
        row.Read(image, x, y, n);
        if (bits & 1) row.Reverse(n);
        row.Write(out, r.x0, v, n);
        if (mask) {
            image->ReadMaskRow(x, y, n, mrow.data());
            // The vector holds exactly n entries, so reversing all of it matches the reversal of
            // the pixels.
            if (bits & 1) std::reverse(mrow.begin(), mrow.end());
            out->WriteMaskRow(r.x0, v, n, mrow.data());
        }
    }
    return HandOver(image, borrowed, out);
}

// Makes a grey image: mode 1 is a weighted mix, 2 to 4 pick red, green or blue, and 5 shows the
// mask as grey. Other modes return the input with its ownership unchanged.
ImgBuffer* ExtractChannel(int mode, ImgBuffer* image, int& borrowed) {
    if (mode < 1 || mode > 5) return image;
    ImgRect r;
    image->FullRect(&r);
    r = ClipRect(r, image->Width(), image->Height());
    const int n = r.x1 - r.x0, m = r.y1 - r.y0;
    const PrepRowClass rc = RowClassOf(image);
    // The grey rows written: 8-bit for the mask, else the input's class.
    const PrepRowClass gc = mode == 5 ? PrepRowClass::k8 : rc;
    ImgBuffer* out;
    if (gc == PrepRowClass::kFloat)
        out = NewMonoFloat(n, m, image->ValueScale(), nullptr);
    else if (gc == PrepRowClass::k16)
        out = NewMono48(n, m, nullptr);
    else
        out = NewMono24(n, m, nullptr);
    out->CopyMetaFrom(image);
    // In mode 5 the mask has become the picture, so it is not carried along as a mask too.
    const bool mask = mode != 5 && HasMaskPlane(image);
    if (mask) out->AllocMask(1);
    if (!IsWholeImage(r, image)) {
        ImgBuffer* canvas = NewImgCapsule(out, image->Width(), image->Height(), r.x0, r.y0);
        canvas->CopyMetaFrom(out);
        out = canvas;
    }
    RowBuf in(rc, n);
    std::vector<float> gf(gc == PrepRowClass::kFloat ? size_t(std::max(n, 0)) : 0);
    std::vector<uint16_t> gw(gc == PrepRowClass::k16 ? size_t(std::max(n, 0)) : 0);
    // Sized for every row class because it serves 8-bit grey rows, mode 5 and the mask rows alike.
    std::vector<uint8_t> gb(static_cast<size_t>(std::max(n, 0)));
    for (int y = r.y0; y < r.y1 && n > 0; ++y) {
        if (mode == 5) {
            image->ReadMaskRow(r.x0, y, n, gb.data());
            out->WriteGreyRow8(r.x0, y, n, gb.data());
            continue;
        }
        in.Read(image, r.x0, y, n);
        if (rc == PrepRowClass::kFloat) {
            for (int i = 0; i < n; ++i) {
                const float* p = &in.f[3 * size_t(i)];
                // Green counts twice and the sum is quartered. Modes 2, 3 and 4 index values 0, 1
                // and 2.
                gf[size_t(i)] = mode == 1 ? ((p[0] + 2.0f * p[1]) + p[2]) * 0.25f : p[mode - 2];
            }
            out->WriteGreyRowFloat(r.x0, y, n, gf.data());
        } else if (rc == PrepRowClass::k16) {
            for (int i = 0; i < n; ++i) {
                const uint16_t* p = &in.w[4 * size_t(i)];
                // The sum is formed in 32 bits and truncated: 100, 200, 50 gives 550 >> 2 = 137.
                gw[size_t(i)] = mode == 1 ? uint16_t((uint32_t(p[0]) + 2 * uint32_t(p[1]) + p[2]) >> 2) : p[mode - 2];
            }
            out->WriteGreyRow16(r.x0, y, n, gw.data());
        } else {
            for (int i = 0; i < n; ++i) {
                const uint8_t* p = &in.b[3 * size_t(i)];  // B, G, R
                // These rows run B, G, R, so the index is turned round: mode 2 takes p[2], mode 4
                // takes p[0]. The mix needs no such change, since its outer weights are equal.
                gb[size_t(i)] = mode == 1 ? uint8_t((uint32_t(p[0]) + 2 * uint32_t(p[1]) + p[2]) >> 2) : p[4 - mode];
            }
            out->WriteGreyRow8(r.x0, y, n, gb.data());
        }
        if (mask) {
            // Reuses the buffer of the 8-bit grey row, so it has to come after that row is
            // written.
            image->ReadMaskRow(r.x0, y, n, gb.data());
            out->WriteMaskRow(r.x0, y, n, gb.data());
        }
    }
    return HandOver(image, borrowed, out);
}

// Works in place and returns the same pointer, so there is no borrowed flag to update. The mask is
// left as it is.
ImgBuffer* InvertImage(ImgBuffer* image) {
    // Must precede the writes, as the pixels may be shared until they are made private.
    image->OwnPixels();
    ImgRect r;
    image->FullRect(&r);
    r = ClipRect(r, image->Width(), image->Height());
    const int n = r.x1 - r.x0;
    if (n <= 0) return image;
    const PrepRowClass rc = RowClassOf(image);
    // Values per pixel: grey images are read through the one-value grey rows.
    const size_t per = image->IsMono() ? 1 : (rc == PrepRowClass::k16 ? 4 : 3);
    std::vector<float> f(rc == PrepRowClass::kFloat ? per * n : 0);
    std::vector<uint16_t> w(rc == PrepRowClass::k16 ? per * n : 0);
    std::vector<uint8_t> b(rc == PrepRowClass::k8 ? per * n : 0);
    const bool mono = image->IsMono() != 0;
    for (int y = r.y0; y < r.y1; ++y) {
        if (rc == PrepRowClass::kFloat) {
            if (mono)
                image->ReadGreyRowFloat(r.x0, y, n, f.data());
            else
                image->ReadRowFloat(r.x0, y, n, f.data());
            // No clamping takes place: 1.5 becomes -0.5, and a second inversion brings it back up
            // to rounding.
            for (float& v : f) v = 1.0f - v;
            if (mono)
                image->WriteGreyRowFloat(r.x0, y, n, f.data());
            else
                image->WriteRowFloat(r.x0, y, n, f.data());
        } else if (rc == PrepRowClass::k16) {
            if (mono) {
                image->ReadGreyRow16(r.x0, y, n, w.data());
                for (uint16_t& v : w) v = uint16_t(65535 - v);
                image->WriteGreyRow16(r.x0, y, n, w.data());
            } else {
                image->ReadRow16Rgba(r.x0, y, n, w.data());
                // Every fourth value is skipped, so alpha is written back as it was read.
                for (size_t i = 0; i < w.size(); ++i)
                    if ((i & 3) != 3) w[i] = uint16_t(65535 - w[i]);
                image->WriteRow16Rgba(r.x0, y, n, w.data());
            }
        } else {
            if (mono)
                image->ReadGreyRow8(r.x0, y, n, b.data());
            else
                image->ReadRow8(r.x0, y, n, b.data());
            for (uint8_t& v : b) v = uint8_t(255 - v);
            if (mono)
                image->WriteGreyRow8(r.x0, y, n, b.data());
            else
                image->WriteRow8(r.x0, y, n, b.data());
        }
    }
    return image;
}

// Codes 1, 2 and 3 mean the same as in DepthCodeOf; 100 is treated as half like 2, and any other
// code gives 8-bit. A new image is made even if the depth does not change.
ImgBuffer* ConvertDepth(int code, ImgBuffer* image, int& borrowed) {
    ImgRect r;
    image->FullRect(&r);
    r = ClipRect(r, image->Width(), image->Height());
    const int n = r.x1 - r.x0, m = r.y1 - r.y0;
    const bool mono = image->IsMono() != 0;
    // Passed on to half and float outputs only; the integer formats take no scale.
    const float scale = image->ValueScale();
    ImgBuffer* out;
    PrepRowClass rc;
    if (code == 1) {
        out = mono ? NewMono48(n, m, nullptr) : NewGeneric48(n, m, nullptr);
        // rc describes the output, not the input. The input is asked for rows of that class, which
        // leaves the change of depth to its row readers.
        rc = PrepRowClass::k16;
    } else if (code == 2 || code == 100) {
        out = mono ? NewMonoHalf(n, m, scale, nullptr) : NewGenericHalf(n, m, scale, nullptr);
        rc = PrepRowClass::kFloat;
    } else if (code == 3) {
        out = mono ? NewMonoFloat(n, m, scale, nullptr) : NewGenericFloat(n, m, scale, nullptr);
        rc = PrepRowClass::kFloat;
    } else {
        out = mono ? NewMono24(n, m, nullptr) : NewGeneric24(n, m, nullptr);
        rc = PrepRowClass::k8;
    }
    out->CopyMetaFrom(image);
    const bool mask = HasMaskPlane(image);
    if (mask) out->AllocMask(1);
    if (!IsWholeImage(r, image)) {
        ImgBuffer* canvas = NewImgCapsule(out, image->Width(), image->Height(), r.x0, r.y0);
        canvas->CopyMetaFrom(out);
        out = canvas;
    }
    // Grey input goes to a grey output through grey rows, one value a pixel, without passing
    // through colour.
    if (mono) {
        std::vector<float> f(rc == PrepRowClass::kFloat ? size_t(std::max(n, 0)) : 0);
        std::vector<uint16_t> w(rc == PrepRowClass::k16 ? size_t(std::max(n, 0)) : 0);
        std::vector<uint8_t> b(rc == PrepRowClass::k8 ? size_t(std::max(n, 0)) : 0);
        for (int y = r.y0; y < r.y1 && n > 0; ++y) {
            if (rc == PrepRowClass::kFloat) {
                image->ReadGreyRowFloat(r.x0, y, n, f.data());
                out->WriteGreyRowFloat(r.x0, y, n, f.data());
            } else if (rc == PrepRowClass::k16) {
                image->ReadGreyRow16(r.x0, y, n, w.data());
                out->WriteGreyRow16(r.x0, y, n, w.data());
            } else {
                image->ReadGreyRow8(r.x0, y, n, b.data());
                out->WriteGreyRow8(r.x0, y, n, b.data());
            }
        }
        if (mask) CopyMaskRows(image, out, r);
    } else {
        RowBuf row(rc, n);
        for (int y = r.y0; y < r.y1 && n > 0; ++y) {
            row.Read(image, r.x0, y, n);
            row.Write(out, r.x0, y, n);
        }
        if (mask) CopyMaskRows(image, out, r);
    }
    return HandOver(image, borrowed, out);
}

// Takes every second row, starting at row 0 or 1, into an image of half the height. The caller
// still owns the input afterwards.
ImgBuffer* ExtractField(ImgBuffer* image, int parity) {
    const int W = image->Width(), H = image->Height(), h = H / 2;
    const bool mono = image->IsMono() != 0;
    const PrepRowClass rc = RowClassOf(image);
    ImgBuffer* out;
    if (rc == PrepRowClass::kFloat)
        out = mono ? NewMonoFloat(W, h, image->ValueScale(), nullptr)
                   : NewGenericFloat(W, h, image->ValueScale(), nullptr);
    else if (rc == PrepRowClass::k16)
        out = mono ? NewMono48(W, h, nullptr) : NewGeneric48(W, h, nullptr);
    else
        out = mono ? NewMono24(W, h, nullptr) : NewGeneric24(W, h, nullptr);
    out->CopyMetaFrom(image);
    const bool mask = HasMaskPlane(image);
    if (mask) out->AllocMask(1);
    // With fewer than two rows h is 0, so the result has no rows to fill.
    if (H <= 1 || W <= 0) return out;
    // Any nonzero parity counts as 1, since the value is used as a row offset below.
    parity = parity ? 1 : 0;
    RowBuf row(rc, W);
    std::vector<float> gf(mono && rc == PrepRowClass::kFloat ? size_t(W) : 0);
    std::vector<uint16_t> gw(mono && rc == PrepRowClass::k16 ? size_t(W) : 0);
    std::vector<uint8_t> gb(static_cast<size_t>(W));
    for (int i = 0; i < h; ++i) {
        // The largest y is 2h - 1, which lies inside the frame. For H = 1081 and parity 0 the last
        // row read is 1078, and row 1080 is left out.
        const int y = parity + 2 * i;
        if (!mono) {
            row.Read(image, 0, y, W);
            row.Write(out, 0, i, W);
        } else if (rc == PrepRowClass::kFloat) {
            image->ReadGreyRowFloat(0, y, W, gf.data());
            out->WriteGreyRowFloat(0, i, W, gf.data());
        } else if (rc == PrepRowClass::k16) {
            image->ReadGreyRow16(0, y, W, gw.data());
            out->WriteGreyRow16(0, i, W, gw.data());
        } else {
            image->ReadGreyRow8(0, y, W, gb.data());
            out->WriteGreyRow8(0, i, W, gb.data());
        }
        if (mask) {
            image->ReadMaskRow(0, y, W, gb.data());
            out->WriteMaskRow(0, i, W, gb.data());
        }
    }
    return out;
}

// The reverse of ExtractField: field row y goes to frame row parity + 2y, and the rows of the
// other parity are not touched. The frame's format decides which kind of row is used.
void InsertField(ImgBuffer* frame, ImgBuffer* field, int parity) {
    ImgRect r;
    field->FullRect(&r);
    // Columns are limited to the narrower of the two images; rows are limited by the field here
    // and by the frame inside the loop.
    r = ClipRect(r, std::min(field->Width(), frame->Width()), field->Height());
    const int n = r.x1 - r.x0;
    if (n <= 0) return;
    parity = parity ? 1 : 0;
    const bool floating = frame->FloatKind() != 0;
    const bool mono = frame->IsMono() != 0;
    const bool mask = HasMaskPlane(frame);
    std::vector<float> f(floating ? 3 * size_t(n) : 0);
    // All integer frames, 8-bit ones included, go through 16-bit rows. Four values a pixel are
    // enough for both the grey and the colour case.
    std::vector<uint16_t> w(floating ? 0 : 4 * size_t(n));
    std::vector<uint8_t> m(mask ? size_t(n) : 0);
    for (int y = r.y0; y < r.y1; ++y) {
        const int fy = parity + 2 * y;
        // Stops a field that is too tall: in a frame of 480 rows with parity 1, y = 240 would land
        // on row 481.
        if (fy >= frame->Height()) break;
        if (mono && floating) {
            field->ReadGreyRowFloat(r.x0, y, n, f.data());
            frame->WriteGreyRowFloat(r.x0, fy, n, f.data());
        } else if (mono) {
            // A zero return means that the field gave no grey row, and w is then filled from its
            // colour row.
            if (!field->ReadGreyRow16(r.x0, y, n, w.data())) {
                // A colour field of a grey frame: through its luma.
                std::vector<uint16_t> rgba(4 * size_t(n), 0);
                field->ReadRow16Rgba(r.x0, y, n, rgba.data());
                Rgba16RowToGrey(rgba.data(), w.data(), n);
            }
            frame->WriteGreyRow16(r.x0, fy, n, w.data());
        } else if (floating) {
            field->ReadRowFloat(r.x0, y, n, f.data());
            frame->WriteRowFloat(r.x0, fy, n, f.data());
        } else {
            field->ReadRow16Rgba(r.x0, y, n, w.data());
            frame->WriteRow16Rgba(r.x0, fy, n, w.data());
        }
        if (mask) {
            field->ReadMaskRow(r.x0, y, n, m.data());
            frame->WriteMaskRow(r.x0, fy, n, m.data());
        }
    }
}
