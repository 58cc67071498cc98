#pragma once
// Matrix mixers for audio and MIDI alike: inputs i00, i01, ... and outputs o00, o01, ... (2 channels
// each); every output is an internal mixing port whose sources are all the inputs, with the gains of one
// row of the matrix. "cMixer" takes the matrix from the blob parameter prefix + "Setup"; "cMix"
// crossfades two inputs by prefix + "Mix"; "cSwitch" routes by prefix + "Switch". Any change of the
// gains makes the next MIDI pull of every output start with an All Sound Off.
#include "platform/audio/BlockSystem/abcBlock.h"

#include <map>
#include <memory>
#include <vector>

namespace Block
{

class cMixerBlock : public abcBlock, public Model::iObserver
{
public:
    // fArgs as a comma-separated first row: "in" counts inputs, "out" counts outputs, any other cell
    // one port of the current kind ("in,2,2,out,2": two inputs, one output).
    explicit cMixerBlock(const cBlockSpec& iSpec);

    // Prepares the mixing ports (the block's own ports are prepared by its container).
    void prepare(double iSampleRate, int iBlockSize) override;
    // Wakes every mixing port, which passes the wake on to its output.
    void wake(int) override; // [audio]
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]
    void processMidi(int iPortId, int iStamp, int iNumFrames, int* oCount,
                     cMidiEvent** oEvents) override; // [audio]
    // "Setup" changed: its floats become the gains, output by output; a blob of another length gives
    // what is there and 0 for the rest.
    void objectChanged(int iId, int iUserId) override; // [audio]

    // Output by output, input by input; values missing from a short list are 0. Nothing happens when
    // the list equals the current gains.
    void applyGains(const std::vector<float>& iGains); // [audio]

    int getNumInputs() const { return fNumInputs; }
    int getNumOutputs() const { return fNumOutputs; }

protected:
    cMixerBlock(const cBlockSpec& iSpec, const std::string& iArgs);
    // Sets the gains before the pull ("cMix", "cSwitch").
    virtual void updateGains() {} // [audio]
    // Scratch of the matrix's size, for the derived blocks' gains.
    std::vector<float> fNewGains;
    // The gains in force, output by output.
    const std::vector<float>& currentGains() const { return fGains; }

private:
    // The mixing port of the output, none for another id.
    cPortData* mixingPortOf(int iPortId); // [audio]
    // Own gains, then the "Setup" handle.
    void beforePull(); // [audio]

    int fNumInputs = 0;
    int fNumOutputs = 0;
    int fSetupId;
    std::vector<float> fGains;
    std::vector<float> fSetupGains; // "Setup" is read here: no allocation on the audio thread
    std::map<int, cPortData> fMixingPorts;
    std::vector<cPortData*> fMixingPortByOutput; // fMixingPorts by output index
    std::vector<cConnection> fInputs;
    std::vector<cConnection> fOutputs;
    std::shared_ptr<Model::iObserverHandle> fHandle;
};

class cMixBlock : public cMixerBlock
{
public:
    // Always two inputs and one output: i00 gets 1 - "Mix", i01 gets "Mix".
    explicit cMixBlock(const cBlockSpec& iSpec);

protected:
    void updateGains() override; // [audio]

private:
    Model::cFloatWrap fMix;
};

class cSwitchBlock : public cMixerBlock
{
public:
    explicit cSwitchBlock(const cBlockSpec& iSpec);

    // One output: "Switch" picks the input; one input: it picks the output; otherwise selection 0 routes
    // each input to the output of its index and any other selection to every other output.
    void updateSelection(); // [audio]

protected:
    void updateGains() override { updateSelection(); } // [audio]

private:
    Model::cFloatWrap fSwitch;
    int fLastSelection = -1;
};

std::shared_ptr<iBlock> createMixerBlock(const cBlockSpec& iSpec);
std::shared_ptr<iBlock> createMixBlock(const cBlockSpec& iSpec);
std::shared_ptr<iBlock> createSwitchBlock(const cBlockSpec& iSpec);

} // namespace Block
