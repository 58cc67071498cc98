// This program's tests need no display, and must not reach one: JUCE opens ":0.0" when DISPLAY is unset
// or empty, which on a busy test machine is another test program's private X server, and that server's
// end would take this program with it. DISPLAY names no server while the tests run; a test that wants
// another value sets its own.
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class NoDisplayEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { fDisplay = std::make_unique<qrvtest::cScopedEnv>("DISPLAY", ":"); }
    void TearDown() override { fDisplay.reset(); }

private:
    std::unique_ptr<qrvtest::cScopedEnv> fDisplay;
};

const auto* const sNoDisplay = ::testing::AddGlobalTestEnvironment(new NoDisplayEnvironment());
} // namespace
