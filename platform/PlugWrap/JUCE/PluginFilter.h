#pragma once
// How an adapter gets the processor of a new plug-in instance. Each adapter reads the channel counts of
// its own processor: there are no process-wide ones, which every new instance would rewrite.
#include <cstddef>
#include <cstdint>

namespace juce
{
class AudioProcessor;
}

constexpr size_t kModeStringSize = 48;
// The first 20 characters of a mode string that selects engine mode.
constexpr const char* kEngineModeText = "Quillo not a wrapper";

// The library's mode string: each link of the plug-in library has its own object that defines it, so
// the mode is the library's and nothing of it is known when the rest is compiled.
extern const char gModeString[kModeStringSize];

// Engine mode when the text up to its NUL, cut to 20 characters, is exactly kEngineModeText.
bool isWrapperMode(const char* iModeString);
// The library's own mode, from its build.
bool isWrapperBuild();
const char* getModeString();
// For tests: the mode string the next createPluginFilter reads (null: the built one again).
void setModeStringForTests(const char* iModeString);

// While it lives, processors made on this thread take the framework wrapper type iWrapperType (a
// juce::AudioProcessor::WrapperType code), as the framework's client wrappers make theirs; undefined again
// after. Message thread.
class cWrapperTypeScope
{
public:
    explicit cWrapperTypeScope(int iWrapperType);
    ~cWrapperTypeScope();
    cWrapperTypeScope(const cWrapperTypeScope&) = delete;
    cWrapperTypeScope& operator=(const cWrapperTypeScope&) = delete;
};

// The processor of a new instance, owned by the caller; null in wrapper mode when the sibling library is
// missing (after an alert). Message thread.
juce::AudioProcessor* createPluginFilter();
