#include "platform/PlugWrap/JUCE/JuceMessageLoop.h"

#include "platform/common/LogUtils.h"

#include <exception>

bool dispatchOneMessage(bool iWait)
{
    try
    {
        return juce::dispatchNextMessageOnSystemQueue(!iWait);
    }
    catch (const std::exception& e)
    {
        LogMessage("message loop exception: %s", e.what());
    }
    catch (...)
    {
        LogMessage("message loop unknown exception");
    }
    return true;
}

void dispatchPendingMessages(int iMax)
{
    for (int i = 0; i < iMax && dispatchOneMessage(false); ++i)
    {
    }
}
