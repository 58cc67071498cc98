/*
 * Guards one process-wide deque with one mutex, so listeners on any thread can append while the
 * GUI idle pops from the front and counts, each call holding the lock for its whole step.
 */
#include "engine/Gui/BroadcastQueue.h"

#include "platform/common/LogUtils.h"

#include <deque>
#include <mutex>

namespace
{
std::mutex gBroadcastMutex;
std::deque<std::string> gBroadcasts;
} // namespace

void pushBroadcastMessage(const std::string& iMessage)
{
    std::lock_guard<std::mutex> lock(gBroadcastMutex);
    gBroadcasts.push_back(iMessage);
}

std::optional<std::string> popBroadcastMessage()
{
    std::lock_guard<std::mutex> lock(gBroadcastMutex);
    if (gBroadcasts.empty())
        return std::nullopt;
    // Moved out before pop_front, which destroys the front element.
    std::string message = std::move(gBroadcasts.front());
    gBroadcasts.pop_front();
    return message;
}

int getBroadcastMessageCount()
{
    std::lock_guard<std::mutex> lock(gBroadcastMutex);
    // A snapshot: other threads may push or pop as soon as the lock is released.
    return static_cast<int>(gBroadcasts.size());
}

void cQuilloBroadcastCallback::actionListenerCallback(const juce::String& iMessage)
{
    const std::string text = iMessage.toStdString();
    QRV_TRACE("cQuilloBroadcastCallback: %s", text.c_str());
    pushBroadcastMessage(text);
}
