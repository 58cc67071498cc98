#pragma once
// The drawing fuzz targets' context: a small back buffer with two bitmaps (one of 3 frames, one nine-slice
// with a border), a font, the built-in default font and a store whose object 0 is a pattern blob.
#include "midi/MidiEventUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "tests/gui/DrawingTestSupport.h"

#include <vector>

namespace qrvfuzz
{
inline std::shared_ptr<Model::iStore> patternStore()
{
    static const std::shared_ptr<Model::iStore> store = []
    {
        auto made = Model::createStore(16);
        const int blob = made->createObject("pattern", 1);
        const std::vector<cMidiEvent> events{
            makeMidiEvent(0, 0x99, 36, 100), makeMidiEvent(1920, 0x90, 38, 90),
            makeMidiEvent(7680, 0x90, 42, 127), makeMidiEvent(9000, 0x90, 46, 60)};
        made->setString(blob, events.data(), int(events.size() * sizeof(cMidiEvent)));
        made->createObject("number", 0);
        return made;
    }();
    return store;
}

// A fresh context over the shared resources.
inline void prepareDrawing(qrvtest::DrawingBench& ioBench)
{
    static const auto frames = []
    {
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < 4 * 9; ++i)
            words.push_back(0x80000000u | (i * 0x070503u));
        return qrvtest::makeBitmap(4, 9, words, 3);
    }();
    static const auto slices = []
    {
        auto bitmap = qrvtest::makeBitmap(6, 6, std::vector<uint32_t>(36, 0xFF336699u));
        bitmap->fNineSlice = true;
        bitmap->fBorder = 2;
        bitmap->fBlendMode = 2;
        return bitmap;
    }();
    static const auto font = qrvtest::makeSolidFont();
    ioBench.addBitmap(frames);
    ioBench.addBitmap(slices);
    ioBench.addFont(font);
    ioBench.fContext.fStore = patternStore();
}
} // namespace qrvfuzz
