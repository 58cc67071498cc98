// graphrun: builds a block graph from a script and pulls it as the audio engine does.
//
//   graphrun [--in FILE.wav] [--out FILE.wav] [--blocks N] [--channels N] [--sound DIR] [--app DIR] [--time]
//            SCRIPT
//   graphrun --list-types
//   graphrun --help
//
// --sound DIR builds the process globals in a temporary machine root whose "sound" domain is DIR (kit
// pieces, stacks and the sample manager); --app DIR does the same with the "app" domain (the guitar
// model's data, for example); --time adds "rendered <frames> frames at <rate> Hz in <s> s
// (<x> x real time)". WAV frame n is output frame n.
//
// Prints what the watched MIDI ports gave ("midi B T SS D1 D2"), what the MIDI scratch pad holds
// ("scratch DELTA SS D1 D2"), the "print" lines, and ends with "channel C: rms X peak Y" per output channel;
// a failing line prints "graphrun: line N: <error>" to stderr and exits 1, as does --sound DIR without a kit.
// The temporary machine root is removed at the end, and by SIGINT and SIGTERM. --out is refused (exit 1)
// when it is a file the run reads (the script, --in, a file the script names) or lies in the --sound or
// --app folder.
#include "platform/audio/BlockTypes/BlockTypes.h"
#include "tools/graphrun/GraphrunSound.h"
#include "tools/graphrun/cGraphRun.h"
#include "tools/omac_common/ToolWav.h"
#include "tools/tool_common/ToolCommon.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

const cToolUsage kUsage("graphrun",
                        "usage: graphrun [--in FILE.wav] [--out FILE.wav] [--blocks N] [--channels N]\n"
                        "                [--sound DIR] [--app DIR] [--time] SCRIPT\n"
                        "       graphrun --list-types\n");

int usage()
{
    return kUsage.usage();
}

int fail(const std::string& iText)
{
    return kUsage.fail(iText);
}

} // namespace

int main(int argc, char** argv)
{
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    KeepToolLogOffStandardOutput();
    std::string inPath, outPath, scriptPath, soundPath, appPath;
    bool timed = false;
    int numBlocks = 100;
    int numChannels = 2;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--list-types")
        {
            for (const std::string& name : Block::createBlockFactory()->getTypeNames())
                std::printf("%s\n", name.c_str());
            return 0;
        }
        if (arg == "--in" && hasValue)
            inPath = argv[++i];
        else if (arg == "--sound" && hasValue)
            soundPath = argv[++i];
        else if (arg == "--app" && hasValue)
            appPath = argv[++i];
        else if (arg == "--time")
            timed = true;
        else if (arg == "--out" && hasValue)
            outPath = argv[++i];
        else if ((arg == "--blocks" || arg == "--channels") && hasValue)
        {
            const long long most = arg == "--blocks" ? 10000000 : 32;
            long long value = 0;
            if (!ParseToolWhole(argv[++i], 1, most, value))
                return kUsage.badValue(arg, argv[i], "a whole number from 1 to " + std::to_string(most));
            (arg == "--blocks" ? numBlocks : numChannels) = static_cast<int>(value);
        }
        else if (!arg.empty() && arg[0] != '-' && scriptPath.empty())
            scriptPath = arg;
        else
            return kUsage.usageAt(arg, {"--in", "--sound", "--app", "--out", "--blocks", "--channels"});
    }
    if (scriptPath.empty())
        return usage();

    try
    {
        cToolWav input;
        std::string error;
        if (!inPath.empty() && !ReadToolWav(inPath, input, error))
            return fail(error);
        // Told before the render rather than after it.
        cToolInputs inputs;
        inputs.addFile(scriptPath, "the graph script");
        if (!inPath.empty())
            inputs.addFile(inPath, "the input file");
        if (!soundPath.empty())
            inputs.addFolder(soundPath, "in the --sound folder");
        if (!appPath.empty())
            inputs.addFolder(appPath, "in the --app folder");
        if (!outPath.empty() && !inputs.checkOutput(outPath, error))
            return fail(error);
        // The files the script names are inputs too, known once it is read.
        cGraphScript script;
        parseGraphScript(
            readGraphFile(scriptPath),
            [&](const std::string& iPath)
            {
                inputs.addFile(iPath, "a file the graph script reads");
                return readGraphFile(iPath);
            },
            script);
        for (const cGraphCommand& command : script.fCommands)
            if (command.fKind == eGraphCommand_Sample)
                inputs.addFile(command.fWords[1], "a file the graph script reads");
        if (!outPath.empty() && !inputs.checkOutput(outPath, error))
            return fail(error);
        const double rate = script.fRate != 0.0        ? script.fRate
                            : input.fSampleRate > 0.0f ? input.fSampleRate
                                                       : 44100.0;

        std::unique_ptr<cGraphrunSound> sound;
        if (!soundPath.empty() || !appPath.empty())
            sound = std::make_unique<cGraphrunSound>(soundPath, appPath);
        // A kit is what --sound is given for: a folder without one would render silence.
        if (!soundPath.empty() && !sound->hasKit())
            return fail("no kit found in " + sound->getKitFolder() + " (--sound " + soundPath + ")");
        cGraphRun run(script, rate, input.fChannels, numChannels, sound ? sound->getGlobals() : nullptr);
        run.build();
        cToolWav output;
        output.fSampleRate = static_cast<float>(rate);
        const auto start = std::chrono::steady_clock::now();
        run.render(numBlocks, output.fChannels);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (timed)
        {
            const int64_t frames = int64_t(numBlocks) * Block::kInternalBlockFrames;
            std::printf("rendered %lld frames at %g Hz in %.3f s (%.1f x real time)\n",
                        static_cast<long long>(frames), rate, seconds,
                        seconds > 0.0 ? double(frames) / rate / seconds : 0.0);
        }
        for (const std::string& line : run.watchLines())
            std::printf("%s\n", line.c_str());
        for (const std::string& line : run.takeScratchLines())
            std::printf("%s\n", line.c_str());
        for (const std::string& line : run.printLines())
            std::printf("%s\n", line.c_str());
        if (!outPath.empty() && !WriteToolWav(outPath, output, error))
            return fail(error);
        for (size_t c = 0; c < output.fChannels.size(); ++c)
        {
            double sum = 0.0;
            double peak = 0.0;
            for (float sample : output.fChannels[c])
            {
                sum += double(sample) * double(sample);
                peak = std::max(peak, std::fabs(double(sample)));
            }
            const double rms =
                output.fChannels[c].empty() ? 0.0 : std::sqrt(sum / double(output.fChannels[c].size()));
            std::printf("channel %zu: rms %.6f peak %.6f\n", c, rms, peak);
        }
    }
    catch (const xGraphScriptError& e)
    {
        return fail("line " + std::to_string(e.fLine) + ": " + e.what());
    }
    catch (const std::exception& e)
    {
        return fail(e.what());
    }
    return 0;
}
