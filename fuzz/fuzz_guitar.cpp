// The guitar model over outside bytes: a chord database, a rates table and MIDI events, played through
// a model over small generated samples for 64 blocks. Layout: two little-endian 16-bit lengths, the
// database text, the rates text, then events of four bytes (block 0 to 63, status, data1, data2).
#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabData.h"
#include "platform/audio/BlockSystem/GuitarLab/cGuitarLabModel.h"
#include "platform/common/Model/ModelUtils.h"
#include "tools/make_guitar/GuitarContent.h"
#include "tools/make_guitar/cGuitarMemoryGlobals.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{

using namespace Block::GuitarLab;

// Short tones, noises and a loop shorter than a block.
const std::map<std::string, std::string>& samples()
{
    // Built once, on the first call, by a lambda run immediately, so every run copies the same map
    // rather than computing the waves again.
    static const std::map<std::string, std::string> sFiles = []
    {
        std::map<std::string, std::string> files;
        // Each file holds iFrames samples of 0.5 * sin(iStep * i) and is stored under the "app:"
        // prefix, the same prefix used for the database and rates texts.
        auto wav = [&files](const std::string& iName, int iFrames, float iStep)
        {
            std::vector<float> frames(static_cast<size_t>(iFrames));
            for (int i = 0; i < iFrames; ++i)
                frames[static_cast<size_t>(i)] = 0.5f * std::sin(iStep * static_cast<float>(i));
            files["app:" + iName] = guitarWav(frames.data(), frames.size());
        };
        // Each n gets a 600-frame tone and a 3-frame file.
        for (int n = 1; n <= 6; ++n)
        {
            wav("N" + std::to_string(n) + "_00_a.wav", 600, 0.05f * static_cast<float>(n));
            wav("N" + std::to_string(n) + "_03_b.wav", 3, 0.1f);
        }
        wav("G1_00_a.wav", 300, 0.07f);
        wav("O2_01_a.wav", 200, 0.3f);
        wav("Pick1_00_a.wav", 100, 0.9f);
        // A single frame is sin(0) = 0, so this file holds one silent sample.
        wav("Pick1_40_a.wav", 1, 0.9f);
        wav("DampNoise1_00_a.wav", 100, 1.3f);
        wav("FretNoise2Hard_00_a.wav", 100, 1.7f);
        wav("FretNoise2Soft_00_a.wav", 0, 1.7f);
        wav("StaticNoise.wav", 32, 0.2f);
        wav("StaticNoise50Hz.wav", 200, 0.01f);
        return files;
    }();
    return sFiles;
}

// Little-endian: bytes 0x10 0x02 give 0x0210 = 528, so a length is at most 65535.
size_t readLength(const uint8_t* iData)
{
    return static_cast<size_t>(iData[0] | iData[1] << 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize)
{
    if (iSize < 4)
        return 0;
    // Both lengths are clamped so the texts lie inside the input. For example, with iSize 10 and a
    // header asking for 100 and 50, the database gets 6 bytes, the rates 0 bytes, and no events
    // remain.
    const size_t databaseLength = std::min(readLength(iData), iSize - 4);
    const size_t ratesLength = std::min(readLength(iData + 2), iSize - 4 - databaseLength);
    const char* text = reinterpret_cast<const char*>(iData + 4);
    auto globals = std::make_shared<cGuitarMemoryGlobals>();
    // The generated samples are copied in first; the two texts from the input are then added under
    // their own names.
    globals->fFiles = samples();
    globals->fFiles["app:ChordDatabase.csv"] = std::string(text, databaseLength);
    globals->fFiles["app:rates.txt"] = std::string(text + databaseLength, ratesLength);

    // Every parameter is created with 0.5 under the "G_" prefix, the prefix also given to the
    // block spec; G_Enable is then raised to 1.
    auto store = Model::createStore(256);
    for (int p = 0; p < eParam_Count; ++p)
        Model::findOrCreateFloatObject(store, (std::string("G_") + paramName(p)).c_str(), 0.5f);
    store->setFloat(store->lookupId("G_Enable"), 1.0f);
    cGuitarLabModel model(
        Block::cBlockSpec("Root/G", "cGuitarLab", store, nullptr, nullptr, "G_", "", false, false, globals));
    cGuitarLabData data(model, globals);
    // The data object is attached to the model before prepare is called at 44.1 kHz.
    model.attach(&data);
    data.prepare(44100.0);

    std::vector<std::vector<cMidiEvent>> blocks(64);
    // Events start right after both texts; a tail of fewer than four bytes is ignored. The low six
    // bits of the first byte give both the block and fTime, so 0x45 goes to block 5 at time 5.
    for (size_t at = 4 + databaseLength + ratesLength; at + 4 <= iSize; at += 4)
    {
        cMidiEvent event;
        event.fTime = iData[at] & 63;
        event.fStatus = iData[at + 1];
        event.fData1 = iData[at + 2];
        event.fData2 = iData[at + 3];
        blocks[static_cast<size_t>(iData[at] & 63)].push_back(event);
    }
    float out[64];
    // In a parameter event, data2 127 gives 127 / 64 - 0.5 = 1.484375, and data1 wraps modulo
    // eParam_Count.
    for (int b = 0; b < 64; ++b)
    {
        // Status bytes 0xF0 and up change a parameter instead: data1 its number, data2 its value.
        for (const cMidiEvent& event : blocks[static_cast<size_t>(b)])
            if (event.fStatus >= 0xF0)
                model.setCached(event.fData1 % eParam_Count, static_cast<float>(event.fData2) / 64.0f - 0.5f);
        // route receives the whole bucket, including the events that have just set parameters.
        data.route(blocks[static_cast<size_t>(b)].data(),
                   static_cast<int>(blocks[static_cast<size_t>(b)].size()));
        data.render(out);
        // Any NaN or infinite sample aborts the run; that is the property being checked.
        for (float sample : out)
            if (!std::isfinite(sample))
                std::abort();
    }
    return 0;
}
