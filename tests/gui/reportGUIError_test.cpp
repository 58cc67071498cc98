/*
 * Checks that reportGUIError always shows its alert but runs the installed quit hook only for one
 * of the two titles given, and never when no title is passed.
 */
#include "engine/Gui/reportGUIError.h"

#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
int gQuits = 0;
void countQuit()
{
    ++gQuits;
}
} // namespace

TEST(ReportGUIError, EndsOnlyTheCompanionToolAfterTheAlert)
{
    qrvtest::AlertLog alerts;
    setGUIQuitFunction(&countQuit);
    gQuits = 0;
    reportGUIError("in a host", "Brevanic Drums");
    EXPECT_EQ(gQuits, 0);
    reportGUIError("in the tool", "QRV Nimbrel Sync");
    EXPECT_EQ(gQuits, 1);
    reportGUIError("plain");
    EXPECT_EQ(gQuits, 1);
    // Removing the hook keeps later calls from counting.
    setGUIQuitFunction(nullptr);
    EXPECT_EQ(alerts.fTexts, (std::vector<std::string>{"in a host", "in the tool", "plain"}));
}
