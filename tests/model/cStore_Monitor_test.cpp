/*
 * Checks the text the store's model monitor logs. A table of cases writes a starting value, turns
 * the monitor on with or without name filters, then writes a new value twice, and compares the
 * captured log lines. Only the first of the two writes may log. Further tests cover the lines for
 * listener registrations, float writes that NaN equality ignores, and how enableModelMonitor and
 * setModelMonitor treat the filter list.
 */
#include "platform/common/Model/cStore.h"
#include "platform/common/Model/iStore.h"
#include "tests/common/LogCapture.h"
#include "tests/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using tLines = std::vector<std::string>;

// One monitor case, named by fName for gtest.
struct cMonitorCase
{
    const char* fName;
    bool fEnable;
    // When false, nullptr is passed instead of fFilters, so the monitor covers every parameter and
    // fFilters is unused.
    bool fWithFilters;
    std::vector<std::string> fFilters;
    const char* fParam;
    // Chooses the string kind and setString, or the float kind and setFloat parsed with std::stof.
    bool fString;
    // Empty means no write before the monitor starts, so the "was" part shows the fresh value: 0
    // for a float, "1 " for a string.
    std::string fFrom;
    std::string fTo;
    tLines fExpected;
};

// Lets gtest print a failing case by its name instead of a dump of its bytes.
void PrintTo(const cMonitorCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class ModelMonitor : public ::testing::TestWithParam<cMonitorCase>
{
};

TEST_P(ModelMonitor, LogsChangesOfCoveredParameters)
{
    const cMonitorCase& c = GetParam();
    auto store = Model::createStore(10);
    // A parameter that is never written, so any line naming it would show the filters or the
    // covered-change check misbehaving.
    store->createObject("Unrelated", Model::eObjectKind_Float);
    int id = store->createObject(c.fParam, c.fString ? Model::eObjectKind_String : Model::eObjectKind_Float);
    auto write = [&](const std::string& iValue)
    {
        if (c.fString)
            store->setString(id, iValue.c_str(), -1);
        else
            store->setFloat(id, std::stof(iValue));
    };
    if (!c.fFrom.empty())
        write(c.fFrom);
    // Capture starts after the starting write, so only lines from the monitored writes are
    // compared.
    qrvtest::LogCapture log;
    // The filter vector lives in the test parameter, so the pointer stays valid for the whole
    // test.
    store->setModelMonitor(c.fEnable, c.fWithFilters ? &c.fFilters : nullptr);
    write(c.fTo);
    write(c.fTo); // equal: nothing to log
    EXPECT_EQ(log.messages(), c.fExpected);
}

// String lines show the length with its terminator and then the bytes: "abc" gives "4 abc". For
// 100 'x's the length is 101, and "101 " plus 59 bytes makes the 63 shown characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelMonitor,
    ::testing::Values(
        cMonitorCase{"FilterHostCoversHostTempo",
                     true,
                     true,
                     {"Host"},
                     "HostTempo",
                     false,
                     "120",
                     "121",
                     {"Model Monitor:  HostTempo = 121 (was 120)"}},
        cMonitorCase{"FilterHostSkipsTempo", true, true, {"Host"}, "Tempo", false, "120", "121", {}},
        cMonitorCase{"FiltersAreCaseSensitive", true, true, {"host"}, "HostTempo", false, "120", "121", {}},
        cMonitorCase{"AnyOfTwoFilters",
                     true,
                     true,
                     {"Host", "Sample"},
                     "SampleRate",
                     false,
                     "44100",
                     "48000",
                     {"Model Monitor:  SampleRate = 48000 (was 44100)"}},
        cMonitorCase{"NoFiltersCoverAll",
                     true,
                     false,
                     {},
                     "Tempo",
                     false,
                     "",
                     "0.25",
                     {"Model Monitor:  Tempo = 0.25 (was 0)"}},
        cMonitorCase{"OffLogsNothing", false, false, {}, "Tempo", false, "1", "2", {}},
        cMonitorCase{"TextShowsLengthAndBytes",
                     true,
                     false,
                     {},
                     "Name",
                     true,
                     "",
                     "abc",
                     {"Model Monitor:  Name = 4 abc (was 1 )"}},
        cMonitorCase{"LongTextIsCutTo63Characters",
                     true,
                     false,
                     {},
                     "Name",
                     true,
                     "",
                     std::string(100, 'x'),
                     {"Model Monitor:  Name = 101 " + std::string(59, 'x') + " (was 1 )"}}),
    [](const auto& iInfo) { return iInfo.param.fName; });

// Formats a pointer with %p, as the monitor prints the handle, so expected lines can be built from
// the real address.
std::string addressOf(const void* iPointer)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", iPointer);
    return text;
}

TEST(ModelMonitorLines, RegistrationsAreLoggedWithHandleUserIdAndValue)
{
    auto store = Model::createStore(10);
    int id = store->createObject("HostTempo", Model::eObjectKind_Float);
    store->setFloat(id, 120.0f);
    qrvtest::cRecordingObserver observer;
    // A deferred handle, so adding a tick listener to it is allowed.
    auto handle = store->createObserverHandle(&observer, false);
    qrvtest::LogCapture log;
    store->setModelMonitor(true, nullptr);
    store->addListener(handle, id, 42, nullptr);
    store->removeListener(handle, id);
    // Tick listeners like listeners; the handle's one registration that reaches them is not logged.
    store->addTickListener(handle, id, 7, nullptr);
    EXPECT_TRUE(store->removeTickListenerOf(handle, id, 7, nullptr));
    // The address is taken before reset, because once the handle is released it can no longer be
    // read.
    const std::string h = addressOf(handle.get());
    handle.reset();
    // The tick listener's add and remove read as addListener and removeListener lines carrying its
    // user id 7. Releasing the handle adds no line.
    EXPECT_EQ(log.messages(),
              (tLines{"Model Monitor:  HostTempo   addListener() h = " + h + "  userId = 42 (value : 120)",
                      "Model Monitor:  HostTempo   removeListener() h = " + h + " (value : 120)",
                      "Model Monitor:  HostTempo   addListener() h = " + h + "  userId = 7 (value : 120)",
                      "Model Monitor:  HostTempo   removeListener() h = " + h + " (value : 120)"}));
}

// A float write that NaN equality ignores still gets a line saying it was ignored and which value
// stays.
TEST(ModelMonitorLines, IgnoredWritesOfAStuckNaNAreTraced)
{
    auto store = Model::createStore(10);
    int id = store->createObject("Gain", Model::eObjectKind_Float);
    store->setFloat(id, 5.0f);
    qrvtest::LogCapture log;
    store->setModelMonitor(true, nullptr);
    store->setFloat(id, std::numeric_limits<float>::quiet_NaN()); // ignored: unordered counts as equal
    // A different kind is always stored. Its line shows "2 x", the length counting the terminator.
    store->setString(id, "x", -1);
    store->setFloat(id, std::numeric_limits<float>::quiet_NaN()); // stored: the kinds differ
    // With the monitor on, an every-block writer's inline test sends even an ignored write on.
    auto& real = dynamic_cast<Model::cStore&>(*store);
    EXPECT_FALSE(real.keepsFloat(*real.findSlot(id), 1.0f));
    store->setFloat(id, 1.0f); // stuck
    // The stuck NaN holds after the ignored 1.0f, matching the last log line.
    EXPECT_TRUE(std::isnan(store->getFloat(id)));
    EXPECT_EQ(log.messages(),
              (tLines{"Model Monitor:  Gain = nan ignored: NaN compares equal (value stays 5)",
                      "Model Monitor:  Gain = 2 x (was 5)", "Model Monitor:  Gain = nan (was 2 x)",
                      "Model Monitor:  Gain = 1 ignored: NaN compares equal (value stays nan)"}));
}

// enableModelMonitor only flips the flag and returns the old one. setModelMonitor replaces the
// filters.
TEST(ModelMonitorLines, EnableKeepsTheFiltersAndReturnsThePreviousFlag)
{
    auto store = Model::createStore(10);
    int host = store->createObject("HostTempo", Model::eObjectKind_Float);
    int tempo = store->createObject("Tempo", Model::eObjectKind_Float);
    std::vector<std::string> filters{"Host"};
    store->setModelMonitor(true, &filters);
    // Returns true because setModelMonitor had just switched the monitor on.
    EXPECT_TRUE(store->enableModelMonitor(false));
    EXPECT_FALSE(store->enableModelMonitor(true));
    qrvtest::LogCapture log;
    // The Host filter survived the off-and-on flip, so this Tempo write logs nothing while
    // HostTempo's does.
    store->setFloat(tempo, 1.0f);
    store->setFloat(host, 1.0f);
    EXPECT_EQ(log.messages(), (tLines{"Model Monitor:  HostTempo = 1 (was 0)"}));
    // Off with a list drops the filters: switched on again it covers everything.
    store->setModelMonitor(false, &filters);
    store->enableModelMonitor(true);
    log.clear();
    store->setFloat(tempo, 2.0f);
    EXPECT_EQ(log.messages(), (tLines{"Model Monitor:  Tempo = 2 (was 1)"}));
}

} // namespace
