#include "platform/audio/BlockSystem/cContainer.h"

#include "platform/common/LogUtils.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace Block
{

namespace
{
// The integer after "out=": leading digits after optional white space and sign, 0 when none.
int channelCountOf(const std::string& iArgs)
{
    const char* text = iArgs.c_str() + 4;
    char* end = nullptr;
    errno = 0;
    long count = std::strtol(text, &end, 10);
    if (errno == ERANGE || count < 0 || count > kMaxContainerChannels)
        QRV_THROW(std::invalid_argument("Invalid channel count for a container: " + iArgs));
    return static_cast<int>(count);
}

// The text after the first "/" of iPath when it starts with iChildName and "/"; otherwise throws.
std::string pathInsideChild(const std::string& iChildName, const std::string& iPath)
{
    if (iPath.compare(0, iChildName.size() + 1, iChildName + "/") != 0)
        QRV_THROW(cConnectException("Unknown block", iChildName + "," + iPath));
    return iPath.substr(iChildName.size() + 1);
}

// Every block below iConstruct that goes with it (held by nothing else) stops listening, containers
// inside included.
void removeListenersOfChildren(iConstruct& ioConstruct)
{
    for (const auto& [name, child] : ioConstruct.getChildren())
    {
        if (child.use_count() != 1)
            continue;
        if (auto* block = dynamic_cast<abcBlock*>(child.get()))
            block->removeBlockListeners();
        if (iConstruct* construct = child->getConstruct())
            removeListenersOfChildren(*construct);
    }
}
} // namespace

std::shared_ptr<iBlock> createContainerBlock(const cBlockSpec& iSpec)
{
    QRV_TRACE_SCOPE("Block::createContainerBlock");
    return std::make_shared<cContainer>(iSpec);
}

cContainer::cContainer(const cBlockSpec& iSpec) : abcBlock(iSpec), fStore(iSpec.fStore)
{
    if (iSpec.fArgs.compare(0, 4, "out=") == 0)
        fNumChannels = channelCountOf(iSpec.fArgs);
}

cContainer::~cContainer()
{
    // A listening block may reach its neighbours (a wake, a pull): with the graph freed on one thread
    // while the block handles are dispatched on another, none of them may be called once the first goes.
    removeListenersOfChildren(*this);
    for (auto it = fChildren.begin(); it != fChildren.end();)
        it = fChildren.erase(it);
}

void prepareWithPorts(iBlock& ioBlock, double iSampleRate, int iBlockSize)
{
    ioBlock.prepare(iSampleRate, iBlockSize);
    ioBlock.getPortManager()->prepare(iSampleRate, iBlockSize);
}

void cContainer::prepare(double iSampleRate, int iBlockSize)
{
    for (auto& [name, child] : fChildren)
        prepareWithPorts(*child, iSampleRate, iBlockSize);
    fPortManager->prepare(iSampleRate, iBlockSize);
    fPreparedRate = iSampleRate;
    fPreparedBlockSize = iBlockSize;
}

iConstruct& cContainer::childConstruct(const std::string& iChildName, const std::string& iPath)
{
    auto child = fChildren.find(iChildName);
    iConstruct* construct = child == fChildren.end() ? nullptr : child->second->getConstruct();
    if (!construct)
        QRV_THROW(cConnectException("Unknown block", iChildName + "," + iPath));
    return *construct;
}

std::shared_ptr<iBlock> cContainer::getBlock(const std::string& iPath)
{
    size_t slash = iPath.find('/');
    if (slash != std::string::npos)
    {
        auto child = fChildren.find(iPath.substr(0, slash));
        iConstruct* construct = child == fChildren.end() ? nullptr : child->second->getConstruct();
        return construct ? construct->getBlock(iPath.substr(slash + 1)) : nullptr;
    }
    auto child = fChildren.find(iPath);
    return child == fChildren.end() ? nullptr : child->second;
}

void cContainer::addBlock(const std::string& iPath, const std::shared_ptr<iBlock>& iChild)
{
    size_t slash = iPath.find('/');
    if (slash != std::string::npos)
        return childConstruct(iPath.substr(0, slash), iPath).addBlock(iPath.substr(slash + 1), iChild);
    auto existing = fChildren.find(iPath);
    if (existing != fChildren.end())
    {
        if (existing->second == iChild)
            return;
        detachChild(*existing->second);
        existing->second = iChild;
        return;
    }
    fChildren.emplace(iPath, iChild);
}

void cContainer::removeBlock(const std::string& iPath)
{
    size_t slash = iPath.find('/');
    if (slash != std::string::npos)
        return childConstruct(iPath.substr(0, slash), iPath).removeBlock(iPath.substr(slash + 1));
    auto child = fChildren.find(iPath);
    if (child == fChildren.end())
        return;
    detachChild(*child->second);
    fChildren.erase(child);
}

void cContainer::detachChild(iBlock& ioChild)
{
    std::shared_ptr<iPortManager> manager = ioChild.getPortManager();
    const std::vector<int> ids = manager->getPortIds();
    for (int id : ids)
    {
        cPortData* port = manager->getPort(id);
        // What the child's port pulls (its own block stays: it is the child's own wiring).
        const tConnections sources = port->fSources;
        for (const cConnection& source : sources)
        {
            if (source.fProcessor != &ioChild)
                manager->disconnect(id, source, false);
        }
        // Ports that pull from the child's port.
        const tConnections destinations = port->fDestinations;
        for (const cConnection& destination : destinations)
        {
            if (destination.fProcessor == &ioChild)
                continue;
            if (iPortManager* other = destination.fProcessor->asPortManager())
                other->disconnect(destination.fPortId, cConnection(port, id), false);
        }
    }
}

cConnection cContainer::getConnection(const std::string& iPortPath, bool iAsSource)
{
    size_t dot = iPortPath.find('.');
    if (dot == std::string::npos)
    {
        int id = findPortId(*fPortManager, iPortPath);
        if (id == -1)
        {
            id = iAsSource ? ++fLastInputId : ++fLastOutputId;
            cConnection port;
            fPortManager->registerPort(port, iPortPath, id, fNumChannels);
            // A port made after the container's prepare (a connect from the audio script's process(),
            // perhaps with no prepare to come this session) is prepared here as that prepare would have,
            // or it would answer every pull with silence.
            if (fPreparedBlockSize > 0)
                fPortManager->getPort(id)->prepare(fPreparedRate, fPreparedBlockSize);
        }
        return cConnection(fPortManager.get(), id);
    }
    const std::string blockName = iPortPath.substr(0, dot);
    auto child = fChildren.find(blockName);
    if (child == fChildren.end())
        QRV_THROW(cConnectException("Unknown block", blockName + "," + iPortPath));
    return cConnection(child->second, iPortPath.substr(dot + 1), true);
}

void cContainer::connect(const std::string& iFromPath, const std::string& iToPath)
{
    link(iFromPath, iToPath, true);
}

void cContainer::disconnect(const std::string& iFromPath, const std::string& iToPath)
{
    link(iFromPath, iToPath, false);
}

void cContainer::link(const std::string& iFromPath, const std::string& iToPath, bool iConnect)
{
    size_t slash = iFromPath.find('/');
    if (slash != std::string::npos)
    {
        const std::string childName = iFromPath.substr(0, slash);
        const std::string to = pathInsideChild(childName, iToPath);
        iConstruct& child = childConstruct(childName, iFromPath);
        const std::string from = iFromPath.substr(slash + 1);
        return iConnect ? child.connect(from, to) : child.disconnect(from, to);
    }
    QRV_TRACE(iConnect ? "connecting: %s to %s" : "disconnecting: %s to %s", iFromPath.c_str(),
              iToPath.c_str());
    cConnection source = getConnection(iFromPath, true);
    cConnection destination = getConnection(iToPath, false);
    iPortManager* manager = destination.fProcessor->asPortManager();
    if (iConnect)
        manager->connect(destination.fPortId, source, false);
    else
        manager->disconnect(destination.fPortId, source, false);
}

} // namespace Block
