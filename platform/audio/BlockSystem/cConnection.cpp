#include "platform/audio/BlockSystem/cConnection.h"

#include "platform/audio/BlockSystem/BlockBuffers.h"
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

void cConnection::pull(int iStamp, int iNumFrames, int iNumChannels, float** ioBuffers, float* oLevel)
{
    if (fBusy)
    {
        zeroChannels(ioBuffers, iNumChannels, iNumFrames);
        *oLevel = 1.0f;
        return;
    }
    struct cBusyScope
    {
        bool& fFlag;
        ~cBusyScope() { fFlag = false; }
    } busy{fBusy};
    fBusy = true;
    fProcessor->process(fPortId, iStamp, iNumFrames, iNumChannels, ioBuffers, oLevel);
}

} // namespace Block
