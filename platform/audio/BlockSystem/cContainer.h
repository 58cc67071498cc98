#pragma once
// A block holding named child blocks. It resolves paths and gives itself ports on first use, so that it
// can be wired into its parent like any other block. Nothing pulls it as a block: its own ports mix
// their sources like any port.
#include "platform/audio/BlockSystem/abcBlock.h"
#include "platform/audio/BlockSystem/iConstruct.h"

#include <map>
#include <memory>
#include <string>

namespace Block
{

// The most channels a container's own ports may have.
constexpr int kMaxContainerChannels = 1024;

// The block, then its ports: how a container prepares each child.
void prepareWithPorts(iBlock& ioBlock, double iSampleRate, int iBlockSize);

class cContainer : public iConstruct, public abcBlock
{
public:
    // fArgs "out=N" gives every own port N channels (0 to kMaxContainerChannels, else
    // std::invalid_argument); any other text leaves 2.
    explicit cContainer(const cBlockSpec& iSpec);
    // The children held by nothing else stop listening first, all of them, then go in name order.
    ~cContainer() override;

    iConstruct* getConstruct() override { return this; }
    // Each child in name order, then its ports; last the container's own ports. Own ports registered
    // afterwards are prepared as they are registered, with the same rate and block size.
    void prepare(double iSampleRate, int iBlockSize) override;
    void wake(int) override {}
    void process(int, int, int, int, float**, float* oLevel) override { *oLevel = 0.0f; }
    void processMidi(int, int, int, int* oCount, cMidiEvent** oEvents) override
    {
        answerNoEvents(oCount, oEvents);
    }

    const std::map<std::string, std::shared_ptr<iBlock>>& getChildren() override { return fChildren; }
    std::shared_ptr<iBlock> getBlock(const std::string& iPath) override;
    void addBlock(const std::string& iPath, const std::shared_ptr<iBlock>& iChild) override;
    void removeBlock(const std::string& iPath) override;
    void connect(const std::string& iFromPath, const std::string& iToPath) override;
    void disconnect(const std::string& iFromPath, const std::string& iToPath) override;

    // A port path inside this container: "name" is an own port (registered on first use: an input
    // when iAsSource, else an output; prepared then when the container has been), "block.port" a
    // child's port. cConnectException "Unknown block" or "Unknown port" otherwise.
    cConnection getConnection(const std::string& iPortPath, bool iAsSource);

    int getNumChannels() const { return fNumChannels; }

private:
    // The child container named by the path's first part; cConnectException "Unknown block" when there
    // is no such child or it is not a container.
    iConstruct& childConstruct(const std::string& iChildName, const std::string& iPath);
    // connect or disconnect, after descending into the child the paths name.
    void link(const std::string& iFromPath, const std::string& iToPath, bool iConnect);
    // Removes every connection of the child's ports, to and from other ports.
    void detachChild(iBlock& ioChild);

    std::shared_ptr<Model::iStore> fStore;
    std::map<std::string, std::shared_ptr<iBlock>> fChildren;
    int fLastInputId = -1;
    int fLastOutputId = kFirstOutputPortId - 1;
    int fNumChannels = 2;
    // The last prepare's, for own ports registered after it; a block size of 0 until the first.
    double fPreparedRate = 0.0;
    int fPreparedBlockSize = 0;
};

std::shared_ptr<iBlock> createContainerBlock(const cBlockSpec& iSpec);

} // namespace Block
