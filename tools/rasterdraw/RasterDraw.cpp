// The rasterdraw commands over the raster library.
#include "tools/rasterdraw/RasterDraw.h"

#include "raster/sdBlend.h"
#include "raster/sdCanvas.h"
#include "raster/sdFont.h"
#include "tools/png_common/PngWriter.h"
#include "tools/tool_common/ToolCommon.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <iterator>
#include <ostream>
#include <sstream>

namespace
{

// A command fault: its text is printed after "rasterdraw: " and the run ends with the code.
struct Failure
{
    // The exit code runRasterDraw returns: 2 where a command or argument is malformed, 1 where a
    // file cannot be read or written.
    std::string text;
    int code;
};

// A file's bytes; false with "PATH: reason" for what is no readable file (a folder among them).
bool readFile(const std::string& iPath, std::vector<uint8_t>& oBytes, std::string& oError)
{
    // The INT32_MAX limit matches the int32_t sizes that loadImageFromMemory and
    // loadFontFromMemory are given.
    return ReadToolFile(iPath, oBytes, oError, INT32_MAX);
}

// False with the reason: the file's, or "PATH: not an image".
bool loadFile(const std::string& iPath, sdCanvas& oCanvas, std::string& oError)
{
    std::vector<uint8_t> bytes;
    if (!readFile(iPath, bytes, oError))
        return false;
    // Every decoding failure gets the same text, with no reason from the loader.
    if (!oCanvas.loadImageFromMemory(int32_t(bytes.size()), bytes.data()))
    {
        oError = iPath + ": not an image";
        return false;
    }
    return true;
}

std::string hex(uint32_t iValue, int iDigits)
{
    char text[16];
    // "%0*X" takes its width from iDigits: hex(0xAB, 1) is "AB" and hex(0xAB, 8) is "000000AB".
    std::snprintf(text, sizeof(text), "%0*X", iDigits, unsigned(iValue));
    return text;
}

// "W x H flags 0xF" of an image.
std::string describe(const sdImage& iImage)
{
    return std::to_string(iImage.width) + " x " + std::to_string(iImage.height) + " flags 0x" +
           hex(uint32_t(iImage.flags), 1);
}

// A file that is no image is said on oErr after the tool's name; the others are still described.
int info(const std::vector<std::string>& iFiles, std::ostream& oOut, std::ostream& oErr)
{
    int code = 0;
    for (const std::string& file : iFiles)
    {
        sdCanvas canvas;
        std::string error;
        if (!loadFile(file, canvas, error))
        {
            oErr << "rasterdraw: " << error << "\n";
            code = 1;
            continue;
        }
        // Over the bytes a PNG of the pixels holds (alpha only when the image has it), so an opaque picture a
        // tool wrote reads back with the CRC of the tool's png line.
        const uint32_t crc = pngBytesCrc(canvas.getPixels(), canvas.getWidth(), canvas.getHeight(),
                                         (canvas.image->flags & kImageHasAlpha) != 0);
        oOut << file << ": " << describe(*canvas.image) << " crc32 " << hex(crc, 8) << "\n";
    }
    return code;
}

// Decimal (with a sign) or 0x... hexadecimal, as a 64-bit value; the callers narrow it.
int64_t number(const std::string& iText)
{
    // "0x" alone is not taken as hex: at size 2 isHex is false, base-10 strtoll stops at 'x', and
    // the check below fails.
    const bool isHex = iText.size() > 2 && iText[0] == '0' && (iText[1] == 'x' || iText[1] == 'X');
    const char* start = iText.c_str() + (isHex ? 2 : 0);
    char* end = nullptr;
    const long long value = std::strtoll(start, &end, isHex ? 16 : 10);
    // The range runs from INT32_MIN to UINT32_MAX, so both -1 and 0xFFFFFFFF pass. Trailing text
    // such as "12px" fails because end does not reach the NUL.
    if (iText.empty() || end == start || *end != '\0' || value > int64_t(UINT32_MAX) || value < INT32_MIN)
        throw Failure{"not a number: " + iText, 2};
    return value;
}

// A path or shape number: any float strtof reads whole ("nan", "inf" and "1e30" included).
float decimal(const std::string& iText)
{
    char* end = nullptr;
    const float value = std::strtof(iText.c_str(), &end);
    // Without the empty check, "" would pass as 0, since strtof reads nothing and end already
    // points at the NUL.
    if (iText.empty() || *end != '\0')
        throw Failure{"not a number: " + iText, 2};
    return value;
}

// The text of a command: everything after the one blank that follows its first iWords words.
std::string tail(const std::string& iCommand, size_t iWords)
{
    // Trace for "text 1 2 3" with iWords 2: at starts on 't', moves to the blank after "text",
    // skips to '1', then moves to the blank after '1'; the result is "2 3". Only that one blank is
    // dropped, so further leading blanks stay in the text.
    size_t at = iCommand.find_first_not_of(" \t");
    for (size_t w = 0; w < iWords && at != std::string::npos; ++w)
    {
        at = iCommand.find_first_of(" \t", at);
        if (w + 1 < iWords && at != std::string::npos)
            at = iCommand.find_first_not_of(" \t", at);
    }
    // When no blank follows the last counted word, or that blank ends the command, the text is
    // empty.
    return (at == std::string::npos || at + 1 >= iCommand.size()) ? std::string() : iCommand.substr(at + 1);
}

// Font slots, released with the session.
struct FontSlots
{
    // Font images by slot number; every entry, including one left by a failed load, goes to
    // sdImage::release when the session ends.
    std::map<int32_t, sdImage*> slots;
    ~FontSlots()
    {
        for (auto& [number, slot] : slots)
            sdImage::release(&slot);
    }
};

// Keeps one drawing canvas, numbered image slots and font slots across all the commands of a run;
// run splits one command into words, checks its argument count and hands it to the canvas. target,
// source and font throw a Failure with code 2 when an earlier canvas, load, font or builtin
// command has not set up what they return, so the order of commands matters.
class Session
{
public:
    explicit Session(std::ostream& oOut) : fOut(oOut) {}

    void run(const std::string& iCommand)
    {
        // Splitting on whitespace ignores repeated blanks, and an empty or blank command does
        // nothing, so ";;" and empty lines are allowed.
        std::istringstream words(iCommand);
        std::vector<std::string> w{std::istream_iterator<std::string>(words),
                                   std::istream_iterator<std::string>()};
        if (w.empty())
            return;
        const std::string& name = w[0];
        const auto needs = [&](size_t iLow, size_t iHigh)
        {
            // Arguments are counted without the name: "canvas 10 20" has 2.
            if (w.size() - 1 < iLow || w.size() - 1 > iHigh)
                throw Failure{"wrong argument count: " + iCommand, 2};
        };
        // Narrowing to int32_t turns values above INT32_MAX negative (0xFFFFFFFF becomes -1);
        // colour arguments cast back to uint32_t get the same bits again.
        const auto n = [&](size_t iIndex) { return int32_t(number(w[iIndex])); };
        const auto f = [&](size_t iIndex) { return decimal(w[iIndex]); };
        // Commands that end with a text take at least their numbers; the text may hold blanks.
        const auto needsText = [&](size_t iNumbers)
        {
            if (w.size() - 1 < iNumbers)
                throw Failure{"wrong argument count: " + iCommand, 2};
            // Skips the name and iNumbers numbers: "measure 1 0 Hello world" gives "Hello world".
            return tail(iCommand, iNumbers + 1);
        };
        if (name == "canvas")
        {
            needs(2, 3);
            const int32_t width = n(1), height = n(2);
            const uint32_t word = w.size() > 3 ? uint32_t(number(w[3])) : 0;
            fCanvas.createImage(width, height, 0, nullptr, -1, 0);
            // A size the library refuses leaves no pixels, which is how the failure is detected.
            if (!fCanvas.getPixels())
                throw Failure{"canvas size not allowed: " + iCommand, 2};
            // Every pixel gets the optional word, or 0 when it is absent.
            std::fill_n(fCanvas.getPixels(), size_t(width) * size_t(height), word);
        }
        else if (name == "load")
        {
            needs(2, 2);
            auto& slot = fSlots[n(1)];
            // The slot gets a fresh canvas before loading, so after a failed load it holds that
            // empty canvas, not its earlier image.
            slot = std::make_unique<sdCanvas>();
            std::string error;
            if (!loadFile(w[2], *slot, error))
                throw Failure{error, 1};
            // The slot number is printed as typed: "load 0x1 a.png" prints "image 0x1 …".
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
            // The index below is computed straight into the pixel buffer, so the bounds are
            // checked here. Rows are width words long: (3, 2) on a 10-wide canvas reads word 23.
            if (x < 0 || y < 0 || x >= canvas.getWidth() || y >= canvas.getHeight())
                throw Failure{"pixel outside the canvas: " + iCommand, 2};
            const uint32_t word = canvas.getPixels()[size_t(y) * size_t(canvas.getWidth()) + size_t(x)];
            fOut << "px " << x << " " << y << " " << hex(word, 8) << "\n";
        }
        else if (name == "fill")
        {
            needs(7, 7);
            target().fillRect({n(1), n(2), n(3), n(4)}, uint32_t(n(5)), n(6), n(7));
        }
        else if (name == "opaque")
        {
            needs(5, 5);
            target().fillRectOpaque({n(1), n(2), n(3), n(4)}, uint32_t(n(5)));
        }
        else if (name == "frame")
        {
            needs(8, 8);
            target().drawRectFrame({n(1), n(2), n(3), n(4)}, n(5), uint32_t(n(6)), n(7), n(8));
        }
        else if (name == "line")
        {
            needs(6, 6);
            target().drawLine(n(1), n(2), n(3), n(4), uint32_t(n(5)), n(6));
        }
        else if (name == "path" || name == "stroke")
        {
            // [WIDTH] X Y X Y ... COLOUR ALPHA: at least one point.
            const size_t first = name == "stroke" ? 2 : 1;
            // The words left after the name (and the width for stroke), the colour and the alpha
            // are the coordinates: "path 1 2 3 4 0xFF 255" has 7 words and first 1, so 4
            // coordinates, two points.
            const size_t coordinates = w.size() < first + 2 ? 0 : w.size() - first - 2;
            // At least one point is required, and the count must be even so that every X has its
            // Y.
            if (coordinates < 2 || coordinates % 2 != 0)
                throw Failure{"wrong argument count: " + iCommand, 2};
            sdCanvas& canvas = target();
            // The colour sits at colourAt and the alpha right after it; the first point opens the
            // path, or for stroke opens it with width f(1), the rest extend it, and both kinds end
            // in fillPath.
            const size_t colourAt = first + coordinates;
            if (name == "path")
                canvas.beginPathAt(f(1), f(2));
            else
                canvas.strokeMoveTo(f(2), f(3), f(1));
            for (size_t i = first + 2; i < colourAt; i += 2)
            {
                if (name == "path")
                    canvas.pathLineTo(f(i), f(i + 1));
                else
                    canvas.strokeLineTo(f(i), f(i + 1));
            }
            canvas.fillPath(uint32_t(n(colourAt)), 0, n(colourAt + 1));
        }
        else if (name == "ellipse")
        {
            needs(7, 7);
            target().fillEllipse(f(1), f(2), f(3), f(4), uint32_t(n(5)), 0, n(6), f(7), -1);
        }
        else if (name == "arcband")
        {
            needs(8, 8);
            target().fillArcBand(f(1), f(2), f(3), f(4), f(5), uint32_t(n(6)), 0, n(7), f(8), 1.0f);
        }
        else if (name == "ring")
        {
            needs(8, 8);
            target().fillRingWithPointer(f(1), f(2), f(3), f(4), uint32_t(n(5)), 0, n(6), f(7), f(8), 1.0f,
                                         1.0f);
        }
        else if (name == "font")
        {
            needs(2, 3);
            std::vector<uint8_t> bytes;
            // operator[] creates the slot before the file is read, and loadFontFromMemory writes
            // the font straight into it.
            sdImage*& slot = fFonts.slots[n(1)];
            // Without a third argument the spacing is taken from the image.
            const int32_t spacing = w.size() > 3 ? n(3) : kSpacingFromImage;
            std::string error;
            if (!readFile(w[2], bytes, error))
                throw Failure{error, 1};
            if (!sdImage::loadFontFromMemory(&slot, int32_t(bytes.size()), bytes.data(), spacing))
                throw Failure{w[2] + ": not a font image", 1};
        }
        else if (name == "builtin")
        {
            needs(1, 1);
            if (!sdImage::createBuiltInFont(&fFonts.slots[n(1)]))
                throw Failure{"cannot make the built-in font", 1};
        }
        else if (name == "glyph")
        {
            needs(2, 2);
            // font returns the address of the map's pointer; the double dereference reaches the
            // sdImage, whose fontMetrics font has already checked.
            const sdFontMetrics& metrics = *(*font(n(1)))->fontMetrics;
            const int32_t index = n(2);
            if (index < 0 || index >= metrics.glyphCount)
                throw Failure{"no glyph " + w[2], 2};
            const sdGlyph& g = metrics.glyphs[index];
            fOut << "glyph " << index << " " << g.srcX << " " << g.srcY << " " << g.width << " " << g.height
                 << " " << g.advance << "\n";
        }
        else if (name == "measure")
        {
            const std::string text = needsText(2);
            sdTextBox* box = nullptr;
            // The box is made only to read its width and height and is released before anything is
            // printed.
            sdTextBox::create(&box, text.c_str(), font(n(1)), -1, -1, 0, n(2));
            const int32_t width = sdTextBox::getWidth(&box);
            const int32_t height = sdTextBox::getHeight(&box);
            sdTextBox::release(&box);
            fOut << "extent " << width << " " << height << "\n";
        }
        else if (name == "text")
        {
            const std::string text = needsText(10);
            // The x and y given for the text, n(2) and n(3), are also the corner of the rectangle
            // that n(4) and n(5) complete.
            target().drawText(text.c_str(), font(n(1)), n(2), n(3), {n(2), n(3), n(4), n(5)}, uint32_t(n(6)),
                              n(7), n(8), n(9), n(10));
        }
        else if (name == "textline")
        {
            const std::string text = needsText(8);
            target().drawTextLine(text.c_str(), font(n(1)), n(2), n(3), uint32_t(n(4)), n(5), n(6), n(7),
                                  n(8));
        }
        else if (name == "sum")
        {
            needs(4, 4);
            sdCanvas& canvas = target();
            // Left and top are clamped into the canvas; right and bottom are summed in 64 bits so
            // that x plus w cannot overflow, and never fall below left and top, so a rectangle of
            // negative size sums nothing. On a 10 x 10 canvas, "sum -5 0 8 1" covers x 0 to 2 on
            // row 0.
            const int64_t left = std::clamp<int64_t>(n(1), 0, canvas.getWidth());
            const int64_t top = std::clamp<int64_t>(n(2), 0, canvas.getHeight());
            const int64_t right = std::clamp<int64_t>(int64_t(n(1)) + n(3), left, canvas.getWidth());
            const int64_t bottom = std::clamp<int64_t>(int64_t(n(2)) + n(4), top, canvas.getHeight());
            uint64_t sum = 0;
            for (int64_t y = top; y < bottom; ++y)
                for (int64_t x = left; x < right; ++x)
                    sum +=
                        (canvas.getPixels()[size_t(y) * size_t(canvas.getWidth()) + size_t(x)] >> 8) & 0xFF;
            fOut << "sum " << sum << "\n";
        }
        else
            throw Failure{"unknown command: " + name, 2};
    }

    sdImage* const* font(int32_t iSlot)
    {
        const auto found = fFonts.slots.find(iSlot);
        // A slot may exist after a failed load; a null image, or one without fontMetrics, counts
        // as no font.
        if (found == fFonts.slots.end() || !found->second || !found->second->fontMetrics)
            throw Failure{"no font in slot " + std::to_string(iSlot), 2};
        return &found->second;
    }

    sdCanvas& target()
    {
        // All drawing goes through here, so any command before canvas W H fails with code 2.
        if (!fCanvas.getPixels())
            throw Failure{"no canvas: begin with canvas W H", 2};
        return fCanvas;
    }

    sdImage* const* source(int32_t iSlot)
    {
        const auto found = fSlots.find(iSlot);
        if (found == fSlots.end())
            throw Failure{"no image in slot " + std::to_string(iSlot), 2};
        // The canvas methods take sdImage* const*, so this is the address of the slot canvas's
        // image pointer.
        return &found->second->image;
    }

    // Public so that runRasterDraw can write the final picture after the commands have run.
    sdCanvas fCanvas;

private:
    std::ostream& fOut;
    std::map<int32_t, std::unique_ptr<sdCanvas>> fSlots;
    FontSlots fFonts;
};

const char kUsageText[] = "usage: rasterdraw info FILE...\n"
                          "       rasterdraw -e 'CMD; CMD' [--png OUT]\n"
                          "       rasterdraw COMMANDFILE [--png OUT]\n";

int usage(std::ostream& oErr)
{
    oErr << kUsageText;
    return 2;
}

// An argument that has no place: said by name when it reads as an option.
int usageAt(const std::string& iArg, std::ostream& oErr)
{
    if (cToolUsage::isOption(iArg))
        oErr << "rasterdraw: unknown option: " << iArg << "\n";
    return usage(oErr);
}

// Commands are lines of text: a file with other control bytes is some other kind of file.
bool isText(const std::vector<uint8_t>& iBytes)
{
    // Tab, LF and CR pass, while other bytes below 0x20 and DEL reject the file; bytes from 0x80
    // up pass, so UTF-8 text is accepted.
    return std::none_of(iBytes.begin(), iBytes.end(),
                        [](uint8_t iByte) {
                            return (iByte < 0x20 && iByte != '\t' && iByte != '\n' && iByte != '\r') ||
                                   iByte == 0x7F;
                        });
}

} // namespace

int runRasterDraw(const std::vector<std::string>& iArgs, std::ostream& oOut, std::ostream& oErr)
{
    if (iArgs.empty())
        return usage(oErr);
    if (std::find(iArgs.begin(), iArgs.end(), "--help") != iArgs.end() ||
        std::find(iArgs.begin(), iArgs.end(), "-h") != iArgs.end())
    {
        oOut << kUsageText;
        return 0;
    }
    // Named before any file is read, wherever it stands.
    std::vector<char*> argv = {nullptr};
    for (const std::string& arg : iArgs)
        argv.push_back(const_cast<char*>(arg.c_str()));
    if (const char* option =
            cToolUsage::findUnknownOption(int(argv.size()), argv.data(), {}, {"-e", "--png"}))
        return usageAt(option, oErr);
    if (iArgs[0] == "info")
        return iArgs.size() < 2 ? usage(oErr) : info({iArgs.begin() + 1, iArgs.end()}, oOut, oErr);

    std::string script, pngPath;
    size_t next = 0;
    // "-e" without a script falls to the else branch and is refused by usageAt because it starts
    // with '-'.
    if (iArgs[0] == "-e" && iArgs.size() >= 2)
    {
        script = iArgs[1];
        next = 2;
    }
    else
    {
        if (!iArgs[0].empty() && iArgs[0][0] == '-')
            return usageAt(iArgs[0], oErr);
        std::vector<uint8_t> bytes;
        std::string error;
        // A readable file with control bytes becomes an error, while a failed read keeps
        // ReadToolFile's error; either ends with code 1 before any command runs.
        if (readFile(iArgs[0], bytes, error) && !isText(bytes))
            error = iArgs[0] + ": not a command file (binary bytes)";
        if (!error.empty())
        {
            oErr << "rasterdraw: " << error << "\n";
            return 1;
        }
        script.assign(bytes.begin(), bytes.end());
        next = 1;
    }
    // Only "--png OUT" may follow the script source, as exactly the last two arguments; anything
    // else goes to usageAt.
    if (next + 2 == iArgs.size() && iArgs[next] == "--png")
        pngPath = iArgs[next + 1];
    else if (next != iArgs.size())
        return usageAt(iArgs[next], oErr);
    // The pictures it loads it may replace (an edit in place), not its commands.
    cToolInputs commandFile;
    // With -e there is no command file, so no input is registered.
    if (next == 1)
        commandFile.addFile(iArgs[0], "the command file");
    std::string outputError;
    if (!pngPath.empty() && !commandFile.checkOutput(pngPath, outputError))
    {
        oErr << "rasterdraw: " << outputError << "\n";
        return 1;
    }

    Session session(oOut);
    try
    {
        // Commands are separated by semicolons or line ends.
        std::string command;
        // The appended ';' runs a last command that has no terminator. A semicolon always ends a
        // command, so no text argument can hold one.
        for (char c : script + ";")
        {
            if (c != ';' && c != '\n')
            {
                command += c;
                continue;
            }
            // A Failure from any command stops the script, and output from earlier commands has
            // already been printed.
            session.run(command);
            command.clear();
        }
        if (!pngPath.empty())
        {
            // When the script never made a canvas, target throws, so --png fails with code 2.
            sdCanvas& canvas = session.target();
            uint32_t crc = 0;
            std::string error;
            if (!writeRgbPng(pngPath, canvas.getPixels(), canvas.getWidth(), canvas.getHeight(), crc, &error))
                throw Failure{error, 1};
            // The printed line carries the CRC that writeRgbPng computed while writing.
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
