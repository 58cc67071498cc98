/*
 * Looks the port name up through the block's port manager and points the connection at that
 * manager, so each pull reaches the manager with the id that was found.
 */
#include "platform/audio/BlockSystem/cConnection.h"

#include "platform/audio/BlockSystem/iBlock.h"
#include "platform/audio/BlockSystem/iPortManager.h"
#include "platform/common/LogUtils.h"

namespace Block
{

cConnection::cConnection(const std::shared_ptr<iBlock>& iBlock, const std::string& iPortName,
                         bool iThrowWhenMissing)
{
    std::shared_ptr<iPortManager> manager = iBlock->getPortManager();
    fPortId = findPortId(*manager, iPortName);
    if (iThrowWhenMissing && fPortId == -1)
        QRV_THROW(cConnectException("Unknown port", iBlock->getPath() + "." + iPortName));
    fProcessor = manager.get();
}

} // namespace Block
