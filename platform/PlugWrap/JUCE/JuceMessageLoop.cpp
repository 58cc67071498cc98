/*
 * Runs JUCE's Linux event queue on the calling thread, one message at a time, logging escaping
 * exceptions.
 */
#include "platform/PlugWrap/JUCE/JuceMessageLoop.h"

bool dispatchOneMessage(bool iWait)
{
    // Stays true if dispatch throws, so dispatchPendingMessages keeps going up to its bound.
    bool dispatched = true;
    LogExceptions("message loop",
                  [&dispatched, iWait] { dispatched = juce::dispatchNextMessageOnSystemQueue(!iWait); });
    return dispatched;
}

void dispatchPendingMessages(int iMax)
{
    for (int i = 0; i < iMax && dispatchOneMessage(false); ++i)
    {
    }
}
