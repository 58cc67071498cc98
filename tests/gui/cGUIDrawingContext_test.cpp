/*
 * Tests cGUIDrawingContext's interpreter for drawing streams: flat float arrays of records, each
 * an opcode from 1000 up followed by its operands, some with a tail whose length a count in the
 * record gives. DrawingBench holds the context and back buffer. run feeds it a stream, and pixel
 * and clip read the result back. The tests pin each record's length by placing a fill after it.
 * They also check what an unknown opcode, a cut record, a hostile count or value, or a missing
 * font, bitmap or blob does.
 */
#include "engine/Gui/cGUIDrawingContext.h"

#include "midi/MidiEventUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "raster/sdBlend.h"
#include "tests/gui/DrawingTestSupport.h"
#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <stdexcept>

using qrvtest::DrawingBench;

namespace
{
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0x00FF0000u; // an opaque fill stores the colour word as given

// A fill record is 9 floats: opcode 1002, the rectangle, colour, alpha and two zeros. The colour
// word travels as a float; 0xFF0000 is 16711680, below 2^24, so the float holds it exactly.
std::vector<float> fill(int x, int y, int w, int h, float colour = 0xFF0000, float alpha = 1.0f)
{
    return {1002, float(x), float(y), float(w), float(h), colour, alpha, 0, 0};
}

// Taking a by value lets a stream be written as a sum of records, each copied onto the end.
std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The places along a row (or a column) at which the pixel differs from black.
std::vector<int> painted(const DrawingBench& iBench, int iFixed, bool iAlongRow)
{
    const sdCanvas& canvas = iBench.fContext.fBackBuffer;
    std::vector<int> places;
    for (int i = 0; i < (iAlongRow ? canvas.getWidth() : canvas.getHeight()); ++i)
        if ((iAlongRow ? iBench.pixel(i, iFixed) : iBench.pixel(iFixed, i)) != kBlack)
            places.push_back(i);
    return places;
}

std::vector<int> paintedColumns(const DrawingBench& iBench, int iRow)
{
    return painted(iBench, iRow, true);
}

std::vector<int> paintedRows(const DrawingBench& iBench, int iColumn)
{
    return painted(iBench, iColumn, false);
}

// Returns the runtime_error text, or an empty string when the run throws nothing; other exception
// types pass through.
std::string runError(DrawingBench& ioBench, const std::vector<float>& iStream)
{
    try
    {
        ioBench.run(iStream);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "";
}

TEST(DrawingStream, FillsExactlyTheRectangleAndCountZeroDrawsNothing)
{
    DrawingBench bench(16, 12);
    const auto stream = fill(2, 3, 4, 5);
    // A float count of 0 reads no record, so the fill is not drawn yet.
    bench.fContext.drawFromFloatSpec(0, stream.data(), stream.size());
    EXPECT_EQ(bench.pixel(2, 3), kBlack);
    bench.run(stream);
    // Only pixels with 2 <= x < 6 and 3 <= y < 8 turn red, so the right and bottom edges are
    // exclusive.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(bench.pixel(x, y), (x >= 2 && x < 6 && y >= 3 && y < 8) ? kRed : kBlack)
                << x << "," << y;
    // An alpha whose 8-bit value is 0 draws nothing; alpha 1.004 wraps to 0 as well.
    bench.run(fill(0, 0, 1, 1, 0xFF, 0.0f) + fill(1, 0, 1, 1, 0xFF, 1.004f));
    EXPECT_EQ(bench.pixel(0, 0), kBlack);
    EXPECT_EQ(bench.pixel(1, 0), kBlack);
}

TEST(DrawingStream, AnUnknownOpcodeThrowsAndKeepsWhatWasDrawn)
{
    // One opcode below and one above the 1000 to 1016 range this file uses.
    for (float opcode : {999.0f, 1017.0f})
    {
        DrawingBench bench(8, 8);
        EXPECT_EQ(runError(bench, fill(0, 0, 2, 2) + std::vector<float>{opcode, 0, 0, 0, 0, 0, 0, 0, 0} +
                                      fill(4, 4, 2, 2)),
                  "cLuaGGUIWindow::drawFromFloatSpec() NO SUCH OPCODE!");
        // The fill before the bad opcode stays, and the one after it is never reached.
        EXPECT_EQ(bench.pixel(1, 1), kRed);
        EXPECT_EQ(bench.pixel(4, 4), kBlack);
    }
}

TEST(DrawingStream, RecordsPastTheArrayEndQuietly)
{
    DrawingBench bench(8, 8);
    // The count says more than the array holds: the cut fill is not drawn and nothing throws.
    const auto stream = fill(0, 0, 2, 2) + std::vector<float>{1002, 4, 4, 2};
    bench.fContext.drawFromFloatSpec(100, stream.data(), stream.size());
    EXPECT_EQ(bench.pixel(0, 0), kRed);
    EXPECT_EQ(bench.pixel(4, 4), kBlack);
    // Tails asking for more than is there: a text of 1e9 bytes, a line of 1e9 points, 1e9 bars.
    for (const auto& hostile : {std::vector<float>{1001, 0, 0, 8, 8, -1, 0xFF, 1, 0, 1, 1e9f, 65},
                                std::vector<float>{1004, 0, 0, 5, 5, 0xFF, 1, 1e9f, 1, 3, 3},
                                std::vector<float>{1014, 0, 0, 8, 8, 0xFF, 1, 1e9f, 1, 0, 4}})
    {
        DrawingBench other(8, 8);
        other.run(hostile + fill(6, 6, 1, 1));
        // The fill after an oversized record is taken as part of that record's tail, so it stays
        // black and the run does not throw.
        EXPECT_EQ(other.pixel(6, 6), kBlack);
    }
    // A record that starts before the count is read to its end.
    DrawingBench whole(8, 8);
    const auto one = fill(1, 1, 1, 1);
    // Count 1 ends one float into this 9-float fill, yet the pixel is drawn.
    whole.fContext.drawFromFloatSpec(1, one.data(), one.size());
    EXPECT_EQ(whole.pixel(1, 1), kRed);
}

// Text records: their length, and the characters they decode to (drawn with the default font beside the
// same text drawn directly).
struct TextCase
{
    const char* fLabel;
    // One byte per float, read as UTF-8.
    std::vector<float> fBytes;
    // What the default font should draw. Code points up to 0xFF become one byte of that value, and
    // larger ones become 0x01.
    std::string fDrawn;
};

class TextRecord : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(TextRecord, TakesElevenPlusNFloatsAndDecodesUtf8)
{
    const TextCase& c = GetParam();
    DrawingBench bench(64, 24);
    // Opcode 1001, the area, font index -1 for the default font, colour, three floats this test
    // keeps fixed, then the byte count n and the n bytes.
    std::vector<float> text{1001, 0, 0, 64, 24, -1, 0xFFFFFF, 1, 0, 1, float(c.fBytes.size())};
    text.insert(text.end(), c.fBytes.begin(), c.fBytes.end());
    EXPECT_EQ(text.size(), 11 + c.fBytes.size());
    // The fill lands at (63, 23) only if the text record ended after exactly 11 + n floats.
    bench.run(text + fill(63, 23, 1, 1));
    EXPECT_EQ(bench.pixel(63, 23), kRed) << "the next record was not read where it starts";

    DrawingBench expected(64, 24);
    sdImage* font = expected.fContext.fDefaultFont;
    // The expected text is drawn at x 0 and at y 12, half of the 24-pixel height, moved down by
    // the font's line height less half its image height.
    const int32_t lineOffset = sdImage::getFontLineHeight(&font) - sdImage::getHeight(&font) / 2;
    expected.fContext.fBackBuffer.drawTextLine(c.fDrawn.c_str(), &font, 0, 12 + lineOffset, 0xFFFFFF, 0, 0,
                                               eBlendMode_ColorMask, 255);
    // The same fill is drawn here so the two buffers can match word for word.
    expected.run(fill(63, 23, 1, 1));
    EXPECT_EQ(qrvimage::canvasWords(bench.fContext.fBackBuffer),
              qrvimage::canvasWords(expected.fContext.fBackBuffer));
}

// Each expected string follows the decode. 0xC3 0xA9 is U+00E9 and draws as byte 0xE9. A lone lead
// 0xC3 keeps its payload shifted by six: (0xC3 & 0x1F) << 6 = 0xC0. The euro sign and U+0141 lie
// above 0xFF and draw as 0x01. The last argument names each case by fLabel.
INSTANTIATE_TEST_SUITE_P(
    Utf8, TextRecord,
    ::testing::Values(TextCase{"ascii", {'H', 'i'}, "Hi"}, TextCase{"twoByte", {0xC3, 0xA9}, "\xE9"},
                      TextCase{"threeByte", {0xE2, 0x82, 0xAC}, "\x01"},
                      TextCase{"zeroEndsTheText", {'a', 0, 'b'}, "a"},
                      TextCase{"aboveLatin1", {0xC5, 0x81, 'x'}, "\x01x"},
                      TextCase{"missingContinuation", {'a', 0xC3}, "a\xC0"},
                      // A lead byte asking for bytes beyond n takes only what the record holds.
                      TextCase{"cutThreeByte", {'a', 0xE2}, "a\x01"},
                      TextCase{"cutFourByte", {0xF0, 0x9F}, "\x01"}),
    [](const auto& iInfo) { return std::string(iInfo.param.fLabel); });

TEST(DrawingStream, FontIndexesAndTheirErrors)
{
    DrawingBench bench(32, 16);
    // addFont returns a font that counts how often it is acquired and released.
    auto font = bench.addFont(qrvtest::makeSolidFont());
    // Font index 0 picks the font just added.
    const std::vector<float> withFont0{1001, 0, 0, 32, 16, 0, 0xFFFFFF, 1, 0, 1, 1, 'A'};
    bench.run(withFont0);
    EXPECT_FALSE(paintedRows(bench, 1).empty());
    // The font is acquired once for the text and released once after it.
    EXPECT_EQ(font->fAcquires, 1);
    EXPECT_EQ(font->fReleases, 1);
    std::vector<float> noSuchFont = withFont0;
    // With one font added, index 1 names no font.
    noSuchFont[5] = 1;
    EXPECT_EQ(runError(bench, noSuchFont),
              "cLuaGGUIWindow::drawFromFloatSpec() eDrawingOpcode_drawText no such font!");
    // Opcode 1013 uses the text record's layout and fails the same font lookup with the same
    // message.
    noSuchFont[0] = 1013;
    EXPECT_EQ(runError(bench, noSuchFont),
              "cLuaGGUIWindow::drawFromFloatSpec() eDrawingOpcode_drawText no such font!");
    // The text restores the clip it narrowed.
    EXPECT_EQ(bench.clip().w, 32);
}

TEST(DrawingStream, ClipsPushAndPop)
{
    DrawingBench bench(16, 16);
    // A pop with no clip pushed leaves the full 16-pixel clip.
    bench.run(std::vector<float>{1008});
    EXPECT_EQ(bench.clip().w, 16);
    // The second clip lies wholly outside the first, so the clip becomes 0 wide and the
    // full-canvas fill draws nothing.
    bench.run(std::vector<float>{1007, 4, 4, 8, 8, 0, 0, 0, 0} +
              std::vector<float>{1007, 20, 20, 5, 5, 0, 0, 0, 0} + fill(0, 0, 16, 16));
    EXPECT_EQ(bench.clip().w, 0);
    EXPECT_EQ(bench.pixel(5, 5), kBlack);
    // One pop returns to the {4, 4, 8, 8} clip, so the green fill reaches (4, 4) but not (3, 3).
    bench.run(std::vector<float>{1008} + fill(0, 0, 16, 16, 0x00FF00));
    EXPECT_EQ(bench.pixel(4, 4), 0x0000FF00u);
    EXPECT_EQ(bench.pixel(3, 3), kBlack);
    // The second pop finds the stack empty and keeps the full clip.
    bench.run(std::vector<float>{1008, 1008});
    EXPECT_EQ(bench.clip().w, 16);
    EXPECT_TRUE(bench.fContext.fClipStack.empty());
}

TEST(DrawingStream, BitmapsDrawTheirFrameCentred)
{
    // 2 x 8 with 4 frames of 2 rows, each its own colour.
    std::vector<uint32_t> words;
    // Frame f's words are 0xFF000010 × (f + 1) modulo 2^32. Frame 2 gives 0xFD000030, whose colour
    // bits are the 0x30 checked below.
    for (uint32_t frame = 0; frame < 4; ++frame)
        for (int i = 0; i < 4; ++i)
            words.push_back(0xFF000010u * (frame + 1));
    DrawingBench bench(16, 16);
    auto held = bench.addBitmap(qrvtest::makeBitmap(2, 8, words, 4));
    // The frame 2 centred in {4, 4, 6, 4}: at (6, 5).
    bench.run(std::vector<float>{1000, 4, 4, 6, 4, 0, 2, 1, 0x808080});
    // A 2 × 2 frame centred in 6 × 4 at (4, 4) lands at x = 4 + (6 - 2) / 2 = 6 and y = 4 + (4 -
    // 2) / 2 = 5.
    EXPECT_EQ(paintedColumns(bench, 5), (std::vector<int>{6, 7}));
    EXPECT_EQ(paintedRows(bench, 6), (std::vector<int>{5, 6}));
    EXPECT_EQ(bench.pixel(6, 5) & 0xFFFFFFu, 0x30u);
    // The single draw acquires the bitmap once and releases it once.
    EXPECT_EQ(held->fAcquires, 1);
    EXPECT_EQ(held->fReleases, 1);
    // A frame at the frame count, or negative, is frame 0; an index outside the list draws nothing.
    for (float frame : {4.0f, -3.0f})
    {
        DrawingBench other(16, 16);
        other.addBitmap(qrvtest::makeBitmap(2, 8, words, 4));
        other.run(std::vector<float>{1000, 0, 0, 2, 2, 0, frame, 1, 0x808080});
        // Colour bits 0x10 belong to frame 0.
        EXPECT_EQ(other.pixel(0, 0) & 0xFFFFFFu, 0x10u) << frame;
    }
    DrawingBench outside(16, 16);
    auto unused = outside.addBitmap(qrvtest::makeBitmap(2, 8, words, 4));
    // Indexes 1 and -1 both miss the list, which holds one bitmap.
    outside.run(std::vector<float>{1000, 0, 0, 2, 2, 1, 0, 1, 0x808080} +
                std::vector<float>{1000, 0, 0, 2, 2, -1, 0, 1, 0x808080});
    EXPECT_TRUE(paintedRows(outside, 0).empty());
    // A bitmap that is never drawn is never acquired.
    EXPECT_EQ(unused->fAcquires, 0);
}

TEST(DrawingStream, LineAndPolygonTails)
{
    // Point count 2 is 9 floats, 4 is 13; 3.5 runs the tail loop for points 2 and 3.
    for (auto [count, tail] :
         std::vector<std::pair<float, size_t>>{{2, 0}, {4, 4}, {3.5f, 4}, {0, 0}, {-7, 0}})
    {
        // Counts below 2, here 0 and -7, add no tail floats, as count 2 does. Each point past the
        // second adds 2 floats.
        for (float opcode : {1004.0f, 1005.0f})
        {
            DrawingBench bench(16, 16);
            std::vector<float> stream{opcode, 1, 1, 8, 1, 0xFF, 1, count, 2};
            for (size_t i = 0; i < tail; ++i)
                stream.push_back(float(3 + i));
            // The fill at (15, 15) is drawn only if the record's length came out as head plus
            // tail.
            bench.run(stream + fill(15, 15, 1, 1));
            EXPECT_EQ(bench.pixel(15, 15), kRed) << opcode << " with " << count << " points";
        }
    }
}

TEST(DrawingStream, BarsFillFromTopToBottomPlusY)
{
    DrawingBench bench(40, 140);
    // Three bars across 30 pixels: x = 0, 10, 20; the pair (10, 30) at y 100 fills rows 110 to 129.
    bench.run(std::vector<float>{1014, 0, 100, 30, 40, 0xFF0000, 1, 3, 4, 10, 30, 0, 5, 35, 50} +
              fill(39, 0, 1, 1));
    // After the count 3 comes 4, matching the 4 columns each bar paints. Then comes one pair per
    // bar, measured down from y: (10, 30) gives rows 110 to 129, (0, 5) rows 100 to 104, and (35,
    // 50) rows 135 to 149.
    EXPECT_EQ(paintedRows(bench, 1),
              []
              {
                  std::vector<int> rows;
                  for (int y = 110; y < 130; ++y)
                      rows.push_back(y);
                  return rows;
              }());
    EXPECT_EQ(paintedRows(bench, 11), (std::vector<int>{100, 101, 102, 103, 104}));
    // The bar reaching below y + height is cut by the bars' clip.
    EXPECT_EQ(paintedRows(bench, 21).front(), 135);
    // The third bar's rows stop at 139, below the clip's bottom at y + height = 140.
    EXPECT_EQ(paintedRows(bench, 21).back(), 139);
    EXPECT_EQ(paintedColumns(bench, 120), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(bench.pixel(39, 0), kRed);
    // The bars' clip has been removed again by the time the record ends.
    EXPECT_EQ(bench.clip().h, 140);
}

TEST(DrawingStream, CrushRect)
{
    std::vector<uint32_t> words;
    // Alpha 0x80, with a colour that differs for each of the 64 pixels.
    for (uint32_t i = 0; i < 64; ++i)
        words.push_back(0x80000000u | (i * 0x030507u));
    const auto crushed = [&](std::vector<float> iRecord)
    {
        DrawingBench bench(8, 8);
        // The 8 × 8 back buffer starts as those 64 words.
        bench.fContext.fBackBuffer.createImage(8, 8, 0, words.data(), -1, 0);
        bench.run(iRecord);
        return qrvimage::canvasWords(bench.fContext.fBackBuffer);
    };
    // Step 1, depth 1, mix 1, opacity 1: unchanged; opacity 0: unchanged; depth 2 counts as 1.
    EXPECT_EQ(crushed({1009, 0, 0, 8, 8, 1, 1, 1, 1}), words);
    EXPECT_EQ(crushed({1009, 0, 0, 8, 8, 0.3f, 0.5f, 0, 0}), words);
    EXPECT_EQ(crushed({1009, 0, 0, 8, 8, 1, 2, 1, 1}), words);
    // Depth 0.5 clears the low 4 bits of each colour byte and leaves alpha.
    std::vector<uint32_t> masked = words;
    for (uint32_t& word : masked)
        word &= 0xFFF0F0F0u;
    EXPECT_EQ(crushed({1009, 0, 0, 8, 8, 1, 0.5f, 1, 1}), masked);
    // Step 0.5 holds every sample for two pixels, from the pixel left of the first column.
    const auto held = crushed({1009, 2, 1, 4, 1, 0.5f, 1, 1, 1});
    // Row 1 begins at word 8, and only the colour bits are compared.
    EXPECT_EQ(held[8 + 2] & 0xFFFFFF, words[8 + 2] & 0xFFFFFF);
    EXPECT_EQ(held[8 + 3] & 0xFFFFFF, words[8 + 2] & 0xFFFFFF);
    EXPECT_EQ(held[8 + 4] & 0xFFFFFF, words[8 + 4] & 0xFFFFFF);
    EXPECT_EQ(held[8 + 5] & 0xFFFFFF, words[8 + 4] & 0xFFFFFF);
    // Column 6 is past x + width = 6, so its whole word is untouched.
    EXPECT_EQ(held[8 + 6], words[8 + 6]);
}

class MidiPattern : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own store, attached to the bench's context so pattern records can
        // read blobs from it.
        fStore = Model::createStore(100);
        fBench.fContext.fStore = fStore;
        fBlob = fStore->createObject("pattern", 1);
    }
    void events(const std::vector<cMidiEvent>& iEvents)
    {
        // The events are stored as the raw bytes of the cMidiEvent array.
        fStore->setString(fBlob, iEvents.data(), int(iEvents.size() * sizeof(cMidiEvent)));
    }
    std::shared_ptr<Model::iStore> fStore;
    DrawingBench fBench{120, 60};
    int fBlob = -1;
};

TEST_F(MidiPattern, NotesLandInTheirLaneAtTheirTime)
{
    // 4 quarters over 100 pixels at x 10, lanes of 10 pixels from y 0.
    events({makeMidiEvent(3840, 0x99, 36, 127), makeMidiEvent(0, 0x90, 40, 127),
            makeMidiEvent(7680, 0x90, 40, 127), makeMidiEvent(7681, 0x90, 36, 127),
            makeMidiEvent(100, 0x80, 36, 127)});
    // Opcode 1015: the area, colour, alpha, length 4 in quarters and the blob's id as a float.
    fBench.run({1015, 10, 0, 100, 60, 0xFF0000, 1, 4, float(fBlob)});
    // Note 36 at tick 3840: a triangle from x 60 in the bottom lane (rows 50 to 59).
    const std::vector<int> bottom = paintedColumns(fBench, 55);
    ASSERT_FALSE(bottom.empty());
    // Tick 3840 at x 60 is 50 of the 100 pixels, half of 4 quarters, so 7680 ticks span the whole
    // length.
    EXPECT_EQ(bottom.front(), 60);
    EXPECT_LE(bottom.back(), 62);
    // Note 40 at 0 in lane 4; at the very end the 4-pixel rectangle at 10 + 0.96 x 100.
    const std::vector<int> lane4 = paintedColumns(fBench, 45);
    ASSERT_GE(lane4.size(), 5u);
    EXPECT_EQ(lane4.front(), 10);
    // At 7680 ticks the scale gives x 110, but the 4-pixel rectangle sits at 106 to 109, inside x
    // + width.
    EXPECT_EQ(std::vector<int>(lane4.end() - 4, lane4.end()), (std::vector<int>{106, 107, 108, 109}));
    EXPECT_EQ(paintedRows(fBench, 107), (std::vector<int>{40, 41, 42, 43, 44, 45, 46, 47, 48, 49}));
    // Nothing beyond the length, nothing for the note-off.
    EXPECT_TRUE(paintedColumns(fBench, 52).size() <= 3u);
}

TEST_F(MidiPattern, NothingForAZeroWidthLengthOrAnIdWithoutBlob)
{
    events({makeMidiEvent(0, 0x90, 36, 127)});
    const int floatId = fStore->createObject("number", 0);
    // Width 0, width -5, length 0, an id that holds no blob, an id beyond the store and -1 each
    // draw nothing.
    for (const auto& record : {std::vector<float>{1015, 10, 0, 0, 60, 0xFF0000, 1, 4, float(fBlob)},
                               std::vector<float>{1015, 10, 0, -5, 60, 0xFF0000, 1, 4, float(fBlob)},
                               std::vector<float>{1015, 10, 0, 100, 60, 0xFF0000, 1, 0, float(fBlob)},
                               std::vector<float>{1015, 10, 0, 100, 60, 0xFF0000, 1, 4, float(floatId)},
                               std::vector<float>{1015, 10, 0, 100, 60, 0xFF0000, 1, 4, 1e9f},
                               std::vector<float>{1015, 10, 0, 100, 60, 0xFF0000, 1, 4, -1}})
    {
        fBench.run(record);
        EXPECT_TRUE(paintedColumns(fBench, 55).empty());
    }
}

std::vector<int> gridColumns(float iLength, float iSwing, float iWidth = 96)
{
    DrawingBench bench(120, 4);
    // Opcode 1016 at x 10: the area, colour, alpha, length and swing. Row 1 is the row scanned.
    bench.run({1016, 10, 0, iWidth, 4, 0xFF0000, 1, iLength, iSwing});
    return paintedColumns(bench, 1);
}

TEST(BeatGrid, SixteenthLines)
{
    // Length 4 over 96 pixels: the 3-pixel line at 9..11, then every 6 pixels to x + width.
    std::vector<int> expected{9, 10, 11};
    // 96 pixels over 4 × 4 = 16 sixteenths is 6 pixels each, so lines fall at 16, 22 and on up to
    // 106 = x + width.
    for (int k = 1; k <= 16; ++k)
        expected.push_back(10 + 6 * k);
    EXPECT_EQ(gridColumns(4, 0.5f), expected);
    // Swing 0.75 moves the odd sixteenths right by a quarter of a sixteenth (1.5 pixels).
    const std::vector<int> swung = gridColumns(4, 0.75f);
    ASSERT_EQ(swung.size(), expected.size());
    // The first sixteenth moves from 16 to 16 + 1.5 = 17.5 and is drawn at 17; the second stays at
    // 22.
    EXPECT_EQ(swung[3], 17);
    EXPECT_EQ(swung[4], 22);
    // Length 8: the middle line drawn twice, as 1 and then as 3 pixels.
    const std::vector<int> two = gridColumns(8, 0.5f);
    // With 32 sixteenths of 3 pixels, the middle line falls at 10 + 16 × 3 = 58, and its 3-pixel
    // form covers 57 to 59.
    EXPECT_NE(std::find(two.begin(), two.end(), 57), two.end());
    EXPECT_NE(std::find(two.begin(), two.end(), 59), two.end());
    // Length 0 and negative lengths draw no lines, not even the first.
    EXPECT_TRUE(gridColumns(0, 0.5f).empty());
    EXPECT_TRUE(gridColumns(-1, 0.5f).empty());
}

TEST(BeatGrid, ALongGridEndsAfterItsLineLimit)
{
    // With a length of 1e9 the lines never reach the end: at most 65,536 are drawn, all near x.
    const std::vector<int> columns = gridColumns(1e9f, 0.5f);
    // The lines are 96 / 4e9 = 2.4e-8 pixels apart, so 65,536 of them span about 0.0016 pixels and
    // all merge into the first line.
    EXPECT_EQ(columns, (std::vector<int>{9, 10, 11}));
}

TEST(DrawingStream, ShapesAndSpectrumDrawInsideTheirArea)
{
    DrawingBench bench(64, 64);
    // Each shape is checked only at one pixel it must paint and one it must not.
    bench.run({1006, 20, 20, 8, 8, 0xFF0000, 1, -1, 0});
    EXPECT_NE(bench.pixel(20, 20), kBlack);
    EXPECT_EQ(bench.pixel(20, 29), kBlack);
    bench.run({1010, 40, 40, 10, 90, 0x00FF00, 1, 3, 0.5f});
    EXPECT_EQ(bench.pixel(40, 40), kBlack);
    EXPECT_NE(bench.pixel(40, 31), kBlack);
    bench.run({1011, 20, 50, 10, 0, 360, 0x0000FF, 1, 2});
    EXPECT_NE(bench.pixel(20, 41), kBlack);
    DrawingBench spectrum(64, 64);
    spectrum.run(
        {1012, 0, 0, 64, 64, 0.5f, 0.3f, 0.5f, 0.5f, 0.2f, 0.5f, 0.5f, 1, 0x00FF00, 1, 0xFFFFFF, 1, 0});
    // Inside {4, 4, 56, 56} only; the spectrum restores the clip.
    EXPECT_FALSE(paintedRows(spectrum, 30).empty());
    EXPECT_TRUE(paintedRows(spectrum, 2).empty());
    EXPECT_TRUE(paintedColumns(spectrum, 2).empty());
    EXPECT_EQ(spectrum.clip().w, 64);
}

TEST(DrawingStream, HostileValuesEndQuicklyWithoutHarm)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    DrawingBench bench(32, 32);
    // The stream puts NaN, infinity and values near 1e9 into positions, sizes, counts and clips,
    // and it must run to its end without throwing.
    bench.run(std::vector<float>{1016, 0, 0, 32, 32, 0xFF, 1, 1e9f, 0.5f} +
              std::vector<float>{1009, -1e9f, -1e9f, 2e9f, 2e9f, 1e9f, 2, -1e9f, 1e9f} +
              std::vector<float>{1012, 0, 0, 1e9f, 1e9f, 0.2f, 0.5f, 0.9f, -5, 0.1f, 0.4f, 0.3f, 7, 0xFF, 1,
                                 0xFF, 1, 0} +
              std::vector<float>{1012, nan, inf, nan, 40, nan, inf, -inf, nan, nan, nan, nan, nan, nan, nan,
                                 nan, nan, 0} +
              std::vector<float>{1002, inf, -inf, 2e9f, 2e9f, 0xFF, 1, 0, 0} +
              std::vector<float>{1003, -2e9f, -2e9f, 4e9f, 4e9f, 2e9f, 0xFF, 1, 0} +
              std::vector<float>{1007, 2e9f, -2e9f, 2e9f, 2e9f, 0, 0, 0, 0} + std::vector<float>{1008} +
              std::vector<float>{1014, nan, inf, 1e9f, -1e9f, 0xFF, 1, 1, 1e9f, -2e9f, 2e9f} +
              std::vector<float>{1006, nan, 5, inf, 5, 0xFF, 1, nan, 0} + fill(31, 31, 1, 1));
    // The final fill is drawn only if every record before it was read through to its end.
    EXPECT_EQ(bench.pixel(31, 31), kRed);
}

TEST(DrawingStream, ASecondInterpretationAllocatesNothing)
{
    DrawingBench bench(96, 64);
    std::vector<uint32_t> words(16, 0xFF00FF00u);
    // A bitmap at index 0 gives the bitmap record something to draw.
    bench.addBitmap(qrvtest::makeBitmap(4, 4, words));
    const std::vector<float> stream =
        fill(0, 0, 10, 10) + std::vector<float>{1003, 2, 2, 20, 20, 2, 0xFF, 0.5f, 0} +
        std::vector<float>{1004, 0, 0, 30, 20, 0xFF, 1, 3, 2, 40, 5} +
        std::vector<float>{1005, 0, 0, 30, 0, 0xFF, 1, 3, 0, 15, 20} +
        std::vector<float>{1006, 30, 30, 9, 7, 0xFFFF, 1, 2, 0} +
        std::vector<float>{1007, 5, 5, 80, 50, 0, 0, 0, 0} +
        std::vector<float>{1000, 40, 40, 8, 8, 0, 0, 1, 0x808080} +
        std::vector<float>{1009, 0, 0, 96, 64, 0.5f, 0.5f, 0.5f, 0.5f} + std::vector<float>{1008} +
        std::vector<float>{1010, 60, 30, 12, 45, 0xFF00, 1, 3, 0.5f} +
        std::vector<float>{1011, 60, 30, 20, 10, 200, 0xFF, 1, 4} +
        std::vector<float>{1012, 0,    0,    96, 64,       0.5f, 0.3f,     0.5f, 0.5f,
                           0.2f, 0.5f, 0.5f, 1,  0x00FF00, 1,    0xFFFFFF, 1,    0} +
        std::vector<float>{1014, 0, 0, 90, 60, 0xFF, 1, 2, 3, 5, 40, 10, 50} +
        std::vector<float>{1016, 0, 0, 96, 64, 0xFF, 1, 4, 0.6f};
    bench.run(stream);
    // The first run may allocate; the scope counts only the allocations made during the second
    // run, up to end().
    qrvtest::NoAllocScope scope;
    bench.run(stream);
    scope.end();
    EXPECT_EQ(scope.allocations(), 0u);
}
} // namespace
