#include "engine/Quillo/QuilloShutdown.h"

#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "tests/quillo/QuilloTestSupport.h"
#include "tools/globals_standin/cRecordingSampler.h"

#include <gtest/gtest.h>

#include <algorithm>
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

class QuilloShutdown : public ::testing::TestWithParam<ShutdownCase>
{
protected:
    QuilloShutdown()
    {
        cRecordingSampler::install();
        // One kit piece with a stack: the globals make a sample manager and start it.
        fDomains.write("sound", "000101.kpinfo", "");
        fDomains.write("sound", "000101_hit.stackv3", "hit");
    }
    ~QuilloShutdown() override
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

INSTANTIATE_TEST_SUITE_P(Hows, QuilloShutdown,
                         ::testing::Values(ShutdownCase{eQuilloShutdown_Release, false},
                                           ShutdownCase{eQuilloShutdown_Unload, true}));
} // namespace
