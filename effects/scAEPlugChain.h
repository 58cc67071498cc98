#pragma once
// A list of plugs run one after another in place, built from a chain table: each row feeds one plug
// parameter from a constant or a model parameter through a scale, binds a plug's on/off switch, or
// writes a plug's feedback back into the model. Model changes reach the plugs only on the audio
// thread, through the chain's own deferred handle drained at the start of each Process.
#include "effects/iAEPlug.h"
#include "platform/common/Model/iObserver.h"
#include "platform/common/Model/iObserverHandle.h"
#include "platform/common/Model/iStore.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

enum eAEPlugScale
{
    eAEPlugScale_Linear = 0,
    eAEPlugScale_Log = 1,
    eAEPlugScale_PLog = 2,
    eAEPlugScale_Sqr = 3,
    eAEPlugScale_Cube = 4,
    eAEPlugScale_Sym = 5,
};

// One bound parameter (fParamIndex >= 0) or on/off switch (-1).
struct cAEPlugParamBinding
{
    int fPlugIndex = 0;
    int fParamIndex = 0;
    int fModelRange = 1;
    float fPlugMin = 0.0f;
    float fPlugMax = 1.0f;
    float fMin = 0.0f;
    float fMax = 1.0f;
    int fScale = eAEPlugScale_Linear;
    float fCurve = 0.0f;
    bool fDisabling = false;

    // The model value on the row's scale, limited to where row and plug ranges meet. [audio]
    float Scale(float iModelValue) const;
    // Whether the switch value lies in the window fMin .. fMax (the end included when it is whole).
    bool IsInWindow(float iValue) const;
};

struct cAEPlugFeedbackBinding
{
    int fModelParamId = -1;
    int fPlugIndex = 0;
    int fFeedbackIndex = 0;
    float fMin = 0.0f;
    float fMax = 1.0f;
};

class scAEPlugChain : public Model::iObserver
{
public:
    // Throws xZRFormatException "Invalid plug-chain file: <name> (...)" on the first error. Bound
    // parameters without "^" get the prefix and are registered in the sets by the two flags.
    static std::shared_ptr<scAEPlugChain> Load(const std::u16string& iName, const std::string& iText,
                                               bool iStereo, const std::string& iPrefix,
                                               const std::shared_ptr<Model::iStore>& iStore,
                                               bool iRegisterInSets, bool iAddToStateSet);
    ~scAEPlugChain() override;

    void Prepare(float iSampleRate, int iBlockSize, bool iStereo); // [audio]
    void Reset();                                                  // [audio]
    void Settle();                                                 // [audio] each plug's Settle
    void Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight); // [audio]
    // Whether Process of iNumFrames on iNumChannels would now multiply every sample by one factor (1:
    // change nothing) and change nothing else, the notifications already taken: every plug (and twin)
    // scales at rest by 1, or is switched off and rests, but for at most one that scales both channels
    // by another factor (two would round apart from their product). The factor in oFactor. [audio]
    bool ScalesAtRest(int iNumFrames, int iNumChannels, float& oFactor);
    // The chain's cut: the index of a plug that would now write zeros whatever its input, with every
    // plug after it resting on that silence (or switched off and resting), so that Process of iNumFrames
    // would answer silence and change nothing from the cut on, whatever the input; -1 when there is
    // none. The notifications already taken. [audio]
    int CutAtRest(int iNumFrames);
    // The notifications taken, then each plug before iCut settles (the plugs a cut chain left unrun):
    // what their input would have ended ends. [audio]
    void SettleBefore(int iCut);

    int GetNumFeedbackBindings() const { return static_cast<int>(fFeedbackBindings.size()); }
    // The binding's parameter id and the plug's feedback normalised to 0 .. 1. [audio]
    void GetFeedbackBinding(int iIndex, int& oModelParamId, float& oValue01);

    void objectChanged(int iId, int iUserId) override; // [audio]
    // Drives every binding of the parameter; a value that is not a number changes nothing. [audio]
    void ApplyValue(int iId, float iValue);

    // The model parameters the rows bind, each once.
    std::vector<int> GetBoundParamIds() const;
    int GetNumPlugs() const { return static_cast<int>(fPlugs.size()); }
    const std::shared_ptr<iAEPlug>& GetPlug(int iIndex) const { return fPlugs[iIndex]; }
    const std::shared_ptr<iAEPlug>& GetTwin(int iIndex) const { return fTwins[iIndex]; }
    bool IsPlugOn(int iIndex) const { return fDisableCounts[iIndex] <= 0; }

private:
    scAEPlugChain() = default;
    void loadRows(const std::string& iText, const std::string& iMessagePrefix, bool iStereo,
                  const std::string& iPrefix, bool iRegisterInSets, bool iAddToStateSet);
    template <class tFunction>
    void forEachInstance(tFunction iFunction); // every plug and every separate twin
    bool runsOn(size_t iIndex);                // [audio] a switched-off plug or its twin still works

    std::vector<int> fDisableCounts;
    // Frames a plug switched off may still run on (RunsOnWhenOff) before it is bypassed whatever it
    // says: a compressor that the sound keeps reducing would otherwise never switch off.
    std::vector<int> fRunOnFrames;
    int fRunOnLimit = 48000; // one second, set at Prepare
    std::vector<std::shared_ptr<iAEPlug>> fPlugs;
    std::vector<std::shared_ptr<iAEPlug>> fTwins;
    std::multimap<int, cAEPlugParamBinding> fParamBindings;
    std::vector<cAEPlugFeedbackBinding> fFeedbackBindings;
    // Declared before the handle so that the handle is released first, as the store demands.
    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<Model::iObserverHandle> fObserverHandle;
};
