#pragma once
// The camera view's display stage: the mouse modes that drag its gamma, exposure and roto
// overlay opacity, the conversions of the shot's image into a device-independent bitmap
// through a gamma and exposure table (8-bit, 16-bit and float sources) or as one colour
// channel in grey, run row by row on the task server, and the mean colour around a point.

#include <cstdint>
#include <vector>

#include "platform/gdi.h"

class CamView;
class ImgBuffer;

// A drag of one display value of the view: moving right or up raises it.
class CamMode {
public:
    virtual ~CamMode() = default;
    virtual const char* Name() const = 0;
    // Keeps the view's value and the start point; 1.
    virtual int Begin(CamView& view, int x, int y);
    // The value from the saved one and the motion (x5 with Shift, x0.1 with Ctrl); 2.
    virtual int Drag(CamView& view, int x, int y);
    virtual void Cancel(CamView& view);

protected:
    CamMode(double CamView::*value, double low, double high) : value_(value), low_(low), high_(high) {}
    int startX = 0, startY = 0;
    double saved = 0.0;

private:
    double CamView::*value_;
    double low_, high_;
};

class CamGammaCMode final : public CamMode {
public:
    CamGammaCMode();
    const char* Name() const override { return "CamGammaCMode"; }
};
class CamExposeCMode final : public CamMode {
public:
    CamExposeCMode();
    const char* Name() const override { return "CamExposeCMode"; }
};
class CamRotoAlphaCMode final : public CamMode {
public:
    CamRotoAlphaCMode();
    const char* Name() const override { return "CamRotoAlphaCMode"; }
    // Also shows the roto overlay.
    int Begin(CamView& view, int x, int y) override;
};

// The process-wide mode objects (one drag at a time).
CamGammaCMode& GammaMode();
CamExposeCMode& ExposeMode();
CamRotoAlphaCMode& RotoAlphaMode();

// The lookup tables; gain 2^(exposure / 2).
std::vector<uint8_t> Gamma8Table(double gamma, double exposure);
std::vector<uint8_t> Gamma16Table(double gamma, double exposure);
// The table and the scale a float value is multiplied by before its lookup.
std::vector<uint8_t> GammaFloatTable(double gamma, double exposure, float& scale);

// Bytes of a row of the header's width: 4 a pixel above 29 bits, else 3 rounded up to 4 bytes.
int64_t DisplayRowStride(const BITMAPINFOHEADER& header);
// 8-bit rows (24 or 32 bits) through the gamma and exposure table; a copy at gamma 1 and
// exposure 0.
void DisplayGamma8(const BITMAPINFOHEADER& header, const uint8_t* source, uint8_t* destination, double gamma,
                   double exposure);
// The image into bottom-up 24-bit rows: the header is filled and the pixels sized to it.
void DisplayGamma16(ImgBuffer& image, BITMAPINFOHEADER& header, std::vector<uint8_t>& pixels, double gamma,
                    double exposure);
void DisplayGammaFloat(ImgBuffer& image, BITMAPINFOHEADER& header, std::vector<uint8_t>& pixels, double gamma,
                       double exposure);
// One channel (code 2 red, 4 blue, others green; 0 the colour rows as they are) as grey.
void DisplayChannel(const BITMAPINFOHEADER& header, const uint8_t* source, uint8_t* destination, int code);
// The cosine-weighted mean colour (red, green, blue) of the pixels within half sizes a and b
// of the normalised point; false when none of them lies in the image.
bool SampleImageColour(ImgBuffer& image, double nx, double ny, int a, int b, float* rgb);
