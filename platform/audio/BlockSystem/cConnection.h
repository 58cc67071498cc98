#pragma once
// A reference to one port, or to a block as the producer or consumer of one of its ports; and the
// error of registering, connecting and pulling ports.
#include "platform/audio/BlockSystem/BlockBuffers.h"
#include "platform/audio/BlockSystem/iProcessor.h"

#include <boost/container/small_vector.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace Block
{

class iBlock;

// Text ": " detail, for example "Unknown port: Root/Gain.inn".
class cConnectException : public std::runtime_error
{
public:
    cConnectException(const std::string& iText, const std::string& iDetail)
        : std::runtime_error(iText + ": " + iDetail)
    {
    }
};

class cConnection
{
public:
    cConnection() = default;
    cConnection(iProcessor* iProcessor, int iPortId) : fProcessor(iProcessor), fPortId(iPortId) {}
    // The block's port of that name, through the block's port manager. Port id -1 when there is none,
    // or cConnectException "Unknown port" (block path "." name) when iThrowWhenMissing.
    cConnection(const std::shared_ptr<iBlock>& iBlock, const std::string& iPortName, bool iThrowWhenMissing);

    // Pulls the processor's port; while this connection's own pull runs (a cycle), writes zeros and
    // level 1 instead. The busy flag is cleared also when the pull throws. Inline: every edge of the
    // graph passes here for every block.
    void pull(int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel) // [audio]
    {
        pullAs<false>(iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel, nullptr);
    }
    // As pull, through the processor's processSparse: channels marked in *oSilent (cleared here first)
    // may be left unwritten.
    void pullSparse(int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel,
                    uint64_t* oSilent) // [audio]
    {
        pullAs<true>(iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel, oSilent);
    }
    // pull or pullSparse, always inline: for a caller that makes several pulls in one function of its
    // own (the compiler would otherwise call them). // [audio]
    template <bool kSparse>
    [[gnu::always_inline]] void pullAs(int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                                       float* oLevel, uint64_t* oSilent)
    {
        if constexpr (kSparse)
            *oSilent = 0;
        if (fBusy)
        {
            zeroChannels(ioBuffers, iNumChannels, iNumFrames);
            *oLevel = 1.0f;
            return;
        }
        cBusyScope busy{fBusy};
        if constexpr (kSparse)
            fProcessor->processSparse(fPortId, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel, oSilent);
        else
            fProcessor->process(fPortId, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
    }

    bool isConnected() const { return fProcessor && fPortId != -1; }
    // Same processor and port id.
    bool sameAs(const cConnection& iOther) const
    {
        return fProcessor == iOther.fProcessor && fPortId == iOther.fPortId;
    }

    // Raises a connection's busy flag for its scope, cleared also when the pull throws (a scope object
    // rather than a lambda, so that the compiler keeps every pull inline).
    struct cBusyScope
    {
        explicit cBusyScope(bool& ioFlag) : fFlag(ioFlag) { fFlag = true; }
        ~cBusyScope() { fFlag = false; }
        cBusyScope(const cBusyScope&) = delete;
        cBusyScope& operator=(const cBusyScope&) = delete;
        bool& fFlag;
    };

    iProcessor* fProcessor = nullptr;
    int fPortId = -1;
    bool fBusy = false;
    // As a port's destination: it does not pull the port until it says otherwise (a block whose output
    // stands silent whatever its input), so the port keeps no mix for it.
    bool fDormant = false;
};

// A port's sources or destinations: nearly every port has one, held inside the port so that a pull does not
// reach for it through another allocation.
using tConnections = boost::container::small_vector<cConnection, 1>;

} // namespace Block
