#pragma once
// The port manager every block owns: its ports by id, in registration order for dispatch.
#include "platform/audio/BlockSystem/cPortData.h"
#include "platform/audio/BlockSystem/iPortManager.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace Block
{

class cPortManager final : public iPortManager
{
public:
    explicit cPortManager(iBlock* iOwner);
    cPortManager(const cPortManager&) = delete;
    cPortManager& operator=(const cPortManager&) = delete;

    iBlock* asBlock() override { return nullptr; }
    iPortManager* asPortManager() override { return this; }
    // Every port, in ascending id order.
    void prepare(double iSampleRate, int iBlockSize) override;
    // To the port of that id; an id not registered gives silence and no events, and wakes nothing.
    void wake(int iPortId) override; // [audio]
    void process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                 float* oLevel) override; // [audio]
    void processSparse(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                       float* oLevel, uint64_t* oSilent) override; // [audio]
    void processMidi(int iPortId, int iStamp, int iNumFrames, int* oCount,
                     cMidiEvent** oEvents) override; // [audio]

    const std::vector<int>& getPortIds() override;
    std::string getPortName(int iId, bool iFull) override;
    const tConnections& getSources(int iId) override;
    void connect(int iId, cConnection iConnection, bool iAsDestination) override;
    void disconnect(int iId, cConnection iConnection, bool iFromDestinations) override;
    void registerPort(cConnection& oConnection, const std::string& iPortName, int iId,
                      int iNumChannels) override;
    cPortData* getPort(int iId) override;

private:
    // The port of that id; cConnectException "Unknown port" when there is none.
    cPortData& portOf(int iId);
    // A connection to a port manager becomes one to that manager's port; the manager is returned
    // (none for a connection to a block or an internal port).
    static iPortManager* normalise(cConnection& ioConnection);

    iBlock* fOwner;
    std::vector<int> fIds;
    std::map<int, cPortData> fPorts;
    std::vector<std::pair<int, cPortData*>> fPortTable;
};

std::shared_ptr<cPortManager> createPortManager(iBlock* iOwner);

} // namespace Block
