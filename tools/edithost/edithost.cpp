// edithost: loads a plug-in library as a host does (VSTPluginMain, open, 48 kHz, 512 frames, resume),
// opens its editor in a top-level window of the editor's size on $DISPLAY, calls the editor's idle
// every 20 ms and runs the commands given with -e, separated by ';' (their words by blanks; "..." or
// '...' keeps blanks and ';' in a word, for a path that holds them):
//   frame            waits until the editor's pixels stay unchanged for 200 ms (at most 10 s) and prints
//                    "frame W x H, N colours, crc32 XXXXXXXX" (the CRC of the RGB rows)
//   png FILE         writes those pixels as a PNG and prints "png FILE W x H crc32 XXXXXXXX"
//   move X Y         the pointer to (X, Y) in the editor
//   click X Y [B]    a click of button B (1 left, 2 middle, 3 right; 1 when left out)
//   wheel X Y STEPS  wheel steps at (X, Y); negative steps turn it down; at most 1000 either way
//   param NAME       prints "NAME = V" for the exposed parameter
//   close, open      closes the editor, opens it again in the same window
// Input goes through XTest, as a user's would. Exit status 1 with a message on any failure; SIGINT or SIGTERM
// ends it with 128 plus the signal's number, leaving none of the library's lock files.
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

int number(const std::string& iText)
{
    size_t used = 0;
    const int value = std::stoi(iText, &used);
    if (used != iText.size())
        throw std::runtime_error("not a whole number: " + iText);
    return value;
}

void runCommand(cEditHost& ioHost, const std::vector<std::string>& iWords)
{
    const std::string& name = iWords[0];
    const auto need = [&](size_t iMin, size_t iMax)
    {
        if (iWords.size() < iMin + 1 || iWords.size() > iMax + 1)
            throw std::runtime_error("wrong number of arguments to " + name);
    };
    if (name == "frame" || name == "png")
    {
        need(name == "png" ? 1 : 0, name == "png" ? 1 : 0);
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
        need(2, 2);
        ioHost.x().move(number(iWords[1]), number(iWords[2]));
        ioHost.idleFor(kInputSettle);
    }
    else if (name == "click")
    {
        need(2, 3);
        const int button = iWords.size() > 3 ? number(iWords[3]) : 1;
        if (button < 1 || button > 3)
            throw std::runtime_error("a button is 1, 2 or 3");
        ioHost.x().click(number(iWords[1]), number(iWords[2]), button);
        ioHost.idleFor(kInputSettle);
    }
    else if (name == "wheel")
    {
        need(3, 3);
        const int steps = number(iWords[3]);
        if (steps < -kMaxWheelSteps || steps > kMaxWheelSteps)
            throw std::runtime_error("wheel steps are -1000 to 1000: " + iWords[3]);
        ioHost.x().wheel(number(iWords[1]), number(iWords[2]), steps);
        ioHost.idleFor(kInputSettle);
    }
    else if (name == "param")
    {
        need(1, 1);
        std::printf("%s\n", ioHost.paramLine(iWords[1]).c_str());
    }
    else if (name == "close")
    {
        need(0, 0);
        ioHost.close();
    }
    else if (name == "open")
    {
        need(0, 0);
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
