/*
 * Builds matrix-mixer blocks for audio and MIDI. The constructor counts the ports from its
 * argument row, registers the block's own input and output ports, and gives each output an
 * internal mixing port whose sources are all the inputs. The gains are kept flat, output by
 * output. Every pull first lets a derived block set its gains, then delivers pending "Setup"
 * notifications, and then hands the call to that output's mixing port. cMix and cSwitch compute
 * their gains from a parameter, while cMixer takes them from the "Setup" blob through
 * objectChanged.
 */
#include "platform/audio/BlockSystem/cMixerBlock.h"

#include "platform/audio/BlockSystem/cMergeBlock.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <cstdio>

namespace Block
{

namespace
{
// snprintf truncates into the 16-byte buffer, so a longer name is cut short; "i%02d" with 3 gives
// "i03".
std::string portName(const char* iFormat, int iIndex)
{
    char name[16];
    std::snprintf(name, sizeof(name), iFormat, iIndex);
    return name;
}
} // namespace

std::shared_ptr<iBlock> createMixerBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createMixerBlock");
    return std::make_shared<cMixerBlock>(iSpec);
}

std::shared_ptr<iBlock> createMixBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createMixBlock");
    return std::make_shared<cMixBlock>(iSpec);
}

std::shared_ptr<iBlock> createSwitchBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createSwitchBlock");
    return std::make_shared<cSwitchBlock>(iSpec);
}

cMixerBlock::cMixerBlock(const cBlockSpec& iSpec) : cMixerBlock(iSpec, iSpec.fArgs) {}

cMixerBlock::cMixerBlock(const cBlockSpec& iSpec, const std::string& iArgs) : abcBlock(iSpec)
{
    bool countingOutputs = false;
    // Cells are only counted, never read as numbers: "in,2,2,out,2" gives 2 inputs and 1 output.
    // Cells before any "in" or "out" count as inputs.
    for (const std::string& cell : readFirstCsvRow(iArgs))
    {
        if (cell == "in")
            countingOutputs = false;
        else if (cell == "out")
            countingOutputs = true;
        else
            ++(countingOutputs ? fNumOutputs : fNumInputs);
    }
    // With 2 inputs and 1 output this is 2 gains; zero inputs or zero outputs leaves every gain
    // vector empty.
    const size_t matrix = static_cast<size_t>(fNumInputs) * static_cast<size_t>(fNumOutputs);
    fGains.assign(matrix, 0.0f);
    fNewGains.assign(matrix, 0.0f);
    fSetupGains.assign(matrix, 0.0f);

    fInputs.resize(static_cast<size_t>(fNumInputs));
    fOutputs.resize(static_cast<size_t>(fNumOutputs));
    for (int i = 0; i < fNumInputs; ++i)
    {
        cConnection& input = fInputs[static_cast<size_t>(i)];
        registerPort(input, portName("i%02d", i), i, 2);
        // Each mixing port pulls the input: the second one in a block must get the same samples.
        static_cast<cPortData*>(input.fProcessor)->setKeepMix(fNumOutputs > 1);
    }
    for (int o = 0; o < fNumOutputs; ++o)
    {
        const int id = kFirstOutputPortId + o;
        cConnection& output = fOutputs[static_cast<size_t>(o)];
        registerPort(output, portName("o%02d", o), id, 2);
        // The port is built with no owner and no store, so its wake passes on every time rather
        // than once per "TimeStamp". The map is keyed by output id, so iterating it visits the
        // outputs in order.
        auto [entry, added] =
            fMixingPorts.try_emplace(id, portName("o%02d", o), iSpec.fPath, 2, nullptr, nullptr);
        cPortData& mixing = entry->second;
        for (const cConnection& input : fInputs)
        {
            mixing.fSources.push_back(input);
            // Every source starts armed at gain 0, so an output is silent until gains are applied.
            mixing.fSourceStates.push_back(cPortData::cSourceState{0.0f, true});
        }
        mixing.fDestinations.push_back(output);
        mixing.refreshShape();
        // std::map nodes never move, so this pointer stays valid as more ports are added.
        fMixingPortByOutput.push_back(&mixing);
    }

    const std::string setupName = iSpec.fParamPrefix + "Setup";
    fSetupId = Model::findOrCreateStringObject(iSpec.fStore, setupName.c_str(), "");
    fHandle = iSpec.fStore->createObserverHandle(this, false);
    iSpec.fStore->addListener(fHandle, fSetupId, -1, nullptr);
}

cPortData* cMixerBlock::mixingPortOf(int iPortId)
{
    // In unsigned arithmetic an id below kFirstOutputPortId wraps to a huge index, so one
    // comparison rejects both ends.
    const unsigned output = static_cast<unsigned>(iPortId) - static_cast<unsigned>(kFirstOutputPortId);
    return output < fMixingPortByOutput.size() ? fMixingPortByOutput[output] : nullptr;
}

void cMixerBlock::prepare(double iSampleRate, int iBlockSize)
{
    for (auto& [id, port] : fMixingPorts)
        port.prepare(iSampleRate, iBlockSize);
}

void cMixerBlock::wake(int)
{
    for (auto& [id, port] : fMixingPorts)
        port.wake(id);
}

void cMixerBlock::applyGains(const std::vector<float>& iGains)
{
    // Returning early on equal gains avoids setPendingReset, which would otherwise put an All
    // Sound Off on every MIDI pull.
    if (iGains.size() == fGains.size())
    {
        bool same = true;
        for (size_t k = 0; k < fGains.size() && same; ++k)
            same = iGains[k] == fGains[k];
        if (same)
            return;
    }
    // A short list is padded with 0, and values beyond the matrix are ignored.
    for (size_t k = 0; k < fGains.size(); ++k)
        fGains[k] = k < iGains.size() ? iGains[k] : 0.0f;
    size_t k = 0;
    // The ports are visited in output order and each holds fNumInputs sources, so the gain for
    // output o and input i is fGains[o * fNumInputs + i].
    for (auto& [id, port] : fMixingPorts)
    {
        for (cPortData::cSourceState& state : port.fSourceStates)
            state.fGain = fGains[k++];
        port.setPendingReset();
    }
}

void cMixerBlock::objectChanged(int, int)
{
    const int bytes = getStore()->getBlob(fSetupId, fSetupGains.data(),
                                          static_cast<int>(fSetupGains.size() * sizeof(float)));
    // A failed or empty read gives 0 floats; a trailing partial float is dropped by the division.
    const size_t filled = static_cast<size_t>(bytes > 0 ? bytes : 0) / sizeof(float);
    for (size_t k = filled; k < fSetupGains.size(); ++k)
        fSetupGains[k] = 0.0f;
    applyGains(fSetupGains);
}

void cMixerBlock::beforePull()
{
    // Derived gains are set first, so a "Setup" notification dispatched afterwards overrides them
    // for this pull.
    updateGains();
    getStore()->dispatchNotifications(fHandle);
}

void cMixerBlock::process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                          float* oLevel)
{
    beforePull();
    cPortData* port = mixingPortOf(iPortId);
    // Without inputs the mixing port has nothing to pull: silence rather than a pull error.
    if (!port || port->fSources.empty())
    {
        *oLevel = 0.0f;
        return;
    }
    port->process(iPortId, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
}

void cMixerBlock::processMidi(int iPortId, int iStamp, int iNumFrames, int* oCount, cMidiEvent** oEvents)
{
    beforePull();
    cPortData* port = mixingPortOf(iPortId);
    if (!port || port->fSources.empty())
        return answerNoEvents(oCount, oEvents);
    port->processMidi(iPortId, iStamp, iNumFrames, oCount, oEvents);
}

cMixBlock::cMixBlock(const cBlockSpec& iSpec) : cMixerBlock(iSpec, "in,2,2,out,2")
{
    bindParam(fMix, iSpec, "Mix", 0.0f, nullptr);
}

void cMixBlock::updateGains()
{
    const float mix = fMix.get();
    const float dry = 1.0f - mix;
    // Mostly unchanged, as applyGains would find them.
    const std::vector<float>& gains = currentGains();
    // For Mix 0.25 the gains become {0.75, 0.25}; when they already match, fNewGains is left
    // untouched.
    if (gains[0] == dry && gains[1] == mix)
        return;
    fNewGains[0] = dry;
    fNewGains[1] = mix;
    applyGains(fNewGains);
}

cSwitchBlock::cSwitchBlock(const cBlockSpec& iSpec) : cMixerBlock(iSpec)
{
    bindParam(fSwitch, iSpec, "Switch", 0.0f, nullptr);
}

void cSwitchBlock::updateSelection()
{
    const int selection = Model::truncateToInt(fSwitch.get());
    // fLastSelection starts at -1, so the first pull applies a selection unless it truncates to
    // -1.
    if (selection == fLastSelection)
        return;
    fLastSelection = selection;
    size_t k = 0;
    for (int i = 0; i < getNumOutputs(); ++i)
    {
        for (int j = 0; j < getNumInputs(); ++j)
        {
            bool on;
            // The gain index is k = output * inputs + input. With one output and 3 inputs,
            // selection 2 gives {0,0,1}. With 2×2, selection 1 gives {0,1,1,0}. An out-of-range
            // selection with one output gives all zeros.
            if (getNumOutputs() == 1)
                on = j == selection;
            else if (getNumInputs() == 1)
                on = i == selection;
            else
                on = (i == j) == (selection == 0);
            fNewGains[k++] = on ? 1.0f : 0.0f;
        }
    }
    applyGains(fNewGains);
}

} // namespace Block
