#pragma once
// The process-wide queue of the framework's broadcast messages: every instance's listener appends each
// message, the GUI window's idle takes them from the front. Inside one process only: the framework
// carries broadcasts between processes on no platform we build for.
#include <juce_events/juce_events.h>

#include <optional>
#include <string>

void pushBroadcastMessage(const std::string& iMessage);
// The oldest message, none when the queue is empty.
std::optional<std::string> popBroadcastMessage();
// Messages waiting.
int getBroadcastMessageCount();

// One per instance, registered with the message manager for the instance's life.
class cQuilloBroadcastCallback : public juce::ActionListener
{
public:
    void actionListenerCallback(const juce::String& iMessage) override;
};
