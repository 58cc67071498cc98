// The drawing-stream interpreter: one flat float array walked in place, record by record.
#include "engine/Gui/cGUIDrawingContext.h"

#include "engine/Gui/DrawingValues.h"
#include "engine/Gui/cQuilloGUIBitmap.h"
#include "engine/Gui/cQuilloGUIFont.h"
#include "engine/Gui/cUseCachedResourceInScope.h"
#include "midi/MidiEventUtils.h"
#include "platform/common/LogUtils.h"
#include "raster/sdBlend.h"
#include "raster/sdFont.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace GuiDrawing;

namespace
{
// Opcode plus eight fields: the shortest record of every opcode but popClip, and the length each
// fixed-size handler returns.
constexpr size_t kFixedRecord = 9;
// Opcode, fields 1 to 9, and field 10, which holds the count of byte floats that follow the head.
constexpr size_t kTextHead = 11;
// The spectrum record takes 18 floats in the stream; drawSpectrum reads fields 1 to 16.
constexpr size_t kSpectrumRecord = 18;

int32_t toInt(float iValue)
{
    return Model::truncateToInt(iValue);
}

// 0xRRGGBB held as a float.
uint32_t toColour(float iValue)
{
    return static_cast<uint32_t>(toInt(iValue));
}

// A fraction 0 to 1 as its 8-bit value: the low byte of the truncated alpha x 255.
int32_t toAlpha(float iValue)
{
    // For example, 0.5 gives 127.5, which truncates to 127, and 1.0 gives 255.
    return toInt(iValue * 255.0f) & 0xFF;
}

// The number of whole indexes counted from iFirst that stay below iLimit (a float from the stream).
double countBelow(float iLimit, double iFirst)
{
    // Example: iLimit 5.5 with iFirst 2 gives ceil(5.5) - 2 = 4, the indexes 2, 3, 4 and 5. A
    // limit at or below iFirst, or a NaN (the comparison fails), gives 0.
    return iLimit > iFirst ? std::ceil(double(iLimit)) - iFirst : 0.0;
}

// The clip saved on entry is restored on every way out.
class cSavedClip
{
public:
    // The copy operations are deleted, so each saved clip is restored exactly once. Because the
    // restore is in the destructor, it also runs when an exception unwinds through the scope.
    explicit cSavedClip(sdCanvas& ioCanvas) : fCanvas(ioCanvas) { fCanvas.getClip(fSaved); }
    ~cSavedClip() { fCanvas.setClip(fSaved); }
    cSavedClip(const cSavedClip&) = delete;
    cSavedClip& operator=(const cSavedClip&) = delete;

private:
    sdCanvas& fCanvas;
    sdRect fSaved;
};
} // namespace

// fDefaultFont is owned by the context, so it is released here.
cGUIDrawingContext::~cGUIDrawingContext()
{
    sdImage::release(&fDefaultFont);
}

void cGUIDrawingContext::drawFromFloatSpec(int iCount, const float* iStream, size_t iSize)
{
    if (!fBackBuffer.image || !iStream || iCount <= 0)
        return;
    // position advances by the length each record reports. A record that starts before count is
    // handled whole, even when its fields reach past count.
    const size_t count = static_cast<size_t>(iCount);
    size_t position = 0;
    while (position < count && position < iSize)
    {
        const float* record = iStream + position;
        const size_t available = iSize - position;
        // The default for every fixed-size record; the variable-length handlers and popClip
        // overwrite it.
        size_t used = kFixedRecord;
        const int32_t opcode = toInt(record[0]);
        // Known opcodes need the full nine floats before any field is read. popClip is exempt
        // because it takes one float. Unknown opcodes skip this check and reach the throw below.
        // Example: with five floats left, a drawFilledRect ends the loop, but a popClip still
        // runs.
        if (opcode != eDrawingOpcode_popClip && opcode >= eDrawingOpcode_drawBitmap &&
            opcode <= eDrawingOpcode_drawBeatGrid && available < kFixedRecord)
            return;
        switch (opcode)
        {
        case eDrawingOpcode_drawBitmap:
            drawBitmap(record);
            break;
        case eDrawingOpcode_drawText:
        case eDrawingOpcode_drawTextBlock:
            used = drawText(record, available, opcode == eDrawingOpcode_drawTextBlock);
            break;
        case eDrawingOpcode_drawFilledRect:
            // Fields 1 to 4 are the rectangle, field 5 the colour and field 6 the alpha fraction.
            fBackBuffer.fillRect(
                makeRect(toInt(record[1]), toInt(record[2]), toInt(record[3]), toInt(record[4])),
                toColour(record[5]), 0, toAlpha(record[6]));
            break;
        case eDrawingOpcode_drawRect:
            fBackBuffer.drawRectFrame(
                makeRect(toInt(record[1]), toInt(record[2]), toInt(record[3]), toInt(record[4])),
                clampCoordinate(toInt(record[5])), toColour(record[6]), 0, toAlpha(record[7]));
            break;
        case eDrawingOpcode_drawLine:
        case eDrawingOpcode_drawFilledPolygon:
            // The two share one layout; drawLine strokes the points and drawFilledPolygon fills
            // them.
            used = drawPath(record, available, opcode == eDrawingOpcode_drawLine);
            break;
        case eDrawingOpcode_drawCircle:
            fBackBuffer.fillEllipse(finiteOr0(record[1]), finiteOr0(record[2]), finiteOr0(record[3]),
                                    finiteOr0(record[4]), toColour(record[5]), 0, toAlpha(record[6]),
                                    finiteOr0(record[7]), -1);
            break;
        case eDrawingOpcode_pushClip:
            pushClip(record);
            break;
        case eDrawingOpcode_popClip:
            // popClip is the only one-float record. A pop with an empty stack is consumed and
            // changes nothing.
            used = 1;
            if (!fClipStack.empty())
            {
                // Restores the clip that the matching pushClip saved before narrowing it.
                fBackBuffer.setClip(fClipStack.back());
                fClipStack.pop_back();
            }
            break;
        case eDrawingOpcode_crushRect:
            crushRect(record);
            break;
        case eDrawingOpcode_drawRingPointer:
            fBackBuffer.fillRingWithPointer(finiteOr0(record[1]), finiteOr0(record[2]), finiteOr0(record[3]),
                                            finiteOr0(record[4]), toColour(record[5]), 0, toAlpha(record[6]),
                                            finiteOr0(record[7]), finiteOr0(record[8]), 1.0f, 1.0f);
            break;
        case eDrawingOpcode_drawArcBand:
            fBackBuffer.fillArcBand(finiteOr0(record[1]), finiteOr0(record[2]), finiteOr0(record[3]),
                                    finiteOr0(record[4]), finiteOr0(record[5]), toColour(record[6]), 0,
                                    toAlpha(record[7]), finiteOr0(record[8]), 1.0f);
            break;
        case eDrawingOpcode_drawSpectrum:
            // Returning, rather than breaking, also skips any records that follow.
            if (available < kSpectrumRecord)
                return;
            drawSpectrum(record);
            used = kSpectrumRecord;
            break;
        case eDrawingOpcode_drawBars:
            used = drawBars(record, available);
            break;
        case eDrawingOpcode_drawMidiPattern:
            drawMidiPattern(record);
            break;
        case eDrawingOpcode_drawBeatGrid:
            drawBeatGrid(record);
            break;
        default:
            QRV_THROW(std::runtime_error("cLuaGGUIWindow::drawFromFloatSpec() NO SUCH OPCODE!"));
        }
        // A zero length means the record ran past iSize. Stopping here keeps the loop from reading
        // the same position forever.
        if (used == 0)
            return;
        position += used;
    }
}

// Field 5 is the bitmap index, field 6 the frame, field 7 the alpha and field 8 the tint. The
// record always takes nine floats, so every early return keeps the stream aligned.
size_t cGUIDrawingContext::drawBitmap(const float* iRecord)
{
    const int32_t index = toInt(iRecord[5]);
    // A bitmap index out of range skips the record quietly, unlike a bad font index in drawText,
    // which throws.
    if (index < 0 || index >= static_cast<int32_t>(fBitmaps.size()))
        return kFixedRecord;
    cUseCachedResourceInScope use(fBitmaps[size_t(index)]);
    auto* bitmap = use.as<cQuilloGUIBitmap>();
    if (!bitmap || !bitmap->fCanvas.image)
        return kFixedRecord;
    int64_t x = toInt(iRecord[1]), y = toInt(iRecord[2]);
    int64_t width = toInt(iRecord[3]), height = toInt(iRecord[4]);
    const int64_t border = bitmap->fBorder;
    // The box grows by the border on each side. Example: box 10,10,20,20 with border 2 becomes
    // 8,8,24,24. The int64 arithmetic keeps large stream values from overflowing.
    if (border != 0)
    {
        x -= border;
        y -= border;
        width += 2 * border;
        height += 2 * border;
    }
    // At least one frame, so the division below never divides by zero.
    const int32_t frames = std::max(bitmap->fFrameCount, 1);
    int32_t frame = toInt(iRecord[6]);
    // A frame out of range falls back to the first frame.
    if (frame < 0 || frame >= frames)
        frame = 0;
    // Frames are stacked vertically. Example: canvas height 300 with 3 frames gives frameHeight
    // 100, so frame 2 reads from y 200.
    const int32_t frameHeight = bitmap->fCanvas.getHeight() / frames;
    const sdRect source{0, frame * frameHeight, bitmap->fCanvas.getWidth(), frameHeight};
    const int32_t alpha = toAlpha(iRecord[7]);
    const uint32_t tint = toColour(iRecord[8]);
    // Nine-slice bitmaps stretch to the box. Others are blitted unscaled and centred in it; for
    // example, a 20-wide frame in a 40-wide box starts 10 pixels in.
    if (bitmap->fNineSlice)
        fBackBuffer.drawNineSlice(&bitmap->fCanvas.image, makeRect(x, y, width, height), source,
                                  bitmap->fBlendMode, alpha, tint);
    else
        fBackBuffer.blitRect(&bitmap->fCanvas.image, clampCoordinate(x + (width - source.w) / 2),
                             clampCoordinate(y + (height - frameHeight) / 2), source, bitmap->fBlendMode,
                             alpha, tint);
    return kFixedRecord;
}

size_t cGUIDrawingContext::drawText(const float* iRecord, size_t iAvailable, bool iBlock)
{
    // A head that does not fit returns 0, which ends the interpretation.
    if (iAvailable < kTextHead)
        return 0;
    // The record always takes its n bytes, whatever the bytes ask for.
    const size_t n = static_cast<size_t>(std::max(toInt(iRecord[10]), 0));
    // available is at least kTextHead here, so the subtraction cannot wrap.
    if (n > iAvailable - kTextHead)
        return 0;
    const int32_t fontIndex = toInt(iRecord[5]);
    // An index past the list throws. A negative index selects fDefaultFont.
    if (fontIndex >= static_cast<int32_t>(fFonts.size()))
        QRV_THROW(
            std::runtime_error("cLuaGGUIWindow::drawFromFloatSpec() eDrawingOpcode_drawText no such font!"));
    cUseCachedResourceInScope use(fontIndex >= 0 ? fFonts[size_t(fontIndex)] : nullptr);
    sdImage* const* font = &fDefaultFont;
    if (fontIndex >= 0)
    {
        auto* guiFont = use.as<cQuilloGUIFont>();
        // A resource that is not a font skips the drawing but still consumes the bytes.
        if (!guiFont)
            return kTextHead + n;
        font = &guiFont->fFont;
    }

    const float* bytes = iRecord + kTextHead;
    fText.clear();
    // Each float carries one byte (its low 8 bits), decoded as UTF-8 into single-byte text. ASCII
    // is kept as is. A two-byte sequence becomes its code point, for example 0xC3 0xA9 gives (0x03
    // << 6) + 0x29 = 0xE9, or 0x01 above 0xFF. Three- and four-byte sequences become 0x01, and
    // their continuation bytes are skipped.
    for (size_t i = 0; i < n;)
    {
        const int lead = toInt(bytes[i++]) & 0xFF;
        if (lead < 0x80)
            fText.push_back(static_cast<char>(lead));
        else if ((lead & 0x20) == 0)
        {
            // A lead byte at the end of the bytes pairs with 0.
            const int next = i < n ? toInt(bytes[i++]) & 0xFF : 0;
            const int code = ((lead & 0x1F) << 6) + (next & 0x3F);
            fText.push_back(static_cast<char>(code > 0xFF ? 0x01 : code));
        }
        else
        {
            fText.push_back(0x01);
            i += (lead & 0x10) ? 3 : 2;
        }
    }
    // With no font image the record is consumed and nothing is drawn.
    if (!*font)
        return kTextHead + n;

    const int64_t x = toInt(iRecord[1]), y = toInt(iRecord[2]);
    const int64_t width = toInt(iRecord[3]), height = toInt(iRecord[4]);
    const uint32_t colour = toColour(iRecord[6]);
    const int32_t alpha = toAlpha(iRecord[7]);
    const int32_t alignment = toInt(iRecord[8]);
    // Field 9 minus one, clamped; for example, a field of 1 gives spacing 0.
    const auto spacing = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t(toInt(iRecord[9])) - 1, -kCoordinateLimit, kCoordinateLimit));
    // Added to the box's vertical middle to place the single line.
    const int64_t lineOffset = sdImage::getFontLineHeight(font) - sdImage::getHeight(font) / 2;
    const sdRect box = makeRect(x, y, width, height);
    // The clip narrows to the box for this record only; cSavedClip restores it when the method
    // returns.
    cSavedClip saved(fBackBuffer);
    fBackBuffer.intersectClip(box);
    if (iBlock)
    {
        // Alignment 1 maps to 0x11 and 2 maps to 0x12. Any other value is passed with kTextWrap
        // added.
        const int32_t flags = alignment == 1 ? 0x11 : alignment == 2 ? 0x12 : (alignment | kTextWrap);
        fBackBuffer.drawText(fText.c_str(), font, box.x, box.y, box, colour, flags, spacing,
                             eBlendMode_ColorMask, alpha);
    }
    else
    {
        // Example: x 10, width 100 and alignment 1 anchor at 60; alignment 2 anchors at 110, and
        // anything else anchors at 10.
        const int64_t anchor = alignment == 1 ? x + width / 2 : alignment == 2 ? x + width : x;
        fBackBuffer.drawTextLine(fText.c_str(), font, clampCoordinate(anchor),
                                 clampCoordinate(y + height / 2 + lineOffset), colour, alignment, spacing,
                                 eBlendMode_ColorMask, alpha);
    }
    return kTextHead + n;
}

size_t cGUIDrawingContext::drawPath(const float* iRecord, size_t iAvailable, bool iStroke)
{
    // Field 7 counts every point, including the two in fields 1 to 4. Example: a field of 4 gives
    // two extra pairs at fields 9 to 12, so the record takes 13 floats.
    const double points = countBelow(iRecord[7], 2.0);
    // The comparison runs in double so that a huge count cannot overflow before it is checked. The
    // caller has already ensured available is at least nine.
    if (points > double(iAvailable - kFixedRecord) / 2.0)
        return 0;
    const size_t tail = static_cast<size_t>(points);
    if (iStroke)
    {
        // Field 8 goes to strokeMoveTo as its third argument. Both branches build a path that the
        // single fillPath below renders with colour field 5 and alpha field 6.
        fBackBuffer.strokeMoveTo(finiteOr0(iRecord[1]), finiteOr0(iRecord[2]), finiteOr0(iRecord[8]));
        fBackBuffer.strokeLineTo(finiteOr0(iRecord[3]), finiteOr0(iRecord[4]));
        for (size_t i = 0; i < tail; ++i)
            fBackBuffer.strokeLineTo(finiteOr0(iRecord[9 + 2 * i]), finiteOr0(iRecord[10 + 2 * i]));
    }
    else
    {
        fBackBuffer.beginPathAt(finiteOr0(iRecord[1]), finiteOr0(iRecord[2]));
        fBackBuffer.pathLineTo(finiteOr0(iRecord[3]), finiteOr0(iRecord[4]));
        for (size_t i = 0; i < tail; ++i)
            fBackBuffer.pathLineTo(finiteOr0(iRecord[9 + 2 * i]), finiteOr0(iRecord[10 + 2 * i]));
    }
    fBackBuffer.fillPath(toColour(iRecord[5]), eBlendMode_ColorMask, toAlpha(iRecord[6]));
    return kFixedRecord + 2 * tail;
}

// The current clip is pushed before narrowing, so popClip can restore it.
void cGUIDrawingContext::pushClip(const float* iRecord)
{
    sdRect current;
    fBackBuffer.getClip(current);
    fClipStack.push_back(current);
    const int64_t x = toInt(iRecord[1]), y = toInt(iRecord[2]);
    const int64_t left = std::max<int64_t>(current.x, x);
    const int64_t top = std::max<int64_t>(current.y, y);
    // Right and bottom are clamped to at least left and top, so a rectangle outside the clip gives
    // an empty clip rather than a negative size. Example: clip 0,0,100,100 and record 80,80,50,50
    // give 80,80,20,20.
    const int64_t right =
        std::max(std::min<int64_t>(int64_t(current.x) + current.w, x + toInt(iRecord[3])), left);
    const int64_t bottom =
        std::max(std::min<int64_t>(int64_t(current.y) + current.h, y + toInt(iRecord[4])), top);
    fBackBuffer.setClip(makeRect(left, top, right - left, bottom - top));
}

// Applies a per-row sample-and-hold to the first three bytes of each pixel. A new source pixel is
// taken each time phase reaches 128 (one column, in 1/128 steps). Output moves from the previous
// sample toward the held one by a 14-bit weight, is masked to fewer bits, then blended in by
// opacity. The fourth byte is never written.
void cGUIDrawingContext::crushRect(const float* iRecord)
{
    // Fixed-point steps beyond these change nothing visible and would overflow the row's weight.
    constexpr int64_t kMaxFixed = int64_t(1) << 16;
    // Field 5 in 1/128 units; for example, 0.5 gives 64, so a new sample is taken every second
    // column.
    const int64_t step = std::clamp<int64_t>(toInt(iRecord[5] * 128.0f), -kMaxFixed, kMaxFixed);
    // Field 7 of 1 gives hold 0, which is a pure hold. A field of 0 gives hold 128, and with step
    // 64 the weight runs 0, 8192 and back to 0, a linear blend between the last two samples.
    const int64_t hold = std::clamp<int64_t>(toInt((1.0f - iRecord[7]) * 128.0f), -kMaxFixed, kMaxFixed);
    float depth = iRecord[6];
    // The test is written negated so that NaN also falls to the minimum.
    if (!(depth > 0.001f))
        depth = 0.001f;
    // Above 1 the shift count would be negative.
    depth = std::min(depth, 1.0f);
    // Depth 1 shifts 0, giving mask 255. Depth 0.5 shifts 4, giving 240. Depth 0.001 truncates
    // 7.992 to 7, giving 128.
    const int64_t mask = 256 - (int64_t(1) << toInt((1.0f - depth) * 8.0f));
    // Field 8 scaled to 16 bits; 1.0 gives 65535, which almost fully replaces the pixel.
    const int64_t opacity = toInt(iRecord[8] * 65535.0f);

    sdImage& image = *fBackBuffer.image;
    const int64_t x = toInt(iRecord[1]), y = toInt(iRecord[2]);
    // Columns and rows are limited to the image's clip bounds.
    const int64_t firstColumn = std::max<int64_t>(x, image.clipLeft);
    const int64_t endColumn = std::min<int64_t>(x + toInt(iRecord[3]), image.clipRight);
    const int64_t endRow = std::min<int64_t>(y + toInt(iRecord[4]), image.clipBottom);
    if (firstColumn >= endColumn)
        return;
    for (int64_t row = std::max<int64_t>(y, image.clipTop); row < endRow; ++row)
    {
        auto* pixels = reinterpret_cast<uint8_t*>(image.pixels + row * image.width);
        // phase starts at 128, so the first column samples at once. A weight of 16384 is 1.0 in
        // 14-bit fixed point.
        int64_t phase = 128;
        int64_t weight = 16384;
        // The pixel left of the first column seeds both samples; at column 0 the pixel seeds
        // itself.
        const uint8_t* first = pixels + (firstColumn > 0 ? firstColumn - 1 : 0) * 4;
        int64_t held[3] = {first[0], first[1], first[2]};
        int64_t previous[3] = {held[0], held[1], held[2]};
        for (int64_t column = firstColumn; column < endColumn; ++column)
        {
            uint8_t* pixel = pixels + column * 4;
            // At most one sample per column, whatever the step.
            if (phase >= 128)
            {
                phase -= 128;
                weight -= hold * 128;
                for (int b = 0; b < 3; ++b)
                {
                    previous[b] = held[b];
                    held[b] = pixel[b];
                }
            }
            for (int b = 0; b < 3; ++b)
            {
                const int64_t v = (previous[b] + (((held[b] - previous[b]) * weight) >> 14)) & mask;
                pixel[b] = static_cast<uint8_t>(pixel[b] + (((v - pixel[b]) * opacity) >> 16));
            }
            phase += step;
            weight += step * hold;
        }
    }
}

// Field 7 is the bar count and field 8 the bar width. Top and bottom offsets from y follow in
// pairs from field 9. Bar i starts at x + i × width / bars; for example, width 100 with 4 bars
// starts them at 0, 25, 50 and 75.
size_t cGUIDrawingContext::drawBars(const float* iRecord, size_t iAvailable)
{
    const float bars = iRecord[7];
    const double pairs = countBelow(bars, 0.0);
    if (pairs > double(iAvailable - kFixedRecord) / 2.0)
        return 0;
    const size_t count = static_cast<size_t>(pairs);
    const float x = finiteOr0(iRecord[1]), y = finiteOr0(iRecord[2]);
    const float width = finiteOr0(iRecord[3]), height = finiteOr0(iRecord[4]);
    const uint32_t colour = toColour(iRecord[5]);
    const int32_t alpha = toAlpha(iRecord[6]);
    const int32_t barWidth = clampCoordinate(toInt(iRecord[8]));
    cSavedClip saved(fBackBuffer);
    // Bars are clipped to the record's box; cSavedClip restores the clip on return.
    fBackBuffer.intersectClip(makeRect(toInt(x), toInt(y), toInt(width), toInt(height)));
    for (size_t i = 0; i < count; ++i)
    {
        // Offsets are truncated to whole pixels before y is added.
        const float top = float(toInt(iRecord[9 + 2 * i])) + y;
        const float bottom = float(toInt(iRecord[10 + 2 * i])) + y;
        fBackBuffer.fillRect({toCoordinate(x + float(i) * width * (1.0f / bars)), toCoordinate(top), barWidth,
                              toCoordinate(bottom - top)},
                             colour, eBlendMode_ColorMask, alpha);
    }
    return kFixedRecord + 2 * count;
}

// Draws note-on events from a store blob as marks in six lanes across the box. Field 7 scales
// event time and field 6 scales alpha.
void cGUIDrawingContext::drawMidiPattern(const float* iRecord)
{
    const float x = finiteOr0(iRecord[1]), y = finiteOr0(iRecord[2]);
    const float width = finiteOr0(iRecord[3]), height = finiteOr0(iRecord[4]);
    const uint32_t colour = toColour(iRecord[5]);
    const float velocityScale = finiteOr0(iRecord[6]);
    const float length = finiteOr0(iRecord[7]);
    const int32_t id = toInt(iRecord[8]);
    // A width of 0 or less has no end fraction; an id that is no blob has no events.
    if (!fStore || width <= 0.0f || length * 4.0f == 0.0f || id < 0 || id >= fStore->getNumObjects() ||
        !fStore->isString(id))
        return;
    // fEvents is refilled for each record from the string object id.
    Model::readMidiEventsFromBlob(fStore, id, fEvents);
    // Notes at or past the last four pixels of the width draw as a 4-pixel bar at that point.
    // Example: width 200 gives 0.98.
    const float endFraction = 1.0f - 4.0f / width;
    const float laneHeight = height / 6.0f;
    for (const cMidiEvent& event : fEvents)
    {
        // Any note-on status (0x90 to 0x9F) is drawn, on any channel; all other events are
        // skipped.
        if ((event.fStatus & 0xF0) != 0x90)
            continue;
        const float t = float(event.fTime) / (length * 1920.0f);
        // Events after the pattern length are skipped.
        if (t > 1.0f)
            continue;
        // Velocity 127 gives 1.0 × velocityScale; velocity 0 gives 0.15 × velocityScale.
        const float noteAlpha = (float(event.fData2) * 0.85f / 127.0f + 0.15f) * velocityScale;
        const int32_t alpha = toAlpha(noteAlpha);
        const int lane = NoteToDrumLane(event.fData1);
        if (t < endFraction)
        {
            // A right-pointing triangle: a vertical edge the lane's height at the note's time,
            // with its tip at the lane centre 2% of the width later.
            const float left = x + t * width;
            const float centre = y + (float(lane) + 0.5f) * laneHeight;
            fBackBuffer.beginPathAt(finiteOr0(left), finiteOr0(centre - laneHeight / 2.0f));
            fBackBuffer.pathLineTo(finiteOr0(left), finiteOr0(centre + laneHeight / 2.0f));
            fBackBuffer.pathLineTo(finiteOr0(left + width * 0.02f), finiteOr0(centre));
            fBackBuffer.fillPath(colour, eBlendMode_ColorMask, alpha);
        }
        else
            fBackBuffer.fillRect({toCoordinate(x + endFraction * width),
                                  toCoordinate(y + float(lane) * laneHeight), 4, toCoordinate(laneHeight)},
                                 colour, eBlendMode_ColorMask, alpha);
    }
}

// Line i sits at fraction i / (field 7 × 4) of the width. Each group of 16 starts with a 3-pixel
// line; the others are 1 pixel wide. Example: field 7 of 1 with no swing draws five lines at 0,
// 0.25, 0.5, 0.75 and 1.0.
void cGUIDrawingContext::drawBeatGrid(const float* iRecord)
{
    const float x = finiteOr0(iRecord[1]), y = finiteOr0(iRecord[2]);
    const float width = finiteOr0(iRecord[3]);
    const int32_t top = toCoordinate(y), height = toCoordinate(iRecord[4]);
    const uint32_t colour = toColour(iRecord[5]);
    const int32_t alpha = toAlpha(iRecord[6]);
    const float steps = iRecord[7] * 4.0f;
    // Zero, negative or NaN counts draw nothing.
    if (!(steps > 0.0f))
        return;
    // Field 8 of 0.5 gives no shift. For 0.75, e is 0.5 and shift 0.25; for 0.25, the shift is
    // -0.25. Only odd-indexed lines move.
    const float e = (finiteOr0(iRecord[8]) - 0.5f) * 2.0f;
    const float shift = e >= 0.0f ? e * e : -e * e;
    // Whole sixteenths: a float count would stop advancing on a long grid.
    int64_t group = 0;
    int64_t j = 0;
    for (int drawn = 0; drawn < kMaxBeatGridLines;)
    {
        const float position = (float(group * 16 + j) + (j % 2 == 1 ? shift : 0.0f)) / steps;
        // The step at j 17 draws nothing and does not count toward the limit; it starts the next
        // group at index group × 16.
        if (j > 16)
        {
            j = 0;
            ++group;
        }
        else
        {
            // Group starts are 3 pixels wide, centred by the -1 offset.
            if (j == 0)
                fBackBuffer.fillRect({toCoordinate(x + position * width - 1.0f), top, 3, height}, colour, 0,
                                     alpha);
            else
                fBackBuffer.fillRect({toCoordinate(x + position * width), top, 1, height}, colour, 0, alpha);
            ++j;
            ++drawn;
        }
        // The line at or past the right edge is still drawn before the loop stops, unless it falls
        // on the resetting step.
        if (!(position < 1.0f))
            break;
    }
}

void cGUIDrawingContext::drawSpectrum(const float* iRecord)
{
    // Fields 1 to 11 are passed raw. Field 12 is passed as an integer, fields 13 and 15 as
    // colours, and fields 14 and 16 as alphas.
    fSpectrum.draw(fBackBuffer, iRecord[1], iRecord[2], iRecord[3], iRecord[4], iRecord[5], iRecord[6],
                   iRecord[7], iRecord[8], iRecord[9], iRecord[10], iRecord[11], toInt(iRecord[12]),
                   toColour(iRecord[13]), toAlpha(iRecord[14]), toColour(iRecord[15]), toAlpha(iRecord[16]));
}
