// plughost: the offline host. Boots one instance, renders a standard MIDI file through it offline and
// writes the outputs as a 32-bit float WAV, each host buffer as it is rendered.
//   plughost [--vst PLUGIN.so] --midi in.mid --out out.wav [--rate 48000] [--block 512] [--length SECONDS]
//            [--outputs LIST] [--wait SECONDS]
//   plughost --groove in.mid --out out.wav [options as above but --vst]
//   plughost --vst PLUGIN.so --in in.wav [--midi in.mid] --out out.wav [options as above]
//   plughost --vst PLUGIN.so --info
//   plughost --aax --midi in.mid --out out.wav [options as above but --vst]
//   plughost --aax --info
// With --vst, --restore-chunk hands the library its own state chunk back before the render (0 bytes for a
// library that keeps none), --chunk FILE hands it the chunk in the file instead, as a host restoring a
// session does (a library that keeps none, or whose own chunk is a state chunk of ours while the file's is
// not, is refused), and --save-chunk FILE writes its chunk after the render, as a host saving a session
// does. --stopped keeps the host's transport stopped at the start for the whole render. --param-at
// FRAME,PARAM,VALUE sets a host parameter (its index or name) to a value from 0 to 1 before the host buffer
// that holds the frame, as a host's automation does; it may be given more than once. Hosting the engine
// itself (neither --vst nor --aax), PARAM may also name a number parameter of the instance that no host
// sees (a piece's solo, say), whose raw value VALUE then is: any finite number, not only 0 to 1.
//   plughost --help
// Standard output holds only the answer (the summary lines, --info's text): log lines, the plug-in
// library's included, go to standard error. The WAV is written beside --out and renamed onto it at the
// end; SIGINT or SIGTERM removes it (exit 130, 143) and leaves an earlier file at --out as it was. A
// plug-in that booted without its content (an empty shell), or found no kit, ends the run with exit 1
// before it renders.
// Every argument, the MIDI file and the output are checked before the render starts: a usage error
// exits 2, a bad value or file 1, each with its own message; the limits are in the usage text.
// With --vst the instance is the library's, reached through its VSTPluginMain entry. --outputs names the
// output channels to write, from 0, as a comma-separated list of channels and ranges ("0,1,4-7"; all by
// default). --wait waits that long after loading before the render starts. --groove loads the file into
// the player "Groove" instead, synced to the transport, which plays while no host MIDI is sent. --in feeds
// a library's inputs from a WAV file (a mono file all of them) at its own rate; without --midi the render
// lasts as long as the file unless --length says otherwise. With --aax the instance is the engine's, in
// process through the library's AAX adapter: its description and one instance of its effect, each buffer
// rendered through the component's procedure with the buffer's MIDI as packets; --info prints the
// description and the instance's parameters.
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/cQuilloGlobals.h"
#include "engine/QuilloResources/cInterProcessLock.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/common/StringUtils.h"
#include "tools/omac_common/ToolWav.h"
#include "tools/plughost/cAaxPlug.h"
#include "tools/plughost/cPlugHost.h"
#include "tools/plughost/cVstPlug.h"
#include "tools/tool_common/ToolCommon.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double kMaxWait = 3600.0;
// A standard MIDI file of a render is a few hundred KiB at most.
constexpr long long kMaxMidiBytes = 64LL << 20;

std::string usageText()
{
    char text[2048];
    std::snprintf(text, sizeof text,
                  "usage: plughost [--vst PLUGIN.so] --midi in.mid --out out.wav [options]\n"
                  "       plughost --groove in.mid --out out.wav [options]\n"
                  "       plughost --vst PLUGIN.so --in in.wav [--midi in.mid] --out out.wav\n"
                  "                [options]\n"
                  "       plughost --vst PLUGIN.so --info\n"
                  "       plughost --aax --midi in.mid --out out.wav [options]\n"
                  "       plughost --aax --info\n"
                  "       plughost --help\n"
                  "options: [--rate R] [--block N] [--length S] [--outputs LIST] [--wait S]\n"
                  "         [--stopped] [--restore-chunk | --chunk FILE] [--save-chunk FILE]\n"
                  "         [--param-at FRAME,PARAM,VALUE]...\n"
                  "  --rate R     sample rate, %.0f to %.0f Hz (48000)\n"
                  "  --block N    host buffer, 1 to %d frames (512)\n"
                  "  --length S   seconds to render, 0 to %.0f (the file's end plus %.0f s)\n"
                  "  --outputs L  outputs to write, from 0: \"0,1,4-7\" (all)\n"
                  "  --restore-chunk  with --vst: hands the library its own state chunk back first\n"
                  "  --chunk FILE with --vst: hands the library the state chunk in FILE first\n"
                  "  --save-chunk FILE  with --vst: writes the library's state chunk at the end\n"
                  "  --stopped    the host's transport stays stopped for the whole render\n"
                  "  --param-at FRAME,PARAM,VALUE  sets host parameter PARAM (index or name) to\n"
                  "               VALUE, 0 to 1, before the buffer that holds FRAME; repeatable;\n"
                  "               without --vst or --aax PARAM may also name a number parameter\n"
                  "               of the instance, set to VALUE as it is (any finite number)\n"
                  "  --aax        hosts the plug-in through its AAX adapter, in process\n"
                  "  --wait S     seconds to wait after loading, 0 to %.0f (0)\n"
                  "The output is a 32-bit float WAV, at most 4 GiB of samples.\n",
                  cPlugHostOptions::kMinRate, cPlugHostOptions::kMaxRate, cPlugHostOptions::kMaxBlock,
                  cPlugHostOptions::kMaxLength, cPlugHostOptions::kTailSeconds, kMaxWait);
    return text;
}

const std::string kUsageText = usageText();
const cToolUsage kUsage("plughost", kUsageText.c_str());

int usage()
{
    return kUsage.usage();
}

// A usage error with what was wrong, above the usage text.
int usage(const std::string& iWhy)
{
    return kUsage.usage(iWhy);
}

// A limit as the messages print it.
std::string whole(double iValue)
{
    return std::to_string(std::llround(iValue));
}

// Where the globals of an instance booted in this process looked for the domain's content.
std::string inProcessFolder(const char* iDomain)
{
    const auto globals = std::dynamic_pointer_cast<cQuilloGlobals>(findQuilloGlobals());
    if (!globals)
        return "?";
    if (std::string(iDomain) == "sound")
        return globals->getKitFolder();
    return UTF8FromWideString(globals->getIOResourceInstance()->getResourcePath(iDomain, nullptr));
}

// A bad value of an option: its own message, exit 1.
int badValue(const std::string& iOption, const char* iValue, const std::string& iWhat)
{
    std::fprintf(stderr, "plughost: %s %s: not %s\n", iOption.c_str(), iValue, iWhat.c_str());
    return 1;
}

// True when both name one file, there or not yet.
bool samePath(const std::string& iA, const std::string& iB)
{
    std::error_code errorA, errorB;
    const auto a = std::filesystem::weakly_canonical(iA, errorA);
    const auto b = std::filesystem::weakly_canonical(iB, errorB);
    return !errorA && !errorB && a == b;
}

bool parseWhole(const char* iText, int iMin, int iMax, int& oValue)
{
    const char* end = iText + std::strlen(iText);
    int value = 0;
    const auto [at, error] = std::from_chars(iText, end, value);
    if (error != std::errc() || at != end || value < iMin || value > iMax)
        return false;
    oValue = value;
    return true;
}

// The file's bytes and its identity; false with the reason for a folder, a device or pipe, a file that
// cannot be read or one too large. Opened without blocking, so a pipe without a writer is refused too.
bool readMidiBytes(const std::string& iPath, std::vector<uint8_t>& oBytes, struct stat& oInfo,
                   std::string& oError)
{
    const int fd = ::open(iPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 || ::fstat(fd, &oInfo) != 0)
    {
        oError = "cannot read " + iPath + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::fdopen(fd, "rb"), &std::fclose);
    if (!file)
    {
        ::close(fd);
        oError = "cannot read " + iPath + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(oInfo.st_mode))
    {
        oError = iPath + ": a folder, not a MIDI file";
        return false;
    }
    if (!S_ISREG(oInfo.st_mode))
    {
        oError = iPath + ": not a regular file";
        return false;
    }
    if (oInfo.st_size > kMaxMidiBytes)
    {
        oError = iPath + ": larger than a MIDI file may be (64 MiB)";
        return false;
    }
    oBytes.resize(static_cast<size_t>(oInfo.st_size));
    if (std::fread(oBytes.data(), 1, oBytes.size(), file.get()) != oBytes.size() || std::ferror(file.get()))
    {
        oError = "cannot read " + iPath + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

// An output checked at the start, so an unwritable path is told before the instance boots: none of the
// run's inputs, and a temporary file can be made beside it. Nothing is left at the path.
bool checkOutput(const std::string& iPath, const cToolInputs& iInputs, std::string& oError)
{
    cToolOutputFile probe;
    return iInputs.checkOutput(iPath, oError) && probe.open(iPath, oError);
}

// The channels of a list such as "0,1,4-7", each below iCount, in the list's order; false when the text
// is not such a list.
bool parseOutputs(const std::string& iText, int iCount, std::vector<int>& oChannels)
{
    oChannels.clear();
    size_t pos = 0;
    while (pos <= iText.size())
    {
        const size_t comma = std::min(iText.find(',', pos), iText.size());
        const std::string item = iText.substr(pos, comma - pos);
        const size_t dash = item.find('-');
        const std::string firstText = item.substr(0, dash);
        const std::string lastText = dash == std::string::npos ? firstText : item.substr(dash + 1);
        auto number = [](const std::string& iDigits, int& oValue)
        {
            if (iDigits.empty() || iDigits.size() > 4 ||
                iDigits.find_first_not_of("0123456789") != std::string::npos)
                return false;
            oValue = std::atoi(iDigits.c_str());
            return true;
        };
        int first = 0, last = 0;
        if (!number(firstText, first) || !number(lastText, last) || first > last || last >= iCount)
            return false;
        for (int c = first; c <= last; ++c)
            oChannels.push_back(c);
        pos = comma + 1;
    }
    return !oChannels.empty();
}

// A --param-at value, its parameter not yet looked up (the plug-in names its parameters once booted).
struct cParamAt
{
    std::string fText;
    int64_t fFrame = 0;
    std::string fParam;
    float fValue = 0.0f;
};

bool parseParamAt(const std::string& iText, cParamAt& oChange)
{
    const size_t first = iText.find(',');
    const size_t last = iText.rfind(',');
    if (first == std::string::npos || first == last || first + 1 == last)
        return false;
    const std::string frame = iText.substr(0, first);
    const std::string value = iText.substr(last + 1);
    long long frameValue = 0;
    const auto [at, error] = std::from_chars(frame.data(), frame.data() + frame.size(), frameValue);
    // Any finite value here: an instance's own parameter takes it as it is; a host parameter's 0 to 1 is
    // checked once the name is looked up.
    double number = 0.0;
    if (error != std::errc() || at != frame.data() + frame.size() || frameValue < 0 ||
        !ParseToolNumber(value.c_str(), -FLT_MAX, FLT_MAX, number))
        return false;
    oChange = {iText, frameValue, iText.substr(first + 1, last - first - 1), static_cast<float>(number)};
    return true;
}

// The index of the plug-in's parameter named or numbered iParam; -1 when it has none such.
int findParam(PlugWrap::iPlug& iPlug, const std::string& iParam)
{
    const int count = iPlug.getParamCount();
    int index = -1;
    if (parseWhole(iParam.c_str(), 0, std::max(count - 1, 0), index) && index < count)
        return index;
    for (int i = 0; i < count; ++i)
        if (iPlug.getParamName(i) == iParam)
            return i;
    return -1;
}
} // namespace

int main(int argc, char** argv)
{
    std::string midiPath, outPath, vstPath, outputsText, groovePath, inPath;
    bool outputsGiven = false;
    double waitSeconds = 0.0;
    bool info = false;
    bool restoreChunk = false;
    bool stopped = false;
    bool aax = false;
    std::string chunkPath, saveChunkPath;
    std::vector<std::string> given;
    std::vector<cParamAt> paramChanges;
    cPlugHostOptions options;
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    // The boot makes thousands of small allocations on the library's message and loader threads, whose own
    // heaps grow one page per system call. This process runs one instance: one heap that grows 16 MiB at a
    // time (a page costs nothing until it is touched) asks the system a few times instead.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, 16 << 20);
    // The answer's stream: the library's log, which would write to standard output, goes to stderr.
    std::FILE* const out = KeepToolLogOffStandardOutput(true);
    // An interrupted boot leaves no lock file behind, a library's included.
    AddToolSignalCleanup(&cInterProcessLock::releaseAllForSignal);
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--info")
        {
            info = true;
            continue;
        }
        if (arg == "--restore-chunk")
        {
            restoreChunk = true;
            continue;
        }
        if (arg == "--aax")
        {
            aax = true;
            continue;
        }
        if (arg == "--stopped")
        {
            stopped = true;
            continue;
        }
        if (arg == "--param-at")
        {
            if (i + 1 >= argc)
                return usage(arg + " without its value");
            cParamAt change;
            if (!parseParamAt(argv[++i], change))
                return badValue(arg, argv[i],
                                "FRAME,PARAM,VALUE with a whole FRAME from 0 and a finite VALUE");
            paramChanges.push_back(change);
            continue;
        }
        static const std::vector<std::string> kOptions = {"--midi", "--groove", "--vst",    "--out",
                                                          "--rate", "--block",  "--length", "--outputs",
                                                          "--wait", "--in",     "--chunk",  "--save-chunk"};
        if (std::find(kOptions.begin(), kOptions.end(), arg) == kOptions.end())
            return kUsage.unknownOption(arg);
        if (std::find(given.begin(), given.end(), arg) != given.end())
            return usage(arg + " given twice");
        given.push_back(arg);
        if (i + 1 >= argc)
            return usage(arg + " without its value");
        const char* value = argv[++i];
        if (arg == "--midi")
            midiPath = value;
        else if (arg == "--vst")
            vstPath = value;
        else if (arg == "--in")
            inPath = value;
        else if (arg == "--groove")
            groovePath = value;
        else if (arg == "--out")
            outPath = value;
        else if (arg == "--chunk")
            chunkPath = value;
        else if (arg == "--save-chunk")
            saveChunkPath = value;
        else if (arg == "--rate")
        {
            if (!ParseToolNumber(value, cPlugHostOptions::kMinRate, cPlugHostOptions::kMaxRate,
                                 options.fRate))
                return badValue(arg, value,
                                "a sample rate from " + whole(cPlugHostOptions::kMinRate) + " to " +
                                    whole(cPlugHostOptions::kMaxRate) + " Hz");
        }
        else if (arg == "--block")
        {
            if (!parseWhole(value, 1, cPlugHostOptions::kMaxBlock, options.fBlock))
                return badValue(arg, value,
                                "a whole number of frames from 1 to " + whole(cPlugHostOptions::kMaxBlock));
        }
        else if (arg == "--length")
        {
            if (!ParseToolNumber(value, 0.0, cPlugHostOptions::kMaxLength, options.fLength))
                return badValue(arg, value,
                                "a number of seconds from 0 to " + whole(cPlugHostOptions::kMaxLength));
        }
        else if (arg == "--outputs")
        {
            outputsText = value;
            outputsGiven = true;
        }
        else if (arg == "--wait")
        {
            if (!ParseToolNumber(value, 0.0, kMaxWait, waitSeconds))
                return badValue(arg, value, "a number of seconds from 0 to " + whole(kMaxWait));
        }
    }
    if (aax)
    {
        if (!vstPath.empty())
            return usage("--aax hosts the plug-in in process: not with --vst");
        if (!groovePath.empty())
            return usage("--groove loads the player of the instance booted in process: not with --aax");
        if (restoreChunk)
            return usage("--restore-chunk hands a library its own chunk: give --vst, not --aax");
        if (!inPath.empty())
            return usage("--in feeds a library's inputs: give --vst, not --aax");
        if (!chunkPath.empty() || !saveChunkPath.empty())
            return usage("--chunk and --save-chunk hand a library's state chunk: give --vst, not --aax");
    }
    if (info)
    {
        if (vstPath.empty() && !aax)
            return usage();
        // It renders nothing: a render's option would do nothing.
        const std::string notWith = "--info prints the plug-in's description and renders nothing: not with ";
        for (const char* option :
             {"--midi", "--groove", "--in", "--out", "--block", "--length", "--outputs", "--wait"})
            if (std::find(given.begin(), given.end(), option) != given.end())
                return usage(notWith + option);
        for (const char* option : {"--chunk", "--save-chunk"})
            if (std::find(given.begin(), given.end(), option) != given.end())
                return usage(notWith + option);
        if (restoreChunk)
            return usage(notWith + "--restore-chunk");
        if (stopped)
            return usage(notWith + "--stopped");
        if (!paramChanges.empty())
            return usage(notWith + "--param-at");
        if (!aax)
            cInterProcessLock::releaseLibraryLocksForSignal();
        try
        {
            const std::string text = aax ? cAaxPlug(options.fRate).infoText() : cVstPlug(vstPath).infoText();
            std::fputs(text.c_str(), out);
            return std::fflush(out) == 0 ? 0 : 1;
        }
        catch (const std::exception& e)
        {
            std::fprintf(stderr, "plughost: %s\n", e.what());
            return 1;
        }
    }
    if (!groovePath.empty())
    {
        if (!midiPath.empty() || !vstPath.empty())
            return usage("--groove takes the place of --midi and plays in-process, without --vst");
        midiPath = groovePath;
    }
    if (restoreChunk && vstPath.empty())
        return usage("--restore-chunk hands a library its own chunk: give --vst");
    if (!inPath.empty() && vstPath.empty())
        return usage("--in feeds a library's inputs: give --vst");
    if ((!chunkPath.empty() || !saveChunkPath.empty()) && vstPath.empty())
        return usage("--chunk and --save-chunk hand a library's state chunk: give --vst");
    if (!chunkPath.empty() && restoreChunk)
        return usage("--chunk and --restore-chunk both restore a state: give one");
    options.fStopped = stopped;
    if ((midiPath.empty() && inPath.empty()) || outPath.empty())
        return usage();

    // Hosted as a library or through its AAX adapter, every parameter is a host's: 0 to 1.
    if (!vstPath.empty() || aax)
        for (const cParamAt& change : paramChanges)
            if (!(change.fValue >= 0.0f && change.fValue <= 1.0f))
                return badValue("--param-at", change.fText.c_str(),
                                "FRAME,PARAM,VALUE with a value from 0 to 1");

    // Every input is checked before the instance boots.
    std::vector<uint8_t> bytes;
    cToolInputs inputs;
    std::string error;
    if (!vstPath.empty())
        inputs.addFile(vstPath, "the plug-in library");
    if (!inPath.empty())
    {
        cToolWav wav;
        if (!ReadToolWav(inPath, wav, error))
        {
            std::fprintf(stderr, "plughost: %s\n", error.c_str());
            return 1;
        }
        const bool rateGiven = std::find(given.begin(), given.end(), "--rate") != given.end();
        if (rateGiven ? wav.fSampleRate != options.fRate
                      : !(wav.fSampleRate >= cPlugHostOptions::kMinRate &&
                          wav.fSampleRate <= cPlugHostOptions::kMaxRate))
        {
            std::fprintf(stderr, "plughost: %s is at %.0f Hz, not a rate this render takes\n", inPath.c_str(),
                         wav.fSampleRate);
            return 1;
        }
        options.fRate = wav.fSampleRate;
        inputs.addFile(inPath, "the input file");
        const double seconds = wav.fChannels.empty() ? 0.0 : wav.fChannels[0].size() / options.fRate;
        if (midiPath.empty() && options.fLength < 0.0)
            options.fLength = std::min(seconds, cPlugHostOptions::kMaxLength);
        options.fInput = std::move(wav.fChannels);
    }
    cHostMidiFile file;
    if (!midiPath.empty())
    {
        struct stat midiInfo = {};
        if (!readMidiBytes(midiPath, bytes, midiInfo, error))
        {
            std::fprintf(stderr, "plughost: %s\n", error.c_str());
            return 1;
        }
        inputs.addFile(midiPath, "the MIDI file");
        try
        {
            file = readMidiFile(bytes);
        }
        catch (const xNotAMidiFile&)
        {
            std::fprintf(stderr, "plughost: not a standard MIDI file: %s\n", midiPath.c_str());
            return 1;
        }
    }
    if (renderSeconds(file, options) > cPlugHostOptions::kMaxLength)
    {
        std::fprintf(stderr,
                     "plughost: %s lasts %.1f s, longer than a render may be (%.0f s): give a shorter "
                     "--length\n",
                     midiPath.c_str(), file.secondsAt(file.fEndTick), cPlugHostOptions::kMaxLength);
        return 1;
    }
    for (const cParamAt& change : paramChanges)
        if (change.fFrame >= renderFrames(file, options))
            return kUsage.fail("--param-at " + change.fText + ": frame " + std::to_string(change.fFrame) +
                               " is past the render's end (" + std::to_string(renderFrames(file, options)) +
                               " frames)");
    if (!chunkPath.empty())
        inputs.addFile(chunkPath, "the state chunk");
    if (!checkOutput(outPath, inputs, error))
    {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> chunk;
    if (!chunkPath.empty() && !ReadToolFile(chunkPath, chunk, error, vst24::cHostedEffect::kMaxChunkBytes))
        return kUsage.fail("--chunk: " + error);
    if (!saveChunkPath.empty())
    {
        if (samePath(saveChunkPath, outPath))
            return usage("--save-chunk and --out name the same file");
        if (!checkOutput(saveChunkPath, inputs, error))
            return kUsage.fail("--save-chunk: " + error);
    }

    cPlugHost host;
    double bootSeconds = 0.0;
    if (vstPath.empty())
        SetMissingContentReportedByCaller(true);
    else
        cInterProcessLock::releaseLibraryLocksForSignal();
    try
    {
        bootSeconds = aax               ? host.bootAax(options.fRate)
                      : vstPath.empty() ? host.boot()
                                        : host.bootVst(vstPath);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "plughost: %s\n", e.what());
        return 1;
    }
    if (!groovePath.empty())
    {
        try
        {
            host.loadGroove(bytes);
        }
        catch (const std::exception& e)
        {
            std::fprintf(stderr, "plughost: %s\n", e.what());
            return 1;
        }
        file.fEvents.clear(); // the player plays the file; the host sends no MIDI
    }
    // A render of silence is no answer: without its content or its kit the run ends here. In process the
    // globals leave the reason to this line; a library says it in its own line above.
    // A boot that failed says why rather than where content was looked for.
    const bool inProcess = vstPath.empty();
    const std::string bootError = host.plug().bootError();
    if (!host.plug().hasContent())
        return kUsage.fail(!bootError.empty()
                               ? bootError
                               : "the plug-in booted without its content (an empty shell): " +
                                     (inProcess ? "Boot.lua is not in " + inProcessFolder("app")
                                                : std::string("its own line above says where it looked")));
    // A graph the audio script did not build renders silence.
    if (!bootError.empty())
        return kUsage.fail(bootError);
    if (!host.plug().hasKit())
        return kUsage.fail(inProcess ? "the plug-in found no kit in " + inProcessFolder("sound")
                                     : "the plug-in found no kit: its own line above says where it looked");
    for (const cParamAt& change : paramChanges)
    {
        const int index = findParam(host.plug(), change.fParam);
        const int storeId = index < 0 ? host.findInstanceParam(change.fParam) : -1;
        if (index < 0 && storeId < 0)
            return kUsage.fail("--param-at " + change.fText + ": the plug-in has no parameter " +
                               change.fParam);
        if (index >= 0 && !(change.fValue >= 0.0f && change.fValue <= 1.0f))
            return kUsage.fail("--param-at " + change.fText + ": host parameter " + change.fParam +
                               " takes a value from 0 to 1");
        options.fParamChanges.push_back({change.fFrame, index, change.fValue, storeId});
    }
    // The file still sets the render's length, so it is used; what is dropped is said.
    if (!options.fInput.empty() && host.plug().getInChannelCount() <= 0)
        std::fprintf(stderr,
                     "plughost: warning: the plug-in has no inputs: %s only sets the render's length\n",
                     inPath.c_str());
    std::fprintf(out, "booted in %.3f s: %d in, %d out, latency %d, %d host parameters\n", bootSeconds,
                 host.plug().getInChannelCount(), host.plug().getOutChannelCount(), host.plug().getLatency(),
                 host.plug().getParamCount());
    if (restoreChunk)
        std::fprintf(out, "chunk: %zu bytes restored\n",
                     dynamic_cast<cVstPlug&>(host.plug()).restoreOwnChunk());
    if (!chunkPath.empty())
    {
        if (!dynamic_cast<cVstPlug&>(host.plug()).restoreChunk(chunk, error))
            return kUsage.fail("--chunk: " + chunkPath + ": " + error);
        std::fprintf(out, "chunk: %zu bytes restored from %s\n", chunk.size(), chunkPath.c_str());
    }
    if (!saveChunkPath.empty() && !dynamic_cast<cVstPlug&>(host.plug()).keepsChunks())
        return kUsage.fail("--save-chunk: the library keeps no state chunk");
    std::fflush(out);

    const int numOut = std::max(host.plug().getOutChannelCount(), 0);
    std::vector<int> outputs;
    if (!outputsGiven)
        for (int c = 0; c < numOut; ++c)
            outputs.push_back(c);
    else if (!parseOutputs(outputsText, numOut, outputs))
    {
        std::fprintf(stderr, "plughost: --outputs %s: not a list of outputs 0 to %d\n", outputsText.c_str(),
                     numOut - 1);
        return 1;
    }
    // Refused here rather than cut short at 4 GiB after a long render.
    const long long frames = renderFrames(file, options);
    const long long dataBytes = frames * static_cast<long long>(outputs.size()) * 4;
    if (dataBytes > cToolWavWriter::kMaxDataBytes)
    {
        std::fprintf(stderr,
                     "plughost: %lld frames of %zu outputs are %lld bytes, more than a WAV file holds "
                     "(4 GiB): give a shorter --length or fewer --outputs\n",
                     frames, outputs.size(), dataBytes);
        return 1;
    }
    if (waitSeconds > 0.0)
        std::this_thread::sleep_for(std::chrono::duration<double>(waitSeconds));

    cToolWavWriter writer;
    if (!writer.open(outPath, static_cast<float>(options.fRate), static_cast<int>(outputs.size()), error))
    {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    float peak = 0.0f;
    std::vector<const float*> written(outputs.size());
    host.render(file, options,
                [&](float* const* iOut, int, int iFrames)
                {
                    for (size_t i = 0; i < outputs.size(); ++i)
                        written[i] = iOut[outputs[i]];
                    writer.write(written.data(), iFrames, peak);
                });
    // The file holds every frame when the time is taken; a failure is close's to report.
    writer.flush();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The WAV and the chunk are both whole before either replaces its path, the chunk first: a chunk that
    // cannot be saved leaves what was at --out as it was.
    if (!writer.finish(error))
    {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    size_t savedBytes = 0;
    if (!saveChunkPath.empty())
    {
        const std::vector<uint8_t> saved = dynamic_cast<cVstPlug&>(host.plug()).chunk();
        cToolOutputFile chunkFile;
        if (!WriteToolOutput(chunkFile, saveChunkPath, saved.data(), saved.size(), error) ||
            !chunkFile.commit(error))
            return kUsage.fail("--save-chunk: " + error);
        savedBytes = saved.size();
    }
    if (!writer.commit(error))
    {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    // Before the summary, which stays the last line.
    if (!saveChunkPath.empty())
        std::fprintf(out, "chunk: %zu bytes saved to %s\n", savedBytes, saveChunkPath.c_str());
    if (!vstPath.empty())
        std::fprintf(out, "process level asked %d times\n", cVstPlug::processLevelQueries());
    const long long renderedFrames = static_cast<long long>(writer.getFrames());
    const double audioSeconds = static_cast<double>(renderedFrames) / options.fRate;
    std::fprintf(out, "rendered %lld frames at %.0f Hz in %.3f s (%.1f x real time), peak %s dBFS\n",
                 renderedFrames, options.fRate, seconds, seconds > 0.0 ? audioSeconds / seconds : 0.0,
                 peakText(peak).c_str());
    return std::fflush(out) == 0 ? 0 : 1;
}
