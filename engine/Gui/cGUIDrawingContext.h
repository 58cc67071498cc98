#pragma once
// What the drawing records draw with: the back buffer and its clip stack, the bitmap and font lists, the
// default font, the spectrum curve and the store that pattern records read. The window owns one; tests,
// fuzzing and benchmarks build one without a script environment. Message thread only.
#include "engine/Gui/cSpectrumCurve.h"
#include "engine/QuilloGlobals/iSharedUserResource.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/cMidiEvent.h"
#include "raster/sdCanvas.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The opcodes of the drawing stream; each record is its opcode followed by its fields, all floats.
enum eDrawingOpcode
{
    eDrawingOpcode_drawBitmap = 1000,
    eDrawingOpcode_drawText = 1001,
    eDrawingOpcode_drawFilledRect = 1002,
    eDrawingOpcode_drawRect = 1003,
    eDrawingOpcode_drawLine = 1004,
    eDrawingOpcode_drawFilledPolygon = 1005,
    eDrawingOpcode_drawCircle = 1006,
    eDrawingOpcode_pushClip = 1007,
    eDrawingOpcode_popClip = 1008,
    eDrawingOpcode_crushRect = 1009,
    eDrawingOpcode_drawRingPointer = 1010,
    eDrawingOpcode_drawArcBand = 1011,
    eDrawingOpcode_drawSpectrum = 1012,
    eDrawingOpcode_drawTextBlock = 1013,
    eDrawingOpcode_drawBars = 1014,
    eDrawingOpcode_drawMidiPattern = 1015,
    eDrawingOpcode_drawBeatGrid = 1016,
};

class cGUIDrawingContext
{
public:
    cGUIDrawingContext() = default;
    ~cGUIDrawingContext();
    cGUIDrawingContext(const cGUIDrawingContext&) = delete;
    cGUIDrawingContext& operator=(const cGUIDrawingContext&) = delete;

    // Interprets the records that start before iCount in the iSize floats of the stream. A record that
    // starts before iCount is read whole; one whose fields would lie past iSize ends the interpretation
    // quietly. An unknown opcode or a missing font throws std::runtime_error; records drawn before stay.
    // Nothing is drawn while the back buffer has no image.
    void drawFromFloatSpec(int iCount, const float* iStream, size_t iSize);

    sdCanvas fBackBuffer;
    std::vector<sdRect> fClipStack;
    std::vector<std::shared_ptr<iSharedUserResource>> fBitmaps;
    std::vector<std::shared_ptr<iSharedUserResource>> fFonts;
    sdImage* fDefaultFont = nullptr; // owned
    cSpectrumCurve fSpectrum;
    std::shared_ptr<Model::iStore> fStore;

    // Most sixteenth lines one beat-grid record draws (4,096 bars).
    static constexpr int kMaxBeatGridLines = 65536;

private:
    // Each returns the floats the record takes, or 0 when it runs past the end of the stream.
    size_t drawBitmap(const float* iRecord);
    size_t drawText(const float* iRecord, size_t iAvailable, bool iBlock);
    size_t drawPath(const float* iRecord, size_t iAvailable, bool iStroke);
    void pushClip(const float* iRecord);
    void crushRect(const float* iRecord);
    size_t drawBars(const float* iRecord, size_t iAvailable);
    void drawMidiPattern(const float* iRecord);
    void drawBeatGrid(const float* iRecord);
    void drawSpectrum(const float* iRecord);

    std::string fText;
    std::vector<cMidiEvent> fEvents;
};
