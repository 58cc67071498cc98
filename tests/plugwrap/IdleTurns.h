#pragma once
// Ticks an adapter instance's idle on the library's message thread, as its timer does, a known number of
// times: a test that then finds nothing more arrived knows idle ran, whatever the machine's load.
#include "platform/PlugWrap/JUCE/JuceMessageThread.h"
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"

namespace qrvtest
{
inline void idleTurns(juce::AudioProcessor& ioProcessor, int iTurns)
{
    auto& filter = dynamic_cast<JuceWrapFilter&>(ioProcessor);
    for (int turn = 0; turn < iTurns; ++turn)
        cMessageThread::get().run([&] { filter.timerCallback(); });
}
} // namespace qrvtest
