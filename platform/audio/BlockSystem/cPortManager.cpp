/*
 * Keeps a block's ports and the connections between them. Each registered port lives in a map
 * keyed by id and is also listed, by pointer, in a table in registration order that every id
 * lookup walks. The audio calls go to the port of the given id, and an unknown id gives an empty
 * result. Links are kept on both ends: connecting a source also records this port as a destination
 * on the source manager's port, and removing a source removes that destination too. connect throws
 * for an id that has not been registered.
 */
#include "platform/audio/BlockSystem/cPortManager.h"

#include "platform/audio/BlockSystem/iBlock.h"
#include "platform/common/LogUtils.h"

namespace Block
{

std::shared_ptr<cPortManager> createPortManager(iBlock* iOwner)
{
    return std::make_shared<cPortManager>(iOwner);
}

// Compares short names (iFull false) in ascending id order and returns the first match, or -1 when
// no port has that name.
int findPortId(iPortManager& iManager, const std::string& iName)
{
    for (int id : iManager.getPortIds())
    {
        if (iManager.getPortName(id, false) == iName)
            return id;
    }
    return -1;
}

cPortManager::cPortManager(iBlock* iOwner) : fOwner(iOwner)
{
    // With room for 20 ids, getPortIds can rebuild fIds for up to 20 ports without allocating.
    fIds.reserve(20);
}

cPortData* cPortManager::getPort(int iId)
{
    // The pointers in the table stay valid because std::map never moves its elements when others
    // are inserted.
    for (auto& [id, port] : fPortTable)
    {
        if (id == iId)
            return port;
    }
    return nullptr;
}

cPortData& cPortManager::portOf(int iId)
{
    cPortData* port = getPort(iId);
    // The message names the owner's path and the id, for example Root/Reverb.3.
    if (!port)
        QRV_THROW(cConnectException("Unknown port", fOwner->getPath() + "." + std::to_string(iId)));
    return *port;
}

void cPortManager::prepare(double iSampleRate, int iBlockSize)
{
    // Map iteration, so ports are prepared in ascending id order, not registration order.
    for (auto& [id, port] : fPorts)
        port.prepare(iSampleRate, iBlockSize);
}

void cPortManager::wake(int iPortId)
{
    if (cPortData* port = getPort(iPortId))
        port->wake(iPortId);
}

void cPortManager::process(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                           float* oLevel)
{
    if (cPortData* port = getPort(iPortId))
        port->process(iPortId, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
    else
        *oLevel = 0.0f;
}

void cPortManager::processSparse(int iPortId, int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers,
                                 float* oLevel, uint64_t* oSilent)
{
    if (cPortData* port = getPort(iPortId))
        port->processSparse(iPortId, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel, oSilent);
    else
        *oLevel = 0.0f;
}

void cPortManager::processMidi(int iPortId, int iStamp, int iNumFrames, int* oCount, cMidiEvent** oEvents)
{
    if (cPortData* port = getPort(iPortId))
        port->processMidi(iPortId, iStamp, iNumFrames, oCount, oEvents);
    else
    {
        *oCount = 0;
        *oEvents = nullptr;
    }
}

const std::vector<int>& cPortManager::getPortIds()
{
    // The list is rebuilt on every call, so a reference from an earlier call sees the newer
    // contents.
    fIds.clear();
    for (auto& [id, port] : fPorts)
        fIds.push_back(id);
    return fIds;
}

std::string cPortManager::getPortName(int iId, bool iFull)
{
    cPortData* port = getPort(iId);
    if (!port)
        return std::string();
    return iFull ? port->fPath : port->fName;
}

const tConnections& cPortManager::getSources(int iId)
{
    // A static empty list lets an unknown id still return a reference.
    static const tConnections kNone;
    cPortData* port = getPort(iId);
    return port ? port->fSources : kNone;
}

void cPortManager::registerPort(cConnection& oConnection, const std::string& iPortName, int iId,
                                int iNumChannels)
{
    // Names are unique by their short name, checked before the id.
    if (findPortId(*this, iPortName) != -1)
        QRV_THROW(cConnectException("Port already registred", iPortName));
    // Dispatch finds ports by id: a second port under one id could never be reached.
    if (getPort(iId))
        QRV_THROW(
            cConnectException("Port already registred", iPortName + " (id " + std::to_string(iId) + ")"));

    // The port is built in place in the map, so its address stays fixed for the table and for the
    // connection handed back.
    auto [entry, added] =
        fPorts.try_emplace(iId, iPortName, fOwner->getPath(), iNumChannels, this, fOwner->getStore());
    cPortData& port = entry->second;
    fPortTable.emplace_back(iId, &port);
    // In a block that is not a container, each port links back to its owner: an input port lists
    // the owner as a destination, and an output port lists it as a source.
    if (!fOwner->getConstruct())
    {
        if (isInputPortId(iId))
            port.fDestinations.emplace_back(fOwner, iId);
        else
        {
            port.fSources.emplace_back(fOwner, iId);
            // fSourceStates is kept parallel to fSources, one state per source at the same index.
            port.fSourceStates.push_back(cPortData::cSourceState{});
        }
        port.refreshShape();
    }
    oConnection = cConnection(&port, iId);
}

iPortManager* cPortManager::normalise(cConnection& ioConnection)
{
    // A block returns null here and keeps its connection as given.
    iPortManager* manager = ioConnection.fProcessor->asPortManager();
    if (manager)
    {
        cPortData* port = manager->getPort(ioConnection.fPortId);
        if (!port)
            QRV_THROW(cConnectException("Unknown port", std::to_string(ioConnection.fPortId)));
        // Later dispatch goes straight to the other manager's port and skips its id lookup.
        ioConnection.fProcessor = port;
    }
    ioConnection.fBusy = false;
    return manager;
}

void cPortManager::connect(int iId, cConnection iConnection, bool iAsDestination)
{
    cPortData& port = portOf(iId);
    iPortManager* sourceManager = normalise(iConnection);
    if (iAsDestination)
    {
        // The destination side makes no call back. The source side's call below ends here, so each
        // link is recorded once on each end.
        port.fDestinations.push_back(iConnection);
        // Pulled by one more: its sources keep their mix for it again.
        port.setDormantAtSources(false);
        port.refreshShape();
        return;
    }
    port.fSources.push_back(iConnection);
    port.fSourceStates.push_back(cPortData::cSourceState{});
    port.refreshShape();
    // Only a source that has a port manager gets the matching destination entry.
    if (sourceManager)
        sourceManager->connect(iConnection.fPortId, cConnection(this, iId), true);
}

void cPortManager::disconnect(int iId, cConnection iConnection, bool iFromDestinations)
{
    cPortData* port = getPort(iId);
    if (!port || !iConnection.fProcessor)
        return;
    // The connection is normalised as in connect, so sameAs compares a port with a port.
    iPortManager* otherManager = iConnection.fProcessor->asPortManager();
    if (otherManager)
    {
        cPortData* other = otherManager->getPort(iConnection.fPortId);
        if (!other)
            return;
        iConnection.fProcessor = other;
    }
    if (iFromDestinations)
    {
        // Only the first matching destination is removed.
        for (auto it = port->fDestinations.begin(); it != port->fDestinations.end(); ++it)
        {
            if (it->sameAs(iConnection))
            {
                port->fDestinations.erase(it);
                port->refreshShape();
                return;
            }
        }
        return;
    }
    // The loop uses an index so that the same position can be erased from both parallel vectors.
    for (size_t i = 0; i < port->fSources.size(); ++i)
    {
        if (port->fSources[i].sameAs(iConnection))
        {
            port->fSources.erase(port->fSources.begin() + static_cast<long>(i));
            port->fSourceStates.erase(port->fSourceStates.begin() + static_cast<long>(i));
            port->refreshShape();
            // This mirrors connect by removing this port from the source port's destinations.
            if (otherManager)
                otherManager->disconnect(iConnection.fPortId, cConnection(this, iId), true);
            return;
        }
    }
}

} // namespace Block
