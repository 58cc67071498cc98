// The root container and the block reflection text: for the root and every container inside it, the chains of
// ports and blocks that feed the container's outputs, one row per port or block with its depth.
#include "platform/audio/BlockSystem/RootContainer.h"

#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockSystem/BlockConstructionRecord.h"

#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/audio/BlockSystem/cPortData.h"
#include "platform/audio/BlockSystem/iPortManager.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace
{
// walk adds nothing when it is called at this depth or deeper, which bounds both the recursion and
// the width of a row's '*' prefix.
constexpr int kMaxDepth = 71;
// Rows keep their whole texts; reflect cuts the first text column to 63 characters and the second
// to 250 only when writing them out.
constexpr size_t kMaxText1 = 63;
constexpr size_t kMaxText2 = 250;

// One output line. fDepth becomes that many '*', or '.' when fRepeat. fKind is 'i' or 'o' for a
// port, 'C' for a block with a construct and ' ' for any other block. fText1 is a type name or
// "port on container", and fText2 is a block or port name.
struct cRow
{
    int fDepth;
    char fKind;
    bool fRepeat;
    std::string fText1;
    std::string fText2;
};

// A port manager or a block, with a port id (-1 for the block itself).
using tVisited = std::set<std::pair<const void*, int>>;

// Reflects containers breadth-first: run works through fPending in order, and walk appends each
// container it meets that is not listed yet, so a nested container gets its own section after its
// parent's.
class cReflector
{
public:
    explicit cReflector(Block::iBlock* iRoot) { fPending.push_back({iRoot, false}); }

    // The loop uses an index because reflect can push onto fPending during it, which may
    // reallocate the vector; fPending.size() is read again on each pass, so containers found later
    // are reached.
    std::string run()
    {
        std::string text;
        for (size_t i = 0; i < fPending.size(); ++i)
        {
            Block::iBlock* container = fPending[i].first;
            reflect(*container, text);
            fPending[i].second = true;
        }
        return text;
    }

private:
    // fChildOf maps each direct child's port manager to that child, which is how walk tells a
    // source inside this container from one outside it. The walk starts at the container itself;
    // its own row (index 0) is left out, and the section opens with a blank line and the
    // container's path.
    void reflect(Block::iBlock& iContainer, std::string& ioText)
    {
        fContainer = &iContainer;
        fChildOf.clear();
        for (const auto& [name, child] : iContainer.getConstruct()->getChildren())
            fChildOf[child->getPortManager().get()] = child.get();
        fRows.clear();
        walk(-1, iContainer, 0, tVisited());
        // Appended piece by piece: g++ 12 at -O3 sees a false overlap in a chain of concatenations.
        ioText += '\n';
        ioText += iContainer.getPath();
        ioText += '\n';
        for (size_t r = 1; r < fRows.size(); ++r)
        {
            const cRow& row = fRows[r];
            // For example, a row at depth 3 already seen on its chain, with kind 'o' and texts ""
            // and "out", is written as "...,o,,out".
            ioText.append(static_cast<size_t>(row.fDepth), row.fRepeat ? '.' : '*');
            ioText += ',';
            ioText += row.fKind;
            ioText += ',';
            ioText.append(row.fText1, 0, kMaxText1);
            ioText += ',';
            ioText.append(row.fText2, 0, kMaxText2);
            ioText += '\n';
        }
    }

    // Writes the row for one port, with fRepeat set when this port manager and id are already in
    // ioVisited. The port is recorded afterwards, so a second visit shows dots. Only a port of the
    // container itself gets "port on container".
    void addPortRow(int iDepth, Block::iBlock& iBlock, int iPortId, tVisited& ioVisited)
    {
        Block::iPortManager* ports = iBlock.getPortManager().get();
        const bool repeat = ioVisited.count({ports, iPortId}) != 0;
        fRows.push_back({iDepth, Block::isInputPortId(iPortId) ? 'i' : 'o', repeat,
                         &iBlock == fContainer ? "port on container" : "",
                         ports->getPortName(iPortId, false)});
        ioVisited.insert({ports, iPortId});
    }

    // iVisited is taken by value, so what one source branch records never reaches its siblings. A
    // repeat therefore marks only things already on the chain from the container down to here, and
    // a block feeding two places is written out under both.
    void walk(int iPort, Block::iBlock& iBlock, int iDepth, tVisited iVisited)
    {
        if (iDepth >= kMaxDepth)
            return;
        int depth = iDepth;
        if (iPort != -1)
        {
            addPortRow(depth, iBlock, iPort, iVisited);
            ++depth;
        }
        const bool wasVisited = iVisited.count({&iBlock, -1}) != 0;
        Block::iConstruct* construct = iBlock.getConstruct();
        fRows.push_back({depth, construct ? 'C' : ' ', wasVisited, iBlock.getTypeName(), iBlock.getName()});
        iVisited.insert({&iBlock, -1});
        ++depth;
        if (construct && !isPending(&iBlock))
            fPending.push_back({&iBlock, false});

        std::shared_ptr<Block::iPortManager> ports = iBlock.getPortManager();
        const std::vector<int> ids = ports->getPortIds();
        for (int id : ids)
        {
            // On the container, only its outputs are followed; on every other block, only its
            // inputs. This makes the text run from the outputs back to whatever feeds them.
            if (Block::isInputPortId(id) == (&iBlock == fContainer))
                continue;
            addPortRow(depth, iBlock, id, iVisited);
            // A block already on the chain still lists its ports but is not expanded again, which
            // is what ends cycles.
            if (wasVisited)
                continue;
            const Block::tConnections sources = ports->getSources(id);
            for (const Block::cConnection& source : sources)
            {
                Block::iPortManager* sourcePorts =
                    source.fProcessor ? source.fProcessor->asPortManager() : nullptr;
                auto child = fChildOf.find(sourcePorts);
                // A source that is not a direct child ends the chain as a row two levels deeper.
                // This covers the container's own input port, and a null processor, which gives an
                // empty name.
                if (child == fChildOf.end())
                {
                    fRows.push_back({depth + 2, 'i', false, "port on container",
                                     sourcePorts ? sourcePorts->getPortName(source.fPortId, false) : ""});
                    continue;
                }
                // The source's port row goes at depth + 1 and its block at depth + 2. For example,
                // from the container's output at depth 1, a child's output port lands at 2 and the
                // child itself at 3.
                walk(source.fPortId, *child->second, depth + 1, iVisited);
            }
        }
    }

    // A linear search over fPending, which holds only containers, each of them once.
    bool isPending(Block::iBlock* iBlock) const
    {
        for (const auto& entry : fPending)
            if (entry.first == iBlock)
                return true;
        return false;
    }

    std::vector<std::pair<Block::iBlock*, bool>> fPending; // container, done; in the order found
    Block::iBlock* fContainer = nullptr;
    std::map<const Block::iPortManager*, Block::iBlock*> fChildOf;
    std::vector<cRow> fRows;
};
} // namespace

std::string Block::blockReflectionText(const std::shared_ptr<Block::iBlock>& iRoot)
{
    // A fresh cReflector is built for each call, so nothing carries over between calls.
    return cReflector(iRoot.get()).run();
}

void Block::writeBlockReflectionCSV(const std::shared_ptr<Block::iBlock>& iRoot,
                                    const std::shared_ptr<Model::iStore>& iStore)
{
    const std::string text = blockReflectionText(iRoot);
    // Creates the string object with an empty value when the store lacks it, then overwrites it
    // with the whole text on every call.
    iStore->setString(Model::findOrCreateStringObject(iStore, "BlockReflectionCSV", ""), text.c_str(), -1);
}

std::shared_ptr<Block::iBlock> Block::createRootContainer(Block::iBlockFactory& iFactory,
                                                          const std::shared_ptr<Model::iStore>& iStore)
{
    std::shared_ptr<Block::iBlock> root;
    // A single cBlockSpec describes the whole root: a container named "Root" with "out=32". The
    // function returns whatever the factory sets root to.
    iFactory.create(root, Block::cBlockSpec("Root", "cContainer", iStore, nullptr, nullptr, "", "out=32",
                                            true, true, nullptr));
    return root;
}

namespace Block
{
// Searches depth-first from the root's output ports along source links. seenPorts makes each port
// count once however many paths reach it, and seenBlocks queues each block's inputs only once.
std::vector<std::string> findUnconnectedPorts(iBlock& iRoot)
{
    std::vector<std::string> unconnected;
    std::set<const cPortData*> seenPorts;
    std::set<const iBlock*> seenBlocks;
    std::vector<cPortData*> pending;
    const auto portsOf = [&pending](iBlock& iOwner, bool iInputs)
    {
        std::shared_ptr<iPortManager> ports = iOwner.getPortManager();
        for (int id : ports->getPortIds())
            if (isInputPortId(id) == iInputs)
                if (cPortData* port = ports->getPort(id))
                    pending.push_back(port);
    };
    portsOf(iRoot, false);
    while (!pending.empty())
    {
        cPortData* port = pending.back();
        pending.pop_back();
        if (!seenPorts.insert(port).second)
            continue;
        if (port->fSources.empty())
        {
            // A port belonging to the root's own port manager is not reported, even when it has no
            // sources.
            if (port->asPortManager() != iRoot.getPortManager().get())
                unconnected.push_back(port->fPath);
            continue;
        }
        for (const cConnection& source : port->fSources)
        {
            if (!source.fProcessor)
                continue;
            // A block source pulls all of its input ports, so all of them are queued. A source
            // that is itself a port is followed directly.
            if (iBlock* block = source.fProcessor->asBlock())
            {
                if (seenBlocks.insert(block).second)
                    portsOf(*block, true);
            }
            else if (auto* sourcePort = dynamic_cast<cPortData*>(source.fProcessor))
                pending.push_back(sourcePort);
        }
    }
    // Sorted so that the list, and the log built from it, come out in the same order whatever the
    // traversal order was.
    std::sort(unconnected.begin(), unconnected.end());
    return unconnected;
}

void logUnconnectedPorts(iBlock& iRoot)
{
    // One warning per path; nothing is logged when every reached port has a source.
    for (const std::string& path : findUnconnectedPorts(iRoot))
        LogMessage("Warning! Port not connected, it plays silence: %s", path.c_str());
}
} // namespace Block
