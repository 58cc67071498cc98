#include "engine/Quillo/cQuilloInstance.h"
#include "tests/quillo/QuilloTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
std::string sourceFile(const std::string& iRelative)
{
    const char* root = std::getenv("QRV_SOURCE_DIR");
    return qrvtest::TempRoot::readFile(std::string(root ? root : ".") + "/" + iRelative);
}

class DefaultContent : public ::testing::Test
{
protected:
    DefaultContent()
    {
        for (const char* name : {"Params.csv", "Boot.lua", "AudioBoot.lua"})
            fDomains.write("app", name, sourceFile(std::string("content/") + name));
    }
    qrvtest::QuilloRoot fDomains;
    qrvtest::AlertLog fAlerts;
};
} // namespace

TEST_F(DefaultContent, WithoutAKitBootsSilentWithItsOutputs)
{
    cQuilloInstance plug(nullptr);
    EXPECT_TRUE(fAlerts.fTexts.empty());
    ASSERT_NE(plug.getEngine(), nullptr);
    EXPECT_EQ(plug.getInChannelCount(), 0);
    ASSERT_EQ(plug.getOutChannelCount(), 16);
    const std::vector<std::string> names = {"Main",  "Main",  "Kick",  "Snare", "HiHat", "Xtra",
                                            "Tom 1", "Tom 2", "Tom 3", "Tom 4", "OH",    "OH",
                                            "Room",  "Room",  "Bus",   "Bus"};
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(plug.getOutChannelName(c), names[static_cast<size_t>(c)]);
    ASSERT_EQ(plug.getParamCount(), 1);
    EXPECT_EQ(plug.getParamName(0), "MasterVolume");
    EXPECT_EQ(plug.getParam(0), 1.0f);
    EXPECT_EQ(plug.getParamAsText(0), "100 %");
    EXPECT_FALSE(plug.hasEditor());
    std::string text;
    plug.getStore()->getString(plug.getStore()->lookupId("BlockReflectionCSV"), text);
    EXPECT_EQ(text, "");

    plug.prepare(0, 16, 48000, 256);
    std::vector<std::vector<float>> out(16, std::vector<float>(256, 1.0f));
    std::vector<float*> pointers;
    for (auto& channel : out)
        pointers.push_back(channel.data());
    cMidiEvent note;
    note.fStatus = 0x99;
    note.fData1 = 36;
    note.fData2 = 127;
    for (int i = 0; i < 8; ++i)
        plug.process(256, 0, nullptr, 16, pointers.data(), 1, &note);
    for (const auto& channel : out)
        for (float sample : channel)
            ASSERT_EQ(sample, 0.0f);
    EXPECT_TRUE(fAlerts.fTexts.empty());
}
