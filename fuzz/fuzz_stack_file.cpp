// Stack file reader: the bytes up to the first zero as a stack file's text, read into a stack whose
// samples, splices and loops come from a sample manager that knows a few sample names.
#include "platform/audio/KVSampler/CreateStack.h"
#include "platform/audio/KVSampler/scAESampleManager.h"
#include "platform/common/Alert.h"

#include <cstdint>
#include <exception>
#include <string>

namespace
{
// Answers Cancel, so the "no sample found" alert is shown once and then dropped.
class cCancelPresenter : public iAlertPresenter
{
public:
    bool showAlertBox(const std::string&, const std::string&) override { return false; }
    void showErrorBox(const std::string&, const std::string&) override {}
};

scAESampleManager& Manager()
{
    static scAESampleManager* manager = []
    {
        static cCancelPresenter presenter;
        SetAlertPresenter(&presenter);
        auto* m = new scAESampleManager();
        for (const char* name :
             {"000101_hit_CL_v01a.omac", "000101_hit_OH_v01a.omac", "000101_hit_CL_v02a.omac",
              "000101_hit_03_v01b.omac", "ab-cdefghijklmnoCLyz.omac"})
        {
            cAESampleEntry entry;
            entry.fName = name;
            m->OnSampleResourceFound(name, entry, nullptr);
        }
        return m;
    }();
    return *manager;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    const std::string text(reinterpret_cast<const char*>(iData), iSize);
    try
    {
        std::shared_ptr<scAEStack> stack =
            CreateStack("fuzz.stackv3", text, 1, 16.0f, int(iSize % 25) - 12, &Manager());
        float gain = 0.0f;
        iSampleDataLayer* layer = nullptr;
        for (int velocity = 0; velocity < 128; velocity += 9)
            if (stack->GetAltByVelocity(velocity, velocity % 2 == 0, &gain, &layer))
                (void)layer->EvalAmpEnv(float(velocity) * 0.01f);
        (void)stack->PickByPosition(0.5f, &layer, nullptr, nullptr);
        (void)stack->EvalFirstLayer();
        (void)stack->EvalLastLayer();
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
