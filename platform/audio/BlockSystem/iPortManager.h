#pragma once
// The ports of one block: registration, lookup, connection; as a processor it forwards to the port of
// the given id.
#include "platform/audio/BlockSystem/cConnection.h"
#include "platform/audio/BlockSystem/iProcessor.h"

#include <string>
#include <vector>

namespace Block
{

class cPortData;

class iPortManager : public iProcessor
{
public:
    // All port ids in ascending order (inputs first); the list is refilled by each call.
    virtual const std::vector<int>& getPortIds() = 0;
    // The port's name, or its full path when iFull; "" for an id not registered.
    virtual std::string getPortName(int iId, bool iFull) = 0;
    // The port's sources in connection order; empty for an id not registered.
    virtual const tConnections& getSources(int iId) = 0;
    // Adds iConnection to port iId: as a destination (what the port wakes) or as a source (what it
    // pulls, gain 1, active; the source port then lists this port among its destinations). A connection
    // to a port manager is turned into one to that manager's port. Throws cConnectException "Unknown port"
    // for an id not registered here or there.
    virtual void connect(int iId, cConnection iConnection, bool iAsDestination) = 0;
    // Undoes connect; a connection that is not there is ignored.
    virtual void disconnect(int iId, cConnection iConnection, bool iFromDestinations) = 0;
    // Registers a port; throws cConnectException "Port already registred" when the name or the id is
    // taken. oConnection = {the new port, id, not busy}.
    virtual void registerPort(cConnection& oConnection, const std::string& iPortName, int iId,
                              int iNumChannels) = 0;
    // The port, none for an id not registered.
    virtual cPortData* getPort(int iId) = 0;
};

// The id of the port named iName (whole, byte-wise), -1 when none; ports are compared in id order.
int findPortId(iPortManager& iManager, const std::string& iName);

} // namespace Block
