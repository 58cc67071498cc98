#pragma once
// A GUI bitmap: the decoded image with its frames stacked vertically and how it is drawn (nine-slice,
// border, blend mode). Made once per resource key by the creators below.
#include "engine/QuilloGlobals/iSharedUserResource.h"
#include "raster/sdCanvas.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class cQuilloSampleData;

// The context of createQuilloGUIBitmap, in this order.
struct cQuilloGUIBitmapInfo
{
    int32_t fFrameCount = 1;
    bool fNineSlice = false;
    int32_t fExtra1 = 0;
    int32_t fExtra2 = 0;
    int32_t fBorder = 0;
    int32_t fBlendMode = 0;
};

// The bitmap keeps the information it was made with beside its canvas.
class cQuilloGUIBitmap : public iUserResourceBase, public cQuilloGUIBitmapInfo
{
public:
    // The height of one frame; the frame count is at least 1.
    int32_t getFrameHeight() const { return fCanvas.getHeight() / fFrameCount; }

    sdCanvas fCanvas;
};

// The context of createQuilloGUIBitmapFromWav: the picture's size and the WAV's resource key.
struct cWaveformBitmapDescription
{
    int32_t fWidth = 0;
    int32_t fHeight = 0;
    char fDomain[8] = {};
    char fName[256] = {};
    uint8_t fFlat = 0;
};

// A waveform picture wider or higher than this, or larger than kMaxImagePixels, is not made.
constexpr int32_t kMaxWaveformSide = 16384;

// Reads the options after the first "__" of a bitmap file name: "fc<digits>" frames (taken when above
// 0), "xp<digits>" border, "screen", "add", "tr" (nine-slice), separated by "_" and ended by "." or the
// end. Digits saturate at the int range. Anything else throws std::runtime_error.
void parseBitmapFilenameForInfo(const std::string& iFilename, cQuilloGUIBitmapInfo& ioInfo);

// The image bytes decoded with the information's fields; a frame count below 1 is 1. Bytes that do not
// decode give a bitmap without an image.
std::shared_ptr<iUserResourceBase> createQuilloGUIBitmap(int iByteCount, const void* iBytes,
                                                         const char* iName, const void* iContext);
// The level picture of the first channel of the described WAV, read through the globals' cache.
std::shared_ptr<iUserResourceBase> createQuilloGUIBitmapFromWav(int iByteCount, const void* iBytes,
                                                                const char* iName, const void* iContext);
// The level picture's pixels: one column per iFrames / width frames of the first channel, transparent
// grey above the level, opaque grey below. Empty when the size is not one that is made.
void makeWaveformPixels(const cQuilloSampleData& iData, int32_t iWidth, int32_t iHeight,
                        std::vector<uint32_t>& oPixels);
