#include "engine/QuilloGlobals/iQuilloGlobals.h"

#include <gtest/gtest.h>

namespace
{
// The bridge sees the globals interface but not the process-wide accessor: had the interface's header
// declared it, this name would be ambiguous below and the file would not compile.
const int getQuilloGlobals = 1;
const int releaseQuilloGlobals = 2;
} // namespace

TEST(iQuilloGlobals, TheBridgesHeaderDeclaresNoProcessWideAccessor)
{
    EXPECT_EQ(getQuilloGlobals + releaseQuilloGlobals, 3);
}
