/*
 * Makes the cached GUI bitmap resources. One creator decodes image bytes with drawing options
 * copied from its context. The other draws a level picture of a WAV that it loads through the
 * globals' shared resource cache. parseBitmapFilenameForInfo fills those options from a file name,
 * for callers to pass as that context. makeWaveformPixels turns sample data into the ARGB pixels
 * that the WAV creator puts on the canvas.
 */
#include "engine/Gui/cQuilloGUIBitmap.h"

#include "engine/Gui/cQuilloSampleData.h"
#include "engine/Gui/cUseCachedResourceInScope.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace
{
constexpr int kMaxOptionDigits = 31;

// Consumes the token only on an exact match at ioPos; otherwise ioPos stays where it was.
bool takeToken(const std::string& iName, size_t& ioPos, const char* iToken)
{
    const size_t length = std::strlen(iToken);
    if (iName.compare(ioPos, length, iToken) != 0)
        return false;
    ioPos += length;
    return true;
}

// At most 31 decimal digits, saturating at INT_MAX; 0 when none follow.
int32_t takeDigits(const std::string& iName, size_t& ioPos)
{
    int64_t value = 0;
    // Clamping at each step keeps the value at most INT_MAX, so value * 10 + 9 cannot overflow
    // int64.
    for (int n = 0;
         n < kMaxOptionDigits && ioPos < iName.size() && iName[ioPos] >= '0' && iName[ioPos] <= '9';
         ++n, ++ioPos)
        value = std::min<int64_t>(value * 10 + (iName[ioPos] - '0'), INT_MAX);
    return static_cast<int32_t>(value);
}
} // namespace

void parseBitmapFilenameForInfo(const std::string& iFilename, cQuilloGUIBitmapInfo& ioInfo)
{
    const size_t start = iFilename.find("__");
    if (start == std::string::npos)
        return;
    size_t pos = start + 2;
    // Each round tries the tokens in the fixed order fc, xp, screen, add, tr, so one segment can
    // join them only in that order: "fc4xp2" reads both, while "xp2fc4" stops at 'f' and throws.
    // For "knob__fc64_tr.png", the first round takes fc64, the '_' is skipped, the second round
    // takes tr, and the '.' ends the loop.
    for (;;)
    {
        if (takeToken(iFilename, pos, "fc"))
        {
            const int32_t frames = takeDigits(iFilename, pos);
            if (frames > 0)
                ioInfo.fFrameCount = frames;
        }
        if (takeToken(iFilename, pos, "xp"))
            ioInfo.fBorder = takeDigits(iFilename, pos);
        if (takeToken(iFilename, pos, "screen"))
            ioInfo.fBlendMode = 4;
        if (takeToken(iFilename, pos, "add"))
            ioInfo.fBlendMode = 2;
        if (takeToken(iFilename, pos, "tr"))
            ioInfo.fNineSlice = true;
        if (pos >= iFilename.size() || iFilename[pos] == '.')
            return;
        if (iFilename[pos] != '_')
            QRV_THROW(std::runtime_error("Expected _ while parsing bitmap name: " + iFilename));
        ++pos;
    }
}

std::shared_ptr<iUserResourceBase> createQuilloGUIBitmap(int iByteCount, const void* iBytes,
                                                         const char* iName, const void* iContext)
{
    auto bitmap = std::make_shared<cQuilloGUIBitmap>();
    cQuilloGUIBitmapInfo info;
    // A context, when given, must hold a whole cQuilloGUIBitmapInfo; without one the defaults
    // stay.
    if (iContext)
        std::memcpy(&info, iContext, sizeof info);
    // Copies the options into the bitmap's own info base; the frame count is then raised to at
    // least 1, so getFrameHeight never divides by 0.
    static_cast<cQuilloGUIBitmapInfo&>(*bitmap) = info;
    bitmap->fFrameCount = std::max(info.fFrameCount, 1);
    // A damaged picture draws nothing; the log says which, once, as the object is made once per process.
    // A file cut short or empty counts as damaged rather than drawing what it lacks.
    const char* fault = "the file is empty";
    if (iBytes && iByteCount > 0)
    {
        bool cut = false;
        const bool read =
            bitmap->fCanvas.loadImageFromMemory(iByteCount, static_cast<const uint8_t*>(iBytes), &cut);
        // A cut-short report takes precedence over a successful read.
        fault = cut ? "the file is cut short" : read ? nullptr : "not a PNG, BMP or TGA image";
    }
    if (fault)
    {
        bitmap->fCanvas.release();
        LogMessage("cannot read the picture %s: %s", iName ? iName : "", fault);
    }
    return bitmap;
}

void makeWaveformPixels(const cQuilloSampleData& iData, int32_t iWidth, int32_t iHeight,
                        std::vector<uint32_t>& oPixels)
{
    oPixels.clear();
    if (iWidth < 1 || iHeight < 1 || iWidth > kMaxWaveformSide || iHeight > kMaxWaveformSide ||
        int64_t(iWidth) * iHeight > kMaxImagePixels)
        return;
    // Every pixel starts as fully transparent grey; alpha is the top byte.
    oPixels.assign(size_t(iWidth) * size_t(iHeight), 0x00808080u);
    const size_t channels = size_t(std::max(iData.fNumChannels, 1));
    // Columns take consecutive samples from the start of fSamples, where the first channel lies.
    // With fewer samples than columns, perColumn is 0, the rms stays 0 and only the bottom row is
    // drawn opaque.
    const size_t perColumn = iData.fSamples.size() / channels / size_t(iWidth);
    for (int32_t i = 0; i < iWidth; ++i)
    {
        double rms = 0.0;
        if (perColumn > 0)
        {
            double sum = 0.0;
            for (size_t k = size_t(i) * perColumn; k < size_t(i + 1) * perColumn; ++k)
                sum += double(iData.fSamples[k]) * double(iData.fSamples[k]);
            rms = std::min(std::sqrt(sum / double(perColumn)), 1.0);
        }
        if (!std::isfinite(rms))
            rms = 0.0;
        // The level counts rows from the top, and its fractional part sets the alpha of the edge
        // pixel. With height 101 and rms 0.255, the level is 74.5, so row 74 gets alpha 127 and
        // rows 75 to 100 are opaque.
        const double level = double(iHeight - 1) * (1.0 - rms);
        const int32_t row = static_cast<int32_t>(level);
        const auto alpha = static_cast<uint32_t>((1.0 - (level - row)) * 255.0);
        oPixels[size_t(row) * size_t(iWidth) + size_t(i)] = (alpha << 24) | 0x808080u;
        for (int32_t y = row + 1; y < iHeight; ++y)
            oPixels[size_t(y) * size_t(iWidth) + size_t(i)] = 0xFF808080u;
    }
}

std::shared_ptr<iUserResourceBase> createQuilloGUIBitmapFromWav(int, const void*, const char*,
                                                                const void* iContext)
{
    auto bitmap = std::make_shared<cQuilloGUIBitmap>();
    cWaveformBitmapDescription description;
    if (iContext)
        std::memcpy(&description, iContext, sizeof description);
    // Terminates both fixed arrays, so they read as C strings whatever the context held.
    description.fDomain[sizeof description.fDomain - 1] = 0;
    description.fName[sizeof description.fName - 1] = 0;
    const std::shared_ptr<iQuilloGlobals> globals = getQuilloGlobals();
    if (!globals)
        return bitmap;
    // The WAV is fetched, or made once, under its domain and name through the globals' shared
    // cache.
    cUseCachedResourceInScope use(globals->getSharedUserResource(description.fDomain, description.fName,
                                                                 description.fFlat != 0,
                                                                 &createQuilloSampleDataFromWav, nullptr, 0));
    const auto* data = use.as<cQuilloSampleData>();
    if (!data)
        return bitmap;
    std::vector<uint32_t> pixels;
    makeWaveformPixels(*data, description.fWidth, description.fHeight, pixels);
    // A size that makeWaveformPixels does not make leaves the bitmap without an image.
    if (!pixels.empty())
        bitmap->fCanvas.createImage(description.fWidth, description.fHeight, 0, pixels.data(), -1, 0);
    return bitmap;
}
