#include "engine/Gui/cGGUI.h"

#include "platform/common/Model/ModelUtils.h"

#include <gtest/gtest.h>

#include <memory>

TEST(GUIManager, StampsTheBuildDateOnce)
{
    EXPECT_EQ(cGGUI::stampBuild("0.0", "Sep  2 2013"), "0.0 build 130902");
    EXPECT_EQ(cGGUI::stampBuild("1.2.0", "Dec 24 2026"), "1.2.0 build 261224");
    EXPECT_EQ(cGGUI::stampBuild("1.2.0 build 130902", "Dec 24 2026"), "1.2.0 build 130902");
    EXPECT_EQ(cGGUI::stampBuild("0.0", "Foo  2 2013"), "0.0 build 130002");
}

TEST(GUIManager, HandsOutProxiesThatReportTheirClosing)
{
    auto store = Model::createStore(100);
    cGGUI gui;
    EXPECT_EQ(gui.getPendingWorkCount(), 0);
    gui.init(store, nullptr, nullptr, nullptr);
    std::string version;
    store->getString(store->lookupId("KWVersion"), version);
    EXPECT_EQ(version.rfind("0.0 build ", 0), 0u);
    std::unique_ptr<PlugWrap::iGUI> first(gui.openWindow(nullptr, nullptr));
    EXPECT_TRUE(gui.hasOpenProxy());
    std::vector<cGUIUpdateRegion> regions;
    first->draw(0, 0, 10, 10, regions); // no window yet: nothing to draw
    EXPECT_TRUE(regions.empty());
    first.reset();
    EXPECT_FALSE(gui.hasOpenProxy());
    std::unique_ptr<PlugWrap::iGUI> second(gui.openWindow(nullptr, nullptr));
    EXPECT_TRUE(gui.hasOpenProxy());
}
