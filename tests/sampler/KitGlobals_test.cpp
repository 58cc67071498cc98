// Globals built over the kit the build makes, with the real sampler installed through the seam: findStack
// gives the stacks make_kit printed, whole, and their samples load and play.
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/audio/KVSampler/SamplerMakers.h"
#include "platform/audio/KVSampler/cAESampleWindow.h"
#include "platform/audio/KVSampler/scAEStack.h"
#include "platform/common/StringUtils.h"
#include "tests/sampler/KitListing.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#ifdef QRV_KIT_DIR
namespace
{
class KitGlobals : public ::testing::Test
{
protected:
    // Members are built first, fRoot before fIO. The body then copies each entry of the build's
    // kit folder, subfolders included, into the "sound" resource path, and only then installs the
    // sampler makers.
    KitGlobals()
    {
        const std::string sound = UTF8FromWideString(fIO->getResourcePath("sound", nullptr));
        std::filesystem::create_directories(sound);
        for (const auto& file : std::filesystem::directory_iterator(QRV_KIT_DIR))
            std::filesystem::copy(file.path(), std::filesystem::path(sound) / file.path().filename(),
                                  std::filesystem::copy_options::recursive);
        InstallSamplerMakers();
    }
    // Runs before fIO and fRoot are destroyed: the globals are released and the makers are reset
    // to none.
    ~KitGlobals() override
    {
        releaseQuilloGlobals();
        setSamplerMakers({});
    }
    qrvtest::TempRoot fRoot;
    std::shared_ptr<iIOResourceInstance> fIO = createIOResourceInstance();
};

TEST_F(KitGlobals, FindStackGivesTheStacksMakeKitPrinted)
{
    std::shared_ptr<iQuilloGlobals> globals = getQuilloGlobals();
    ASSERT_NE(globals->getSampleManager(), nullptr);
    int stacks = 0;
    // Every stroke of every piece in the listing must resolve to a whole scAEStack with the listed
    // number of layers.
    for (const auto& [id, strokes] : qrvtest::ReadKitListing(QRV_KIT_LISTING))
        for (const auto& [stroke, layers] : strokes)
        {
            const int type = globals->strokeTypeNameToId(stroke);
            ASSERT_GE(type, 0) << stroke;
            std::shared_ptr<iMultiSample> stack = globals->findStack(id, type);
            ASSERT_NE(stack, nullptr) << id << " " << stroke;
            auto* whole = dynamic_cast<scAEStack*>(stack.get());
            ASSERT_NE(whole, nullptr);
            EXPECT_EQ(int(whole->fLayers.size()), layers) << id << " " << stroke;
            ++stacks;
        }
    EXPECT_GE(stacks, 18);

    // The trigger's road: pick, load the heads through the started manager, read through a window.
    std::shared_ptr<iMultiSample> kick = globals->findStack(101, globals->strokeTypeNameToId("hit"));
    ASSERT_NE(kick, nullptr);
    float gain = 0.0f;
    iSampleDataLayer* layer = nullptr;
    // Velocity 127 picks a layer; the supplier at index 1 of its current alternate is the one read
    // below.
    ASSERT_TRUE(kick->GetAltByVelocity(127, false, &gain, &layer));
    iAESampleDataSupplier* overhead = layer->GetCurrentAlt()[1];
    ASSERT_NE(overhead, nullptr);
    // The use count is raised before the first 32768 frames are requested at priority 2, and it is
    // given back at the end.
    overhead->ChangeUseCount(1);
    overhead->RequestLoad(2, 0, 32768);
    // The load completes elsewhere: poll every millisecond for up to 30 s, then fail if the range
    // is still not loaded.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!overhead->IsLoaded(0, 32768) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(overhead->IsLoaded(0, 32768));
    cAESampleWindow window;
    window.Reset(44100.0);
    window.Start(overhead, 1.0, 0);
    window.Fill(0, 52);
    float peak = 0.0f;
    // The peak covers at most the first 1024 frames and no more than the window holds as valid.
    for (int i = 0; i < 1024 && i < window.fValid; ++i)
        peak = std::max(peak, std::fabs(window.fLeft[i]));
    EXPECT_GT(peak, 0.01f);
    // The window is reset before the use count taken above is returned.
    window.Reset(44100.0);
    overhead->ChangeUseCount(-1);
}
} // namespace
#endif
