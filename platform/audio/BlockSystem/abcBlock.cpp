/*
 * Implements the shared block bases. abcBlock keeps the record copy, a local name cut from the
 * path, a port manager and listener registrations. abcFilter pulls "in" into the caller's buffers
 * and hands them to processAudio. abcMidiFilter pulls "inMidi" at most once per stamp and serves
 * what processEvents produced, and bindParam ties a float parameter to the store and its sets.
 */
#include "platform/audio/BlockSystem/abcBlock.h"

#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/ParamSets.h"

namespace Block
{

namespace
{
// Keeps what follows the last slash: "a/b/gain" gives "gain", a path without a slash is kept
// whole, and one ending in a slash gives an empty name.
std::string localNameOf(const std::string& iPath)
{
    size_t slash = iPath.rfind('/');
    return slash == std::string::npos ? iPath : iPath.substr(slash + 1);
}
} // namespace

abcBlock::abcBlock(const cBlockSpec& iSpec)
    : fName(localNameOf(iSpec.fPath)), fPortManager(createPortManager(this)), fSpec(iSpec)
{
}

abcBlock::~abcBlock()
{
    removeBlockListeners();
}

void abcBlock::removeBlockListeners()
{
    fListeners.remove();
}

void abcBlock::registerPort(cConnection& oConnection, const std::string& iPortName, int iId, int iNumChannels)
{
    fPortManager->registerPort(oConnection, iPortName, iId, iNumChannels);
}

void abcBlock::addBlockListener(const std::shared_ptr<Model::iObserverHandle>& iHandle, int iId, int iUserId,
                                Model::iObserver* iTarget)
{
    fListeners.add(fSpec.fStore, iHandle, iId, iUserId, iTarget);
}

void abcAudioBlock::wake(int)
{
    fOut.fProcessor->wake(fOut.fPortId);
}

void abcAudioBlock::processMidi(int, int, int, int* oCount, cMidiEvent** oEvents)
{
    answerNoEvents(oCount, oEvents);
}

abcFilter::abcFilter(const cBlockSpec& iSpec) : abcAudioBlock(iSpec)
{
    registerPort(fIn, "in", 0, 2);
    registerPort(fOut, "out", kFirstOutputPortId, 2);
    // Read after registerPort has set fIn's processor; pullIn goes through this pointer on every
    // process call.
    fInPort = static_cast<cPortData*>(fIn.fProcessor);
}

void abcFilter::process(int, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel)
{
    pullIn(iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
    processAudio(iNumFrames, iNumChannels, ioBuffers, oLevel);
}

abcMidiFilter::abcMidiFilter(const cBlockSpec& iSpec) : abcBlock(iSpec)
{
    registerPort(fInMidi, "inMidi", 0, 0);
    registerPort(fOutMidi, "outMidi", kFirstOutputPortId, 0);
}

void abcMidiFilter::wake(int)
{
    fOutMidi.fProcessor->wake(fOutMidi.fPortId);
}

void abcMidiFilter::process(int, int, int, int, float**, float* oLevel)
{
    *oLevel = 0.0f;
}

void abcMidiFilter::processMidi(int, int iStamp, int iNumFrames, int* oCount, cMidiEvent** oEvents)
{
    // Several pulls of "outMidi" within one stamp get the same list: the input is pulled and
    // processEvents runs only on the first, which is why the stamp is kept.
    if (iStamp != fLastMidiStamp)
    {
        fLastMidiStamp = iStamp;
        int inCount = 0;
        cMidiEvent* inEvents = nullptr;
        // With the input off, processEvents still runs, with a count of 0 and no events.
        if (!fInputOff)
            fInMidi.fProcessor->processMidi(fInMidi.fPortId, iStamp, iNumFrames, &inCount, &inEvents);
        fOutEvents.clear();
        processEvents(iStamp, iNumFrames, inCount, inEvents);
    }
    fOutEvents.answer(oCount, oEvents);
}

int bindParam(Model::cFloatWrap& ioWrap, const cBlockSpec& iSpec, const char* iName, float iDefault,
              const std::shared_ptr<Model::iObserverHandle>& iHandle)
{
    const std::string fullName = iSpec.fParamPrefix + iName;
    const int id = Model::findOrCreateFloatObject(iSpec.fStore, fullName.c_str(), iDefault);
    ioWrap.bind(iSpec.fStore, id, iHandle, 0, nullptr);
    const std::string& prefix = iSpec.fParamPrefix;
    // The set name is the prefix without its last character: "Voice1_" gives "Voice1", and an
    // empty prefix gives an empty name.
    const std::string setName = prefix.empty() ? std::string() : prefix.substr(0, prefix.size() - 1);
    registerParamInSets(iSpec.fStore, iSpec.fRegisterInSets, setName, fullName, iDefault,
                        iSpec.fAddToStateSet);
    return id;
}

} // namespace Block
