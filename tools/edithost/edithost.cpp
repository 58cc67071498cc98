// edithost: loads a plug-in library as a host does (VSTPluginMain, open, 48 kHz, 512 frames, resume),
// opens its editor in a top-level window of the editor's size on $DISPLAY, calls the editor's idle
// every 20 ms and runs the commands given with -e, separated by ';' (their words by blanks; "..." or
// '...' keeps blanks and ';' in a word, for a path that holds them):
//   frame            waits until the editor's pixels stay unchanged for 200 ms (at most 10 s) and prints
//                    "frame W x H, N colours, crc32 XXXXXXXX" (the CRC of the RGB rows)
//   png FILE         writes those pixels as a PNG and prints "png FILE W x H crc32 XXXXXXXX"
//   move X Y         the pointer to (X, Y) in the editor (-32768 to 32767)
//   click X Y [B]    a click of button B (1 left, 2 middle, 3 right; 1 when left out)
//   wheel X Y STEPS  wheel steps at (X, Y); negative steps turn it down; at most 1000 either way
//   param NAME       prints "NAME = V" for the exposed parameter
//   close, open      closes the editor, opens it again in the same window
// Input goes through XTest, as a user's would. The commands are checked before the library loads: an
// unknown one, a wrong count of words or a word where a number goes (named with its argument) is a usage
// error, exit 2, and a picture onto the library exits 1. Exit status 1 with a message on any other
// failure; SIGINT or SIGTERM ends it with 128 plus the signal's number, leaving none of the library's lock
// files.
#include "engine/QuilloResources/cInterProcessLock.h"
#include "tools/edithost/cXHost.h"
#include "tools/tool_common/ToolCommon.h"
#include "tools/plughost/cVstPlug.h"
#include "tools/png_common/PngWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr auto kIdlePeriod = std::chrono::milliseconds(20);
constexpr auto kSteadyFor = std::chrono::milliseconds(200);
constexpr auto kFrameLimit = std::chrono::seconds(10);
constexpr auto kFirstPaintWait = std::chrono::seconds(2);
// Long enough for input to pass the server, the editor and the window's settle loop.
constexpr auto kInputSettle = std::chrono::milliseconds(200);
// Each step is a round trip through the server and the editor: far more than any test turns.
constexpr int kMaxWheelSteps = 1000;

class cEditHost
{
public:
    explicit cEditHost(const std::string& iLibrary) : fPlug(iLibrary)
    {
        fPlug.prepare(fPlug.getInChannelCount(), fPlug.getOutChannelCount(), 48000.0, 512);
        if (!fPlug.hosted().editGetRect(fWidth, fHeight))
            throw std::runtime_error("the plug-in has no editor rectangle");
        fWindow = fX.createWindow(fWidth, fHeight);
        open();
    }
    ~cEditHost()
    {
        if (fOpen)
            fPlug.hosted().editClose();
    }

    void open()
    {
        if (!fPlug.hosted().editOpen(fWindow))
        {
            const std::string failure = fPlug.bootError();
            throw std::runtime_error("the editor did not open" + (failure.empty() ? "" : ": " + failure));
        }
        fOpen = true;
        // Input sent before the editor's window shows would land on the host's.
        const auto limit = std::chrono::steady_clock::now() + kFrameLimit;
        while (!fX.hasViewableChild(fWindow))
        {
            if (std::chrono::steady_clock::now() > limit)
                throw std::runtime_error("the editor's window did not show within 10 s");
            idleFor(kIdlePeriod);
        }
        int width = 0, height = 0;
        fOpenedFrame = capture(width, height);
        fPainted = false;
    }
    void close()
    {
        fPlug.hosted().editClose();
        fOpen = false;
    }
    // The editor's idle for a while, every 20 ms.
    void idleFor(std::chrono::milliseconds iTime)
    {
        const auto end = std::chrono::steady_clock::now() + iTime;
        do
        {
            fPlug.hosted().editIdle();
            std::this_thread::sleep_for(kIdlePeriod);
        } while (std::chrono::steady_clock::now() < end);
    }
    // The pixels once they stay unchanged for 200 ms. The first time, they must first change from what
    // the window showed when the editor opened (for at most 2 s): a library busy making its window would
    // otherwise pass for a steady blank one.
    std::vector<uint32_t> steadyFrame(int& oWidth, int& oHeight)
    {
        const auto limit = std::chrono::steady_clock::now() + kFrameLimit;
        std::vector<uint32_t> last = capture(oWidth, oHeight);
        const auto firstPaintLimit = std::chrono::steady_clock::now() + kFirstPaintWait;
        while (!fPainted && last == fOpenedFrame && std::chrono::steady_clock::now() < firstPaintLimit)
        {
            idleFor(kIdlePeriod);
            last = capture(oWidth, oHeight);
        }
        fPainted = true;
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < limit)
        {
            idleFor(kIdlePeriod);
            int width = 0, height = 0;
            std::vector<uint32_t> now = capture(width, height);
            if (now != last || width != oWidth || height != oHeight)
            {
                last = std::move(now);
                oWidth = width;
                oHeight = height;
                since = std::chrono::steady_clock::now();
            }
            else if (std::chrono::steady_clock::now() - since >= kSteadyFor)
                return last;
        }
        throw std::runtime_error("the editor's pixels did not settle within 10 s");
    }
    std::string paramLine(const std::string& iName)
    {
        for (int i = 0; i < fPlug.getParamCount(); ++i)
            if (fPlug.getParamName(i) == iName)
            {
                char text[128];
                std::snprintf(text, sizeof text, "%s = %g", iName.c_str(),
                              static_cast<double>(fPlug.getParam(i)));
                return text;
            }
        throw std::runtime_error("no exposed parameter " + iName);
    }
    // Screen positions of editor positions: the host window sits at the screen's origin.
    cXHost& x() { return fX; }

private:
    // The editor's own window when it is there, else the host's.
    std::vector<uint32_t> capture(int& oWidth, int& oHeight)
    {
        const std::vector<unsigned long> children = fX.children(fWindow);
        return fX.capture(children.empty() ? fWindow : children.front(), oWidth, oHeight);
    }

    cXHost fX;
    cVstPlug fPlug;
    unsigned long fWindow = 0;
    int fWidth = 0;
    int fHeight = 0;
    bool fOpen = false;
    std::vector<uint32_t> fOpenedFrame;
    bool fPainted = false;
};

// The commands of an -e text, each as its words: words end at blanks, commands at ';'. Quotes ('...' or
// "...") keep blanks and ';' in a word and join what touches them, as in a shell, with no escapes inside.
// False for a quote without its end.
bool parseCommands(const std::string& iText, std::vector<std::vector<std::string>>& ioCommands)
{
    std::vector<std::string> command;
    std::string word;
    bool inWord = false;
    char quote = 0;
    const auto endWord = [&]
    {
        if (inWord)
            command.push_back(word);
        word.clear();
        inWord = false;
    };
    const auto endCommand = [&]
    {
        endWord();
        if (!command.empty())
            ioCommands.push_back(std::move(command));
        command.clear();
    };
    for (const char c : iText)
    {
        if (quote != 0 && c != quote)
            word += c;
        else if (quote != 0)
            quote = 0;
        else if (c == '\'' || c == '"')
        {
            quote = c;
            inWord = true;
        }
        else if (c == ';')
            endCommand();
        else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            endWord();
        else
        {
            word += c;
            inWord = true;
        }
    }
    endCommand();
    return quote == 0;
}

// A command's argument: a whole number from fLeast to fMost, or any word when fLeast > fMost.
struct cArgument
{
    const char* fName;
    long long fLeast = 1;
    long long fMost = 0;
};

// The commands and their arguments; fRequired of them first, the rest optional.
struct cCommandShape
{
    const char* fName;
    std::vector<cArgument> fArguments;
    size_t fRequired;
};

// Positions in the editor: X's are 16-bit.
const cArgument kX{"X", -32768, 32767};
const cArgument kY{"Y", -32768, 32767};
const cCommandShape kCommandShapes[] = {
    {"frame", {}, 0},
    {"png", {{"FILE"}}, 1},
    {"move", {kX, kY}, 2},
    {"click", {kX, kY, {"B", 1, 3}}, 2},
    {"wheel", {kX, kY, {"STEPS", -kMaxWheelSteps, kMaxWheelSteps}}, 3},
    {"param", {{"NAME"}}, 1},
    {"close", {}, 0},
    {"open", {}, 0},
};

// Why the command cannot run, its argument and word named; empty when it can. Said before the library
// loads.
std::string commandError(const std::vector<std::string>& iWords)
{
    const std::string& name = iWords[0];
    for (const cCommandShape& shape : kCommandShapes)
    {
        if (name != shape.fName)
            continue;
        const size_t given = iWords.size() - 1;
        if (given < shape.fRequired || given > shape.fArguments.size())
            return "wrong number of arguments to " + name;
        for (size_t i = 0; i < given; ++i)
        {
            const cArgument& argument = shape.fArguments[i];
            long long value = 0;
            if (argument.fLeast <= argument.fMost &&
                !ParseToolWhole(iWords[i + 1].c_str(), argument.fLeast, argument.fMost, value))
                return name + " " + argument.fName + " " + PrintableToolText(iWords[i + 1]) +
                       ": not a whole number from " + std::to_string(argument.fLeast) + " to " +
                       std::to_string(argument.fMost);
        }
        return {};
    }
    return "unknown command " + PrintableToolText(name);
}

// The command's word iAt, a whole number in its argument's range (commandError said so).
int number(const std::vector<std::string>& iWords, size_t iAt)
{
    return std::stoi(iWords[iAt]);
}

void runCommand(cEditHost& ioHost, const std::vector<std::string>& iWords)
{
    const std::string& name = iWords[0];
    if (name == "frame" || name == "png")
    {
        int width = 0, height = 0;
        const std::vector<uint32_t> pixels = ioHost.steadyFrame(width, height);
        if (name == "frame")
        {
            const std::set<uint32_t> colours(pixels.begin(), pixels.end());
            std::printf("frame %d x %d, %zu colours, crc32 %08X\n", width, height, colours.size(),
                        rgbCrc(pixels.data(), width, height));
            return;
        }
        uint32_t crc = 0;
        std::string error;
        if (!writeRgbPng(iWords[1], pixels.data(), width, height, crc, &error))
            throw std::runtime_error(error);
        std::printf("%s\n", pngLine(iWords[1], width, height, crc).c_str());
    }
    else if (name == "move")
    {
        ioHost.x().move(number(iWords, 1), number(iWords, 2));
        ioHost.idleFor(kInputSettle);
    }
    else if (name == "click")
    {
        ioHost.x().click(number(iWords, 1), number(iWords, 2), iWords.size() > 3 ? number(iWords, 3) : 1);
        ioHost.idleFor(kInputSettle);
    }
    else if (name == "wheel")
    {
        ioHost.x().wheel(number(iWords, 1), number(iWords, 2), number(iWords, 3));
        ioHost.idleFor(kInputSettle);
    }
    else if (name == "param")
    {
        std::printf("%s\n", ioHost.paramLine(iWords[1]).c_str());
    }
    else if (name == "close")
    {
        ioHost.close();
    }
    else if (name == "open")
    {
        ioHost.open();
        ioHost.idleFor(kInputSettle);
    }
    else
        throw std::runtime_error("unknown command " + name);
    std::fflush(stdout);
}

const cToolUsage kUsage("edithost", "usage: edithost LIBRARY [-e 'COMMAND; COMMAND ...']\n"
                                    "Words end at blanks and commands at ';'. \"...\" or '...' keeps blanks\n"
                                    "and ';' in a word: -e 'png \"my pictures/e.png\"; frame'\n");

int usage()
{
    return kUsage.usage();
}
} // namespace

int main(int argc, char** argv)
{
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    KeepToolLogOffStandardOutput();
    std::string library;
    std::vector<std::vector<std::string>> commands;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "-e" && i + 1 < argc)
        {
            if (!parseCommands(argv[++i], commands))
                return kUsage.usage(std::string("-e: a quote without its end: ") + argv[i]);
        }
        else if (library.empty() && !arg.empty() && arg[0] != '-')
            library = arg;
        else
            return kUsage.usageAt(arg, {"-e"});
    }
    if (library.empty())
        return usage();
    // Every command is checked before the library loads: a mistake costs no boot, and no picture replaces
    // the library.
    cToolInputs inputs;
    inputs.addFile(library, "the plug-in library");
    for (const std::vector<std::string>& command : commands)
    {
        if (const std::string why = commandError(command); !why.empty())
            return kUsage.usage("-e: " + why);
        if (std::string error; command[0] == "png" && !inputs.checkOutput(command[1], error))
            return kUsage.fail(error);
    }
    // An interrupted run leaves none of the library's lock files behind.
    AddToolSignalCleanup(&cInterProcessLock::releaseAllForSignal);
    cInterProcessLock::releaseLibraryLocksForSignal();
    try
    {
        cEditHost host(library);
        for (const std::vector<std::string>& command : commands)
            runCommand(host, command);
    }
    catch (const std::exception& e)
    {
        std::fflush(stdout);
        std::fprintf(stderr, "edithost: %s\n", e.what());
        return 1;
    }
    return 0;
}
