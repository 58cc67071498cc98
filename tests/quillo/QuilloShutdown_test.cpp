#include "engine/Quillo/QuilloShutdown.h"

#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "tests/quillo/QuilloTestSupport.h"
#include "tools/globals_standin/cRecordingSampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
struct ShutdownCase
{
    eQuilloShutdown how;
    bool stopsTheWorker;
};

void PrintTo(const ShutdownCase& iCase, std::ostream* oStream)
{
    *oStream << (iCase.how == eQuilloShutdown_Unload ? "unload" : "release");
}

class QuilloShutdownTest : public ::testing::Test
{
protected:
    QuilloShutdownTest()
    {
        cRecordingSampler::install();
        // One kit piece with a stack: the globals make a sample manager and start it.
        fDomains.write("sound", "000101.kpinfo", "");
        fDomains.write("sound", "000101_hit.stackv3", "hit");
    }
    ~QuilloShutdownTest() override
    {
        cRecordingSampler::uninstall();
        cRecordingSampler::clearEvents();
    }
    static int stops()
    {
        const std::vector<std::string> events = cRecordingSampler::events();
        return int(std::count(events.begin(), events.end(), "stop"));
    }

    qrvtest::QuilloRoot fDomains;
};

class QuilloShutdown : public QuilloShutdownTest, public ::testing::WithParamInterface<ShutdownCase>
{
};

// Run after the program's static objects are gone, as a library's unload hook runs at process exit.
std::atomic<bool> sShutdownAtExit{false};
__attribute__((destructor)) void shutdownAfterStatics()
{
    if (sShutdownAtExit.load())
        shutdownQuillo(eQuilloShutdown_Unload);
}

// An instance still holding the globals (another instance of the process, or a leaked one at unload)
// keeps them; only an unload stops their worker under it.
TEST_P(QuilloShutdown, ReleasesTheGlobalsAndStopsTheWorkerOnlyAtUnload)
{
    const std::shared_ptr<iQuilloGlobals> held = getQuilloGlobals();
    ASSERT_NE(held->getSampleManager(), nullptr);
    ASSERT_EQ(stops(), 0);
    shutdownQuillo(GetParam().how);
    EXPECT_EQ(stops(), GetParam().stopsTheWorker ? 1 : 0);
    EXPECT_EQ(findQuilloGlobals(), nullptr);
    EXPECT_NE(held->getSampleManager(), nullptr) << "the holder keeps what it holds";
    EXPECT_NE(getQuilloGlobals(), held) << "the next instance builds new globals";
}

TEST_P(QuilloShutdown, WithNoGlobalsAliveDoesNothing)
{
    shutdownQuillo(GetParam().how);
    EXPECT_EQ(stops(), 0);
    EXPECT_EQ(findQuilloGlobals(), nullptr);
}

// Globals released earlier (a reboot asking for fresh ones, a cleared cache) live on in their holders, a
// leaked instance among them: their worker must not run on into the unloaded library either.
TEST_F(QuilloShutdownTest, AnUnloadStopsTheWorkersOfReleasedGlobalsStillHeld)
{
    const std::shared_ptr<iQuilloGlobals> released = getQuilloGlobals();
    shutdownQuillo(eQuilloShutdown_Release);
    const std::shared_ptr<iQuilloGlobals> current = getQuilloGlobals();
    ASSERT_NE(released, current);
    shutdownQuillo(eQuilloShutdown_Unload);
    EXPECT_EQ(stops(), 2);
}

// At process exit the unload hook runs after the static objects were destroyed: the globals' own
// bookkeeping must still be there for it.
TEST_F(QuilloShutdownTest, AnUnloadAfterTheStaticsWentIsSafe)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            getQuilloGlobals().reset(); // built and gone: only the process-wide bookkeeping remembers it
            sShutdownAtExit.store(true);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Hows, QuilloShutdown,
                         ::testing::Values(ShutdownCase{eQuilloShutdown_Release, false},
                                           ShutdownCase{eQuilloShutdown_Unload, true}));
} // namespace
