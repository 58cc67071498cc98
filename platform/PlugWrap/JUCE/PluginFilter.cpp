#include "platform/PlugWrap/JUCE/PluginFilter.h"

#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/PlugWrap/JUCE/cHostedVstProcessor.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringUtils.h"

#include <atomic>
#include <cstring>

namespace
{
std::atomic<const char*> sModeOverride{nullptr};
} // namespace

namespace
{
// The sibling is one file in the "app" folder: a name with a folder in it, or a dot name, names none.
bool isPlainFileName(const std::string& iName)
{
    return !iName.empty() && iName != "." && iName != ".." && iName.find_first_of("/\\") == std::string::npos;
}
} // namespace

bool isWrapperMode(const char* iModeString)
{
    const size_t length = strnlen(iModeString, kModeStringSize);
    const size_t wanted = strlen(kEngineModeText);
    return length < wanted || memcmp(iModeString, kEngineModeText, wanted) != 0;
}

const char* getModeString()
{
    const char* overridden = sModeOverride.load();
    return overridden ? overridden : gModeString;
}

void setModeStringForTests(const char* iModeString)
{
    sModeOverride.store(iModeString);
}

bool isWrapperBuild()
{
    return isWrapperMode(getModeString());
}

// The wrapper type texts are keyed on these codes.
static_assert(juce::AudioProcessor::wrapperType_Undefined == 0 &&
              juce::AudioProcessor::wrapperType_VST == 1 &&
              juce::AudioProcessor::wrapperType_AudioUnit == 3 &&
              juce::AudioProcessor::wrapperType_AAX == 5 &&
              juce::AudioProcessor::wrapperType_Standalone == 6);

cWrapperTypeScope::cWrapperTypeScope(int iWrapperType)
{
    const auto type = static_cast<juce::AudioProcessor::WrapperType>(iWrapperType);
    // The processor's own type comes from the first; the host-type queries read the second.
    juce::AudioProcessor::setTypeOfNextNewPlugin(type);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
}

cWrapperTypeScope::~cWrapperTypeScope()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
}

juce::AudioProcessor* createPluginFilter()
{
    if (!isWrapperBuild())
        return new JuceWrapFilter();
    // Wrapper mode runs the sibling engine library: a missing sibling (or a mode string that names no
    // plain file) is reported as the installer's problem; one that cannot be hosted gives no processor
    // and no alert, only a log line saying why.
    const std::string modeString(getModeString(), strnlen(getModeString(), kModeStringSize));
    auto io = createIOResourceInstance();
    if (!isPlainFileName(modeString) || !io->fileExists("app", modeString.c_str()))
    {
        ShowAlert("Error! File not found.\nPlease run the Online Installer.\n\nError information: " +
                  modeString);
        return nullptr;
    }
    const std::string path = UTF8FromWideString(io->getResourcePath("app", modeString.c_str()));
    if (IsTraceEnabled())
        LogMessage("Quillo is wrapping: %s", path.c_str());
    try
    {
        // Loading it is the job; a file that is no library or has no entry is logged, not alerted.
        return new cHostedVstProcessor(path);
    }
    catch (const vst24::xPluginLoadError& e)
    {
        LogMessage("%s", e.what());
    }
    return nullptr;
}
