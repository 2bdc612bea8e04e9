#pragma once
// A mesh's stored texture as an image and back: the float texture extraction writes (RGBA
// floats) or the older 8-bit form, through the mesh's orientation bits; whether it has any
// transparency; the output pixel formats' names; and re-deriving a stored texture's alpha or
// adding its newest paint stroke without extracting again.

class ImgBuffer;
class MeshAccess;

// The name of an output pixel format code (mesh attribute 37).
const char* TexFormatName(int code);

// Where texel (i, j) of a width x height texture sits in the image, by the orientation bits;
// the image is height x width when transposed.
struct TexOrientation {
    explicit TexOrientation(int bits);
    bool transposed, rowsReversed, columnsReversed;
    void Pixel(int i, int j, int width, int height, int& x, int& y) const;
};

// New images of the stored texture, or null when it is missing or does not match the size.
ImgBuffer* TexToImgBuffer(MeshAccess& meshes, int mesh);
ImgBuffer* LegacyTexToImgBuffer(MeshAccess& meshes, int mesh);
// The image becomes the mesh's texture (the other stored form is cleared).
bool ImgBufferToTex(MeshAccess& meshes, int mesh, ImgBuffer& image);
bool ImgBufferToLegacyTex(MeshAccess& meshes, int mesh, ImgBuffer& image);
bool TexHasAlpha(MeshAccess& meshes, int mesh);
// Alpha again from the per-texel values (through the ramp in blend mode 1), then every
// paint stroke; false, changing nothing, without a matching texture and values.
bool ReapplyTexAlpha(MeshAccess& meshes, int mesh);
// The stored texture with only its newest stroke added.
bool RepaintLastStroke(MeshAccess& meshes, int mesh);
