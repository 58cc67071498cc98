// Chain tables: any bytes as a table into a fresh store. The first byte picks stereo (bit 0) and a
// parameter prefix (bit 1). A table gives a chain or a format error with the loader's message (or the
// store's own error when it is full); a loaded chain prepares and processes noise.
#include "effects/scAEPlugChain.h"
#include "platform/common/ZRExceptions.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize == 0)
        return 0;
    const bool stereo = iData[0] & 1;
    const std::string prefix = (iData[0] & 2) ? "F_" : "";
    const std::string text(reinterpret_cast<const char*>(iData + 1), iSize - 1);
    std::shared_ptr<Model::iStore> store = Model::createStore(1024);
    std::shared_ptr<scAEPlugChain> chain;
    try
    {
        chain = scAEPlugChain::Load(u"proc", text, stereo, prefix, store, true, true);
    }
    catch (const xZRFormatException& e)
    {
        if (std::string(e.what()).rfind("Invalid plug-chain file: proc (", 0) != 0)
            std::abort();
        return 0;
    }
    catch (const std::runtime_error&)
    {
        // The store is full: its own error, not the loader's.
        if (store->getNumObjects() < store->getNumReservedObjects() - 8)
            std::abort();
        return 0;
    }
    if (!chain)
        std::abort();
    // Each delay makes its whole line in Prepare; a low rate keeps many of them within the fuzzer's memory.
    if (chain->GetNumPlugs() > 64)
        return 0;
    chain->Prepare(8000.0f, 64, stereo);
    std::vector<float> left(64), right(64);
    uint32_t seed = 1;
    for (int block = 0; block < 4; ++block)
    {
        for (int i = 0; i < 64; ++i)
        {
            seed = seed * 214013u + 2531011u;
            left[i] = static_cast<float>((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
            right[i] = -left[i];
        }
        bool silent = block == 2;
        chain->Process(64, false, &silent, left.data(), stereo ? right.data() : left.data());
        int id = 0;
        float value = 0.0f;
        for (int f = 0; f < chain->GetNumFeedbackBindings(); ++f)
            chain->GetFeedbackBinding(f, id, value);
    }
    chain->Reset();
    return 0;
}
