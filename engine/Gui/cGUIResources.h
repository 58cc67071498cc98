#pragma once
// The window's bitmaps, fonts and sample data with their procedures: loading, measuring, drawing one
// record at once, waveform pictures, sample buffers and their edits, and "swapWavData", which hands
// sample data to the audio thread through the hand-over. The bitmap and font lists are the drawing
// context's. Message thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class cGUIDrawingContext;
class cGUIHandOver;
class cGUIProcedures;
class cProcArgs;
class cQuilloSampleData;
class iSharedUserResource;

class cGUIResources
{
public:
    cGUIResources(cGUIProcedures& iProcedures, cGUIDrawingContext& iDrawing, cGUIHandOver& iHandOver);
    ~cGUIResources();
    cGUIResources(const cGUIResources&) = delete;
    cGUIResources& operator=(const cGUIResources&) = delete;

    void registerProcedures();

    // The bitmap or font of (domain, name, flat) is appended to its list and its index returned; -1
    // when the resource does not exist. A bitmap name's options override the frame count (a bad option
    // throws std::runtime_error before anything is looked up).
    int loadBitmap(const std::string& iDomain, const std::string& iName, bool iFlat, int iFrameCount = 1,
                   int iExtra1 = 0, int iExtra2 = 0);
    int loadFont(const std::string& iDomain, const std::string& iName, bool iFlat);
    // The bitmap list entry showing the first channel of the WAV (domain, name, flat) as a level picture
    // of the given size, made under "VirtualWavBitmap_<iSampleIndex>"; its index.
    int appendWaveformBitmap(int iSampleIndex, int iWidth, int iHeight, const std::string& iDomain,
                             const std::string& iName, bool iFlat);
    // The resource of a sample list entry; none outside the list.
    std::shared_ptr<iSharedUserResource> getSampleResource(int iIndex) const;

    // One channel of sample data: its first sample and its frame count.
    struct cSampleChannelSpan
    {
        float* fSamples;
        int64_t fLength;
    };
    // target[targetStart + k] += g(k) x source[sourceStart + k] for k from 0 to count - 1, in order, g
    // the gain with an exponential fade-in (fade > 0) or fade-out (fade < 0) over 60 dB; positions
    // outside either channel are skipped, a gain that is not finite adds nothing.
    static void addSampleData(const cSampleChannelSpan& iSource, int64_t iSourceStart,
                              const cSampleChannelSpan& iTarget, int64_t iTargetStart, int64_t iCount,
                              int iFade, float iGain);
    // "no such channel: N" outside the data's channels.
    static cSampleChannelSpan sampleChannel(cQuilloSampleData& iData, int iChannel);

private:
    struct cSampleDataRecord
    {
        std::shared_ptr<iSharedUserResource> fResource;
        std::string fDomain;
        std::string fName;
        bool fFlat = false;
    };
    // "no such sample: N" for an index no creating procedure returned.
    const cSampleDataRecord& sampleRecord(int iIndex) const;
    // The scratch record: the opcode, then arguments 1 to iNumArgs as floats.
    void drawRecord(float iOpcode, const cProcArgs& iArgs, int iNumArgs);

    cGUIProcedures& fProcedures;
    cGUIDrawingContext& fDrawing;
    cGUIHandOver& fHandOver;
    std::vector<cSampleDataRecord> fSampleData;
    std::vector<float> fProcDrawScratch;
};
