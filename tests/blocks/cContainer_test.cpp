/*
 * Tests the container block: how its "out=" argument sets the channel count, how its own ports get
 * ids, how connect paths are split and resolved into children and grandchildren, the order
 * children are prepared in, the block factory, and the removal of a child's connections. Most
 * tests run on the BlockGraph fixture: they add children under fRoot, connect them by path
 * strings, then check the port managers or render one block through prepare() and runBlock().
 */
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockTypes/BlockTypes.h"
#include "tests/blocks/BlockTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

using namespace qrvtest;
using Block::cConnectException;

// Runs the call and returns the message of any std::exception it throws, or "no error" if it
// returns normally, so tests can compare exact error texts; other exception types propagate.
std::string errorOf(const std::function<void()>& iCall)
{
    try
    {
        iCall();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no error";
}

struct cArgsCase
{
    const char* fArgs;
    int fChannels;
};

// Lets gtest print a case as its quoted argument string when a parameterised test fails.
void PrintTo(const cArgsCase& iCase, std::ostream* oStream)
{
    *oStream << '"' << iCase.fArgs << '"';
}

class ContainerArgs : public BlockGraph, public ::testing::WithParamInterface<cArgsCase>
{
};

TEST_P(ContainerArgs, OutArgumentGivesTheOwnPortsChannelCount)
{
    Block::cContainer container(blockSpec("C", "cContainer", GetParam().fArgs));
    EXPECT_EQ(container.getNumChannels(), GetParam().fChannels);
    // Registers the own input port on first use, so port 0 exists for the next check and must
    // carry the same channel count as the container.
    container.getConnection("in", true);
    EXPECT_EQ(container.getPortManager()->getPort(0)->getNumChannels(), GetParam().fChannels);
}

// As these cases show, only a lowercase "out" at the start of the arguments is read; "out=" gives
// 0, " +3" parses to 3, and no arguments or an unread key give the default of 2.
INSTANTIATE_TEST_SUITE_P(Cases, ContainerArgs,
                         ::testing::Values(cArgsCase{"out=8", 8}, cArgsCase{"out=", 0}, cArgsCase{"OUT=8", 2},
                                           cArgsCase{"x out=8", 2}, cArgsCase{"out= +3", 3},
                                           cArgsCase{"out=32", 32}, cArgsCase{"", 2}));

TEST_F(BlockGraph, NegativeOrAbsurdChannelCountsAreRefused)
{
    // A negative count, one above 1024, and one past the integer range all throw
    // std::invalid_argument.
    for (const char* args : {"out=-1", "out=1025", "out=99999999999999999999"})
        EXPECT_THROW(Block::cContainer(blockSpec("C", "cContainer", args)), std::invalid_argument) << args;
}

// Own inputs are numbered from 0 in order of first use ("in" 0, then "in2" 1) and own outputs from
// 1000; getPortIds lists them in ascending order.
TEST_F(BlockGraph, OwnPortsAreRegisteredOnFirstUseWithIdsInOrder)
{
    add<cConstantSource>("Gain");
    fRoot->connect("in", "Gain.out");
    fRoot->connect("Gain.out", "out");
    fRoot->connect("in2", "Gain.out");
    std::shared_ptr<Block::iPortManager> ports = fRootBlock->getPortManager();
    EXPECT_EQ(Block::findPortId(*ports, "in"), 0);
    EXPECT_EQ(Block::findPortId(*ports, "out"), 1000);
    EXPECT_EQ(Block::findPortId(*ports, "in2"), 1);
    EXPECT_EQ(ports->getPortIds(), (std::vector<int>{0, 1, 1000}));
    EXPECT_EQ(ports->getPortName(1000, true), "Root.out");
    // Own ports are not wired to the container itself.
    EXPECT_EQ(ports->getSources(1000).size(), 1u);
    EXPECT_TRUE(ports->getPort(0)->fDestinations.size() == 1u);
}

TEST_F(BlockGraph, ConnectingTwiceMixesTheSourceTwice)
{
    add<cConstantSource>("Gain");
    fRoot->connect("Gain.out", "outAudio");
    fRoot->connect("Gain.out", "outAudio");
    prepare();
    EXPECT_EQ(runBlock(), 1.0f);
    EXPECT_FLOAT_EQ(fOutputBuffers.at(0, 7), 2.0f);
}

TEST_F(BlockGraph, PortPathSplitsAtTheFirstDot)
{
    auto gain = std::make_shared<cConstantSource>(blockSpec("Gain", "test"));
    Block::cConnection extra;
    gain->getPortManager()->registerPort(extra, "out.L", 1001, 1);
    fRoot->addBlock("Gain", gain);
    // The path is split at its first dot only, so block "Gain" and port "out.L" resolve to the
    // extra port with id 1001.
    fRoot->connect("Gain.out.L", "outAudio");
    EXPECT_EQ(fRootBlock->getPortManager()->getSources(1000)[0].fPortId, 1001);
}

TEST_F(BlockGraph, PathErrorsNameTheBlockAndThePath)
{
    add<cConstantSource>("Gain");
    auto sub = std::make_shared<Block::cContainer>(blockSpec("Sub", "cContainer"));
    fRoot->addBlock("Sub", sub);
    // An unknown block is reported as its name, a comma, then the whole path; an unknown port as
    // the owner's path joined to the port path.
    EXPECT_EQ(errorOf([&] { fRoot->connect("Nope.out", "out"); }), "Unknown block: Nope,Nope.out");
    EXPECT_EQ(errorOf([&] { fRoot->connect("Gain.outt", "out"); }), "Unknown port: Root/Gain.outt");
    EXPECT_EQ(errorOf([&] { fRoot->connect("Missing/X.out", "Missing/Y.in"); }),
              "Unknown block: Missing,Missing/X.out");
    EXPECT_EQ(errorOf([&] { fRoot->connect("Gain/X.out", "Gain/Y.in"); }), "Unknown block: Gain,Gain/X.out");
    // The second path must start with the same child: no own port "" is made.
    EXPECT_EQ(errorOf([&] { fRoot->connect("Sub/X.out", "outAudio"); }), "Unknown block: Sub,outAudio");
    EXPECT_EQ(Block::findPortId(*sub->getPortManager(), ""), -1);
    // Drums/Kick.in on the to side is read as the block "Drums/Kick" of this container.
    EXPECT_EQ(errorOf([&] { fRoot->connect("in", "Sub/Kick.in"); }), "Unknown block: Sub/Kick,Sub/Kick.in");
}

TEST_F(BlockGraph, ChildContainerIsWiredFromItsParentByPath)
{
    std::shared_ptr<Block::iBlock> sub;
    auto factory = Block::createBlockFactory();
    factory->create(sub, blockSpec("Sub", "cContainer"));
    fRoot->addBlock("Sub", sub);
    auto x = std::make_shared<cConstantSource>(blockSpec("Sub/X", "test"));
    x->fValue = 3.0f;
    fRoot->addBlock("Sub/X", x);
    auto y = std::make_shared<Block::cContainer>(blockSpec("Sub/Y", "cContainer"));
    fRoot->addBlock("Sub/Y", y);
    // Slash paths reach through child containers; any missing part yields nullptr instead of
    // throwing.
    EXPECT_EQ(fRoot->getBlock("Sub/X"), x);
    EXPECT_EQ(fRoot->getBlock("Sub/Nope"), nullptr);
    EXPECT_EQ(fRoot->getBlock("Nope/X"), nullptr);
    // Y passes its input straight to its output, so X's value flows through Y and then out of Sub.
    y->connect("in", "out");
    fRoot->connect("Sub/X.out", "Sub/Y.in"); // becomes connect(X.out, Y.in) inside Sub
    sub->getConstruct()->connect("Y.out", "out");
    fRoot->connect("Sub.out", "outAudio");
    prepare();
    EXPECT_EQ(runBlock(), 1.0f);
    EXPECT_FLOAT_EQ(fOutputBuffers.at(0, 0), 3.0f);
    EXPECT_FLOAT_EQ(fOutputBuffers.at(1, 0), 4.0f);
}

// Records the order in which blocks are prepared.
class cPrepareRecorder : public cConstantSource
{
public:
    // Keeps a reference to the caller's vector, which must outlive the recorder.
    cPrepareRecorder(const Block::cBlockSpec& iSpec, std::vector<std::string>& ioOrder)
        : cConstantSource(iSpec), fOrder(ioOrder)
    {
    }
    void prepare(double, int) override { fOrder.push_back(getName()); }
    std::vector<std::string>& fOrder;
};

// Byte-wise order puts 'B' and 'C' before '_' and '_' before 'a', since uppercase letters have
// lower codes than lowercase ones.
TEST_F(BlockGraph, ChildrenArePreparedInByteWiseNameOrder)
{
    std::vector<std::string> order;
    for (const char* name : {"a", "B", "C", "_"})
        add<cPrepareRecorder>(name, order);
    prepare();
    EXPECT_EQ(order, (std::vector<std::string>{"B", "C", "_", "a"}));
}

TEST_F(BlockGraph, FactoryMakesRegisteredTypesAndRefusesOthers)
{
    Block::cBlockFactory factory;
    std::shared_ptr<Block::iBlock> block;
    // A failed create throws and leaves the output pointer null.
    EXPECT_EQ(errorOf([&] { factory.create(block, blockSpec("X", "cNope")); }), "Unknown block type: cNope");
    EXPECT_EQ(block, nullptr);
    factory.registerCreator("cTest", [](const Block::cBlockSpec& iSpec)
                            { return std::make_shared<cConstantSource>(iSpec); });
    factory.create(block, blockSpec("X", "cTest"));
    EXPECT_EQ(block->getPath(), "Root/X");
    EXPECT_EQ(block->getTypeName(), "cTest");
    // Registering an existing name replaces its function.
    factory.registerCreator("cContainer", [](const Block::cBlockSpec& iSpec)
                            { return std::make_shared<cCountingSource>(iSpec); });
    factory.create(block, blockSpec("Y", "cContainer"));
    // The replacement creator makes a plain source, which has no construct, so getConstruct
    // returns null.
    EXPECT_EQ(block->getConstruct(), nullptr);
    // Type names are matched case-sensitively.
    EXPECT_EQ(errorOf([&] { factory.create(block, blockSpec("X", "ccontainer")); }),
              "Unknown block type: ccontainer");
}

// Replacing or removing a child removes the connections of its ports first: nothing pulls a destroyed block.
TEST_F(BlockGraph, ReplacedOrRemovedChildLeavesNoConnectionBehind)
{
    // The weak pointer shows whether replacing A actually destroys the first block.
    std::weak_ptr<cConstantSource> first = add<cConstantSource>("A");
    auto reader = std::make_shared<Block::cContainer>(blockSpec("R", "cContainer"));
    fRoot->addBlock("R", reader);
    reader->connect("in", "out");
    fRoot->connect("A.out", "outAudio");
    fRoot->connect("A.out", "R.in");
    fRoot->connect("in", "A.out");           // A's port pulls the root's own input too
    auto second = add<cConstantSource>("A"); // replaces the first
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(fRootBlock->getPortManager()->getSources(1000).empty());
    EXPECT_TRUE(reader->getPortManager()->getSources(0).empty());
    EXPECT_TRUE(fRootBlock->getPortManager()->getPort(0)->fDestinations.empty());
    fRoot->connect("A.out", "outAudio");
    fRoot->connect("R.out", "outAudio");
    // Removing R also drops R.out's link to the root output, leaving only A's source.
    fRoot->removeBlock("R");
    EXPECT_EQ(fRootBlock->getPortManager()->getSources(1000).size(), 1u);
    prepare();
    EXPECT_EQ(runBlock(), 1.0f); // pulls only what is alive
    // The live A is pulled exactly once per block.
    EXPECT_EQ(second->fPulls, 1);
    EXPECT_EQ(second->getPortManager()->getPort(1000)->fDestinations.size(), 1u);
    fRoot->removeBlock("A");
    EXPECT_TRUE(fRootBlock->getPortManager()->getSources(1000).empty());
    fRoot->removeBlock("A"); // gone: nothing happens
}

} // namespace
