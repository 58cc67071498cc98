// The rasterdraw commands over the raster library.
#include "tools/rasterdraw/RasterDraw.h"

#include "raster/sdBlend.h"
#include "raster/sdCanvas.h"
#include "tools/png_common/PngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>

namespace
{

// A command fault: its text is printed after "rasterdraw: " and the run ends with the code.
struct Failure
{
    std::string text;
    int code;
};

bool readFile(const std::string& iPath, std::vector<uint8_t>& oBytes)
{
    std::ifstream in(iPath, std::ios::binary);
    if (!in)
        return false;
    oBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool loadFile(const std::string& iPath, sdCanvas& oCanvas)
{
    std::vector<uint8_t> bytes;
    return readFile(iPath, bytes) && bytes.size() <= size_t(INT32_MAX) &&
           oCanvas.loadImageFromMemory(int32_t(bytes.size()), bytes.data());
}

std::string hex(uint32_t iValue, int iDigits)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%0*X", iDigits, unsigned(iValue));
    return text;
}

// "W x H flags 0xF" of an image.
std::string describe(const sdImage& iImage)
{
    return std::to_string(iImage.width) + " x " + std::to_string(iImage.height) + " flags 0x" +
           hex(uint32_t(iImage.flags), 1);
}

int info(const std::vector<std::string>& iFiles, std::ostream& oOut)
{
    int code = 0;
    for (const std::string& file : iFiles)
    {
        sdCanvas canvas;
        if (!loadFile(file, canvas))
        {
            oOut << file << ": not an image\n";
            code = 1;
            continue;
        }
        // The pixel words' bytes as stored: blue, green, red, alpha.
        const size_t bytes = size_t(canvas.getWidth()) * size_t(canvas.getHeight()) * 4;
        const uint32_t crc = uint32_t(
            crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(canvas.getPixels()), uInt(bytes)));
        oOut << file << ": " << describe(*canvas.image) << " crc32 " << hex(crc, 8) << "\n";
    }
    return code;
}

// Decimal (with a sign) or 0x... hexadecimal, as a 64-bit value; the callers narrow it.
int64_t number(const std::string& iText)
{
    const bool isHex = iText.size() > 2 && iText[0] == '0' && (iText[1] == 'x' || iText[1] == 'X');
    const char* start = iText.c_str() + (isHex ? 2 : 0);
    char* end = nullptr;
    const long long value = std::strtoll(start, &end, isHex ? 16 : 10);
    if (iText.empty() || end == start || *end != '\0' || value > int64_t(UINT32_MAX) || value < INT32_MIN)
        throw Failure{"not a number: " + iText, 2};
    return value;
}

class Session
{
public:
    explicit Session(std::ostream& oOut) : fOut(oOut) {}

    void run(const std::string& iCommand)
    {
        std::istringstream words(iCommand);
        std::vector<std::string> w{std::istream_iterator<std::string>(words),
                                   std::istream_iterator<std::string>()};
        if (w.empty())
            return;
        const std::string& name = w[0];
        const auto needs = [&](size_t iLow, size_t iHigh)
        {
            if (w.size() - 1 < iLow || w.size() - 1 > iHigh)
                throw Failure{"wrong argument count: " + iCommand, 2};
        };
        const auto n = [&](size_t iIndex) { return int32_t(number(w[iIndex])); };
        if (name == "canvas")
        {
            needs(2, 3);
            const int32_t width = n(1), height = n(2);
            const uint32_t word = w.size() > 3 ? uint32_t(number(w[3])) : 0;
            fCanvas.createImage(width, height, 0, nullptr, -1, 0);
            if (!fCanvas.getPixels())
                throw Failure{"canvas size not allowed: " + iCommand, 2};
            std::fill_n(fCanvas.getPixels(), size_t(width) * size_t(height), word);
        }
        else if (name == "load")
        {
            needs(2, 2);
            auto& slot = fSlots[n(1)];
            slot = std::make_unique<sdCanvas>();
            if (!loadFile(w[2], *slot))
                throw Failure{w[2] + ": not an image", 1};
            fOut << "image " << w[1] << " " << describe(*slot->image) << "\n";
        }
        else if (name == "clip" || name == "intersect")
        {
            needs(4, 4);
            const sdRect rect{n(1), n(2), n(3), n(4)};
            if (name == "clip")
                target().setClip(rect);
            else
                target().intersectClip(rect);
        }
        else if (name == "getclip")
        {
            needs(0, 0);
            sdRect rect;
            target().getClip(rect);
            fOut << "clip " << rect.x << " " << rect.y << " " << rect.w << " " << rect.h << "\n";
        }
        else if (name == "blit")
        {
            needs(10, 10);
            target().blitRect(source(n(1)), n(2), n(3), {n(4), n(5), n(6), n(7)}, n(8), n(9),
                              uint32_t(n(10)));
        }
        else if (name == "image")
        {
            needs(6, 6);
            target().blitImage(source(n(1)), n(2), n(3), n(4), n(5), uint32_t(n(6)));
        }
        else if (name == "stretch")
        {
            needs(10, 10);
            target().stretchBlit(source(n(1)), {n(2), n(3), n(4), n(5)}, {n(6), n(7), n(8), n(9)}, n(10));
        }
        else if (name == "nine")
        {
            needs(12, 12);
            target().drawNineSlice(source(n(1)), {n(2), n(3), n(4), n(5)}, {n(6), n(7), n(8), n(9)}, n(10),
                                   n(11), uint32_t(n(12)));
        }
        else if (name == "px")
        {
            needs(2, 2);
            const int32_t x = n(1), y = n(2);
            sdCanvas& canvas = target();
            if (x < 0 || y < 0 || x >= canvas.getWidth() || y >= canvas.getHeight())
                throw Failure{"pixel outside the canvas: " + iCommand, 2};
            const uint32_t word = canvas.getPixels()[size_t(y) * size_t(canvas.getWidth()) + size_t(x)];
            fOut << "px " << x << " " << y << " " << hex(word, 8) << "\n";
        }
        else
            throw Failure{"unknown command: " + name, 2};
    }

    sdCanvas& target()
    {
        if (!fCanvas.getPixels())
            throw Failure{"no canvas: begin with canvas W H", 2};
        return fCanvas;
    }

    sdImage* const* source(int32_t iSlot)
    {
        const auto found = fSlots.find(iSlot);
        if (found == fSlots.end())
            throw Failure{"no image in slot " + std::to_string(iSlot), 2};
        return &found->second->image;
    }

    sdCanvas fCanvas;

private:
    std::ostream& fOut;
    std::map<int32_t, std::unique_ptr<sdCanvas>> fSlots;
};

int usage(std::ostream& oErr)
{
    oErr << "usage: rasterdraw info FILE...\n"
            "       rasterdraw -e 'CMD; CMD' [--png OUT]\n"
            "       rasterdraw COMMANDFILE [--png OUT]\n";
    return 2;
}

} // namespace

int runRasterDraw(const std::vector<std::string>& iArgs, std::ostream& oOut, std::ostream& oErr)
{
    if (iArgs.empty())
        return usage(oErr);
    if (iArgs[0] == "info")
        return iArgs.size() < 2 ? usage(oErr) : info({iArgs.begin() + 1, iArgs.end()}, oOut);

    std::string script, pngPath;
    size_t next = 0;
    if (iArgs[0] == "-e" && iArgs.size() >= 2)
    {
        script = iArgs[1];
        next = 2;
    }
    else
    {
        std::vector<uint8_t> bytes;
        if (!readFile(iArgs[0], bytes))
        {
            oErr << "rasterdraw: cannot read " << iArgs[0] << "\n";
            return 1;
        }
        script.assign(bytes.begin(), bytes.end());
        next = 1;
    }
    if (next + 2 == iArgs.size() && iArgs[next] == "--png")
        pngPath = iArgs[next + 1];
    else if (next != iArgs.size())
        return usage(oErr);

    Session session(oOut);
    try
    {
        // Commands are separated by semicolons or line ends.
        std::string command;
        for (char c : script + ";")
        {
            if (c != ';' && c != '\n')
            {
                command += c;
                continue;
            }
            session.run(command);
            command.clear();
        }
        if (!pngPath.empty())
        {
            sdCanvas& canvas = session.target();
            uint32_t crc = 0;
            if (!writeRgbPng(pngPath, canvas.getPixels(), canvas.getWidth(), canvas.getHeight(), crc))
                throw Failure{"cannot write " + pngPath, 1};
            oOut << pngLine(pngPath, canvas.getWidth(), canvas.getHeight(), crc) << "\n";
        }
    }
    catch (const Failure& failure)
    {
        oErr << "rasterdraw: " << failure.text << "\n";
        return failure.code;
    }
    return 0;
}
