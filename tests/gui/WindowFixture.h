#pragma once
// The window tests' fixture: a built window and a way to run script text in its environment.
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "tests/gui/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <string>

class WindowFixture : public ::testing::Test, public qrvtest::WindowTest
{
protected:
    std::string run(const std::string& iText)
    {
        const auto results = fWindow->getScript()->doString(iText);
        return results.empty() ? std::string() : results[0].asString();
    }
};
