#include "platform/common/DspTempoSyncedPhase.h"

#include "tests/support/NoAllocScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace
{

// The two store operations the phase uses, over a fixed set of named floats.
class FakeStore
{
public:
    explicit FakeStore(std::map<std::string, float> iValues)
    {
        for (auto& [name, value] : iValues)
        {
            fIds[name] = static_cast<int>(fValues.size());
            fValues.push_back(value);
        }
    }
    int lookupId(const char* iName) const
    {
        auto it = fIds.find(iName);
        return it == fIds.end() ? -1 : it->second;
    }
    float getFloat(int iId) const { return fValues.at(static_cast<std::size_t>(iId)); }
    void set(const char* iName, float iValue)
    {
        fValues.at(static_cast<std::size_t>(lookupId(iName))) = iValue;
    }

private:
    std::map<std::string, int> fIds;
    std::vector<float> fValues;
};

std::shared_ptr<FakeStore> transport(float iTempo, float iBeat, float iFrac)
{
    return std::make_shared<FakeStore>(std::map<std::string, float>{
        {"HostTempo", iTempo}, {"HostPositionBeat", iBeat}, {"HostPositionFrac", iFrac}});
}

TEST(TempoSyncedPhase, StartsAtTheHostPositionAndRunsWithTheTempo)
{
    auto store = transport(120.0f, 8.0f, 0.5f); // 8.5 beats = 2.125 bars
    cAETempoSyncedPhase<FakeStore> phase(store);
    EXPECT_EQ(phase.fSecondsPerSample, 1.0 / 44100.0);
    EXPECT_EQ(phase.fLastHostPosition, -1.0);
    EXPECT_EQ(phase.fBarsPerSecond, 2.0);

    EXPECT_DOUBLE_EQ(phase.Advance(441), 2.125);
    EXPECT_DOUBLE_EQ(phase.fBarsPerSecond, 0.5);
    // 441 samples at 44.1 kHz = 10 ms at half a bar per second.
    EXPECT_DOUBLE_EQ(phase.fPhase, 2.125 + 0.005);
    // Unchanged host position: the phase runs on.
    EXPECT_DOUBLE_EQ(phase.Advance(441), 2.13);
    EXPECT_DOUBLE_EQ(phase.fPhase, 2.135);
}

struct ResyncCase
{
    float frac; // the host's new fractional beat; the running phase is 1 bar (beat 4)
    bool resyncs;
};

class TempoSyncedResync : public ::testing::TestWithParam<ResyncCase>
{
};

TEST_P(TempoSyncedResync, JumpsOnlyForLargeDifferences)
{
    auto store = transport(0.0f, 4.0f, 0.0f); // tempo 0 keeps the phase still
    cAETempoSyncedPhase<FakeStore> phase(store);
    ASSERT_DOUBLE_EQ(phase.Advance(64), 1.0);

    const float frac = GetParam().frac;
    const double position = (4.0 + static_cast<double>(frac)) * 0.25;
    store->set("HostPositionFrac", frac);
    EXPECT_EQ(phase.Advance(64), GetParam().resyncs ? position : 1.0);
    EXPECT_EQ(phase.fLastHostPosition, position);
}

// 0.02 and 0.03 bars either way, and half a bar.
const ResyncCase kResyncCases[] = {
    {0.08f, false}, {-0.08f, false}, {0.12f, true}, {-0.12f, true}, {2.0f, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, TempoSyncedResync, ::testing::ValuesIn(kResyncCases));

TEST(TempoSyncedPhase, AnUnchangedFarPositionDoesNotPullThePhaseBack)
{
    auto store = transport(240.0f, 0.0f, 0.0f); // one bar per second
    cAETempoSyncedPhase<FakeStore> phase(store);
    phase.fSecondsPerSample = 0.01;
    phase.Advance(10); // phase 0.1, host still at 0
    EXPECT_DOUBLE_EQ(phase.Advance(10), 0.1);
    EXPECT_DOUBLE_EQ(phase.Advance(10), 0.2);
}

TEST(TempoSyncedPhase, MissingTransportParametersReadAsZero)
{
    auto store = std::make_shared<FakeStore>(std::map<std::string, float>{{"Other", 5.0f}});
    cAETempoSyncedPhase<FakeStore> phase(store);
    EXPECT_EQ(phase.fHostTempoId, -1);
    EXPECT_DOUBLE_EQ(phase.Advance(64), 0.0);
    EXPECT_DOUBLE_EQ(phase.fBarsPerSecond, 0.0);
}

struct NonFiniteCase
{
    const char* name;
    float value;
};

class TempoSyncedNonFinite : public ::testing::TestWithParam<NonFiniteCase>
{
};

// A position that is not finite leaves the phase where it runs; a tempo that is not finite stops it.
TEST_P(TempoSyncedNonFinite, TransportValuesKeepThePhaseFinite)
{
    auto store = transport(240.0f, 4.0f, 0.0f); // one bar per second from bar 1
    cAETempoSyncedPhase<FakeStore> phase(store);
    phase.fSecondsPerSample = 0.01;
    ASSERT_DOUBLE_EQ(phase.Advance(10), 1.0);
    const std::string name = GetParam().name;
    store->set(name.c_str(), GetParam().value);
    EXPECT_DOUBLE_EQ(phase.Advance(10), 1.1);
    EXPECT_DOUBLE_EQ(phase.fPhase, name == "HostTempo" ? 1.1 : 1.2);
    // The host back at a finite position far away: the phase follows it again.
    store->set(name.c_str(), name == "HostTempo" ? 240.0f : 8.0f);
    const double expected = name == "HostPositionBeat" ? 2.0 : name == "HostPositionFrac" ? 3.0 : 1.1;
    EXPECT_DOUBLE_EQ(phase.Advance(10), expected);
    EXPECT_TRUE(std::isfinite(phase.fPhase));
}

const NonFiniteCase kNonFiniteCases[] = {
    {"HostPositionBeat", NAN},
    {"HostPositionBeat", INFINITY},
    {"HostPositionFrac", -INFINITY},
    {"HostPositionFrac", NAN},
    {"HostTempo", NAN},
    {"HostTempo", INFINITY},
};

INSTANTIATE_TEST_SUITE_P(Cases, TempoSyncedNonFinite, ::testing::ValuesIn(kNonFiniteCases));

TEST(TempoSyncedPhase, AdvancingAllocatesNothing)
{
    auto store = transport(133.0f, 3.0f, 0.25f);
    cAETempoSyncedPhase<FakeStore> phase(store);
    double last = 0.0;
    {
        qrvtest::NoAllocScope scope;
        for (int n = 0; n < 1000; ++n)
            last = phase.Advance(64);
    }
    EXPECT_GT(last, 0.8125);
}

} // namespace
