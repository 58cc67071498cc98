#pragma once
// A booted instance for the fuzz targets: the default content (Params.csv and the boot scripts) over a
// one-piece kit that make_kit builds from a generated click, in a machine root of its own (a temporary
// folder that HOME, the XDG folders and TMPDIR point at). Built once per process; the host's 16 outputs
// are rendered at 48 kHz in blocks of 256 frames.
#include "engine/Quillo/cQuilloInstance.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/audio/KVShared/iAESampleManager.h"
#include "platform/common/StringUtils.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempRoot.h"
#include "tools/omac_common/ToolWav.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qrvfuzz
{

class cFuzzInstance
{
public:
    static constexpr int kOutputs = 16;
    static constexpr int kFrames = 256;

    cFuzzInstance()
    {
        makeKit();
        auto io = createIOResourceInstance();
        for (const char* name : {"Params.csv", "Boot.lua", "AudioBoot.lua"})
            write(UTF8FromWideString(io->getResourcePath("app", name)),
                  qrvtest::TempRoot::readFile(std::string(QRV_SOURCE_DIR) + "/content/" + name));
        write(UTF8FromWideString(io->getResourcePath("NOREDIRECTapp", "config.txt")),
              "sound," + fRoot.sub("sound") + "/\n");
        releaseQuilloGlobals();
        fInstance = std::make_unique<cQuilloInstance>(nullptr);
        // An audio script that stopped leaves a silent engine, which would be fuzzed for nothing.
        if (!fInstance->bootError().empty())
            fail(fInstance->bootError());
        std::shared_ptr<iAESampleManager> manager = getQuilloGlobals()->getSampleManager();
        for (int i = 0; manager && i < 20000 && !manager->IsIdle(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        fInstance->prepare(0, kOutputs, 48000.0, kFrames);
        for (int c = 0; c < kOutputs; ++c)
        {
            fOut[c].assign(kFrames, 0.0f);
            fPointers[c] = fOut[c].data();
        }
    }
    ~cFuzzInstance()
    {
        fInstance.reset();
        releaseQuilloGlobals();
    }
    cFuzzInstance(const cFuzzInstance&) = delete;
    cFuzzInstance& operator=(const cFuzzInstance&) = delete;

    cQuilloInstance& instance() { return *fInstance; }
    float peak() const { return fPeak; }

    // Renders iBlocks blocks, a hit of every GM drum note at full velocity at the start of the first;
    // false when a sample of any output is not finite. peak() is then the render's largest magnitude.
    bool renderFinite(int iBlocks)
    {
        fPeak = 0.0f;
        std::vector<cMidiEvent> notes;
        for (int key = 35; key <= 81; ++key)
            notes.push_back({0, 0x99, static_cast<uint8_t>(key), 127, 0});
        for (int b = 0; b < iBlocks; ++b)
        {
            fInstance->process(kFrames, 0, nullptr, kOutputs, fPointers,
                               b == 0 ? static_cast<int>(notes.size()) : 0, notes.data());
            for (const auto& channel : fOut)
                for (float sample : channel)
                {
                    if (!std::isfinite(sample))
                        return false;
                    fPeak = std::max(fPeak, std::fabs(sample));
                }
        }
        return true;
    }

private:
    [[noreturn]] static void fail(const std::string& iWhat)
    {
        std::fprintf(stderr, "fuzz instance: %s\n", iWhat.c_str());
        std::exit(1);
    }
    // A file below the machine root, by its absolute path.
    void write(const std::string& iPath, const std::string& iBytes)
    {
        fRoot.writeFile(iPath.substr(fRoot.path().size() + 1), iBytes);
    }
    // The kit piece "Kick" (id 101, as Params.csv selects it) on notes 35 and 36: a decaying click.
    void makeKit()
    {
        cToolWav click;
        click.fSampleRate = 48000.0f;
        click.fChannels.assign(2, std::vector<float>(4000));
        for (size_t n = 0; n < 4000; ++n)
            click.fChannels[0][n] = click.fChannels[1][n] = 0.5f * std::pow(0.998f, static_cast<float>(n));
        std::string error;
        std::filesystem::create_directories(fRoot.sub("in"));
        if (!WriteToolWav(fRoot.sub("in/click-1.wav"), click, error))
            fail("writing the click: " + error);
        fRoot.writeFile("map.tsv", "click\tKick\thit\t35,36\n");
        const qrvtest::cProgramRun run = qrvtest::runProgram(
            fRoot, {QRV_MAKE_KIT, fRoot.sub("in"), fRoot.sub("sound"), "--map", fRoot.sub("map.tsv")});
        if (run.fExit != 0)
            fail("make_kit failed: " + run.fErr);
    }

    qrvtest::TempRoot fRoot;
    std::unique_ptr<cQuilloInstance> fInstance;
    std::vector<float> fOut[kOutputs];
    float* fPointers[kOutputs] = {};
    float fPeak = 0.0f;
};

} // namespace qrvfuzz
