// guisnap: the GUI runner. Boots one instance over the content folder (the staged default content beside
// the program, or --app DIR) with no display, opens its window on a host GUI that prints its calls
// ("repaint X Y W H", "browser X Y W H", "goto URL", "texteditor X Y W H MAX TEXT"), then runs the steps
// in the order given (among them a draw pass, a drawing stream from a file, the back buffer as a PNG).
// Alerts go to standard error; so does the log, so standard output carries only the host's calls, the
// results of -e (one value per line, as luarun prints them) and the lines of --draw and --png. A failing step
// (or a boot without content) prints its error on standard error and ends the run there, so no later step
// writes a file; the exit status is then 1. An unknown option prints the usage and exits with 2. A --png or
// --wav onto an --ops file, or into the --app folder, is refused before the boot (exit 1).
#include "engine/Gui/BroadcastQueue.h"
#include "engine/Gui/cGGUI.h"
#include "engine/Gui/cGUIDrawingContext.h"
#include "engine/Gui/cLuaGGUIWindow.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "engine/Quillo/cQuilloInstance.h"
#include "engine/QuilloResources/cInterProcessLock.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OmxFiles.h"
#include "platform/common/StringUtils.h"
#include "tools/guisnap/cPrintingHostGUI.h"
#include "tools/luarun/LuaValueText.h"
#include "tools/omac_common/ToolWav.h"
#include "tools/png_common/PngWriter.h"
#include "tools/tool_common/ToolCommon.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr long kMaxTicks = 100000;
// The largest drawing stream --ops reads, in numbers.
constexpr size_t kMaxOpsNumbers = 4194304;
// What an --app folder holds at least one of.
const char* const kContentFiles[] = {"Boot.lua", "GUIBoot.lua", "Params.csv"};

void printUsage(std::FILE* iTo)
{
    std::fputs("usage: guisnap [--app DIR] [STEP ...]\n"
               "  --app DIR            the content folder (the staged default content)\n"
               "steps, run in order:\n"
               "  -e TEXT              run TEXT in the window's script environment, print its\n"
               "                       results\n"
               "  --ticks N            N idle calls (0 to 100000)\n"
               "  --blocks N           N internal blocks of silence through the instance's\n"
               "                       process (0 to 100000)\n"
               "  --wav OUT            writes every output of the blocks run so far as a float\n"
               "                       WAV at 44100 Hz (kept only when a --wav step is given);\n"
               "                       prints \"wav OUT C channels, N frames\"\n"
               "  --move X,Y           mouse move\n"
               "  --down X,Y,B         mouse button down (0 left, 1 right, 2 middle)\n"
               "  --up X,Y,B           mouse button up\n"
               "  --wheel X,Y,DX,DY    mouse wheel\n"
               "  --drop PATH          a file dropped on the window\n"
               "  --text TEXT          the text editor's text while typing\n"
               "  --text-done TEXT     the text editor's accepted text\n"
               "  --broadcast TEXT     a broadcast message to the process\n"
               "  --close              the editor closes\n"
               "  --open               an editor opens\n"
               "  --draw               the whole window repainted in one draw pass; prints\n"
               "                       \"regions N\"\n"
               "  --ops FILE           clears the back buffer to 0 and draws FILE's numbers\n"
               "                       (decimal or 0x..., separated by white space) as one\n"
               "                       drawing stream\n"
               "  --png OUT            writes the back buffer as an RGB PNG; prints\n"
               "                       \"png OUT W x H crc32 X\"\n",
               iTo);
}

bool takesValue(const std::string& iOption)
{
    for (const char* option : {"-e", "--ticks", "--blocks", "--move", "--down", "--up", "--wheel", "--drop",
                               "--text", "--text-done", "--broadcast", "--app", "--ops", "--png", "--wav"})
        if (iOption == option)
            return true;
    return false;
}

bool isFlag(const std::string& iOption)
{
    return iOption == "--close" || iOption == "--open" || iOption == "--draw";
}

// Exactly iCount comma-separated finite numbers.
std::vector<float> numbers(const std::string& iText, size_t iCount)
{
    std::vector<std::string> pieces;
    SplitString(pieces, iText, ",");
    if (pieces.size() != iCount)
        throw std::runtime_error("expected " + std::to_string(iCount) + " comma-separated numbers: " + iText);
    std::vector<float> values;
    for (const std::string& piece : pieces)
    {
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(piece.c_str(), &end);
        if (piece.empty() || *end != 0 || errno != 0 || !std::isfinite(value))
            throw std::runtime_error("not a number: " + piece);
        values.push_back(static_cast<float>(value));
    }
    return values;
}

// A whole number that an int holds: a float out of that range has no int value.
int buttonNumber(float iValue, const std::string& iText)
{
    if (iValue != std::trunc(iValue) || std::fabs(iValue) > 1.0e9f)
        throw std::runtime_error("not a button: " + iText.substr(iText.rfind(',') + 1));
    return static_cast<int>(iValue);
}

// The numbers of a drawing stream file: decimal or 0x... hexadecimal, separated by white space.
std::vector<float> readOpsFile(const std::string& iPath)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadToolFile(iPath, bytes, error, kMaxOpsNumbers * 64))
        throw std::runtime_error(error);
    std::istringstream file(std::string(bytes.begin(), bytes.end()));
    std::vector<float> numbers;
    std::string token;
    while (file >> token)
    {
        if (numbers.size() >= kMaxOpsNumbers)
            throw std::runtime_error("more than " + std::to_string(kMaxOpsNumbers) + " numbers in " + iPath);
        char* end = nullptr;
        errno = 0;
        const bool hex = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
        const double value = hex ? static_cast<double>(std::strtoull(token.c_str() + 2, &end, 16))
                                 : std::strtod(token.c_str(), &end);
        if (*end != 0 || errno != 0 || (hex && !std::isxdigit(static_cast<unsigned char>(token[2]))))
            throw std::runtime_error("not a number: " + token);
        numbers.push_back(static_cast<float>(value));
    }
    if (numbers.empty())
        throw std::runtime_error(iPath + ": no numbers");
    return numbers;
}

class cRunner
{
public:
    explicit cRunner(std::FILE* iOut) : fOut(iOut), fHostGUI(iOut) {}
    ~cRunner()
    {
        fEditor.reset();
        fInstance.reset();
    }

    // With iDefaultContent the staged content must be there.
    void boot(bool iDefaultContent)
    {
        fInstance = std::make_unique<cQuilloInstance>(nullptr);
        if (iDefaultContent && !fInstance->hasContent())
        {
            const std::string failure = fInstance->bootError();
            throw std::runtime_error(!failure.empty() ? failure
                                                      : "the instance booted without its content (an empty "
                                                        "shell): its own line above says where it looked");
        }
        open();
    }

    // The blocks' outputs are kept only when a --wav step will want them.
    void recordBlocks() { fRecording = true; }

    void run(const std::string& iOption, const std::string& iValue)
    {
        if (iOption == "-e")
        {
            for (const Diluculum::LuaValue& value : window().getScript()->doString(iValue))
            {
                printValue(fOut, value);
                std::fputc('\n', fOut);
            }
        }
        else if (iOption == "--ticks")
        {
            for (long i = 0, ticks = count(iValue); i < ticks; ++i)
            {
                fInstance->idle();
                paint();
            }
        }
        else if (iOption == "--blocks")
            processSilence(count(iValue));
        else if (iOption == "--move")
        {
            const auto v = numbers(iValue, 2);
            editor().mouseMove(v[0], v[1]);
        }
        else if (iOption == "--down" || iOption == "--up")
        {
            const auto v = numbers(iValue, 3);
            const int button = buttonNumber(v[2], iValue);
            if (iOption == "--down")
                editor().mouseDown(v[0], v[1], button);
            else
                editor().mouseUp(v[0], v[1], button);
        }
        else if (iOption == "--wheel")
        {
            const auto v = numbers(iValue, 4);
            editor().mouseWheelMove(v[0], v[1], v[2], v[3]);
        }
        else if (iOption == "--drop")
            editor().filesDropped(0, 0, {WideStringFromUTF8(iValue)});
        else if (iOption == "--text" || iOption == "--text-done")
            editor().setTextEditorState(WideStringFromUTF8(iValue), iOption == "--text-done");
        else if (iOption == "--broadcast")
            pushBroadcastMessage(iValue);
        else if (iOption == "--close")
        {
            if (!fEditor)
                throw std::runtime_error("no editor is open");
            fEditor.reset();
        }
        else if (iOption == "--open")
        {
            if (fEditor)
                throw std::runtime_error("an editor is open already");
            open();
        }
        else if (iOption == "--draw")
            drawOnce();
        else if (iOption == "--ops")
            drawOps(readOpsFile(iValue));
        else if (iOption == "--png")
            writePng(iValue);
        else if (iOption == "--wav")
            writeWav(iValue);
    }

    // The editor paints what was asked for, as a host's message loop would between two events.
    void paint()
    {
        if (fEditor && fHostGUI.takePaintRequest())
        {
            std::vector<cGUIUpdateRegion> regions;
            fEditor->draw(0, 0, window().getPlugWidth(), window().getPlugHeight(), regions);
        }
    }

private:
    // A step's count: 0 to kMaxTicks.
    static long count(const std::string& iValue)
    {
        char* end = nullptr;
        const long value = std::strtol(iValue.c_str(), &end, 10);
        if (iValue.empty() || *end != 0 || value < 0 || value > kMaxTicks)
            throw std::runtime_error("takes 0 to " + std::to_string(kMaxTicks) + ": " + iValue);
        return value;
    }
    // Internal blocks of silence through the instance's process on this thread, as a host would call
    // it; prepared once at 44,100 Hz for 64 frames.
    void processSilence(long iBlocks)
    {
        const int numIn = fInstance->getInChannelCount(), numOut = fInstance->getOutChannelCount();
        if (!fPrepared)
        {
            fInstance->prepare(numIn, numOut, 44100.0, kBlockFrames);
            fPrepared = true;
        }
        std::vector<std::vector<float>> buffers(static_cast<size_t>(numIn + numOut),
                                                std::vector<float>(kBlockFrames, 0.0f));
        std::vector<float*> pointers;
        for (auto& buffer : buffers)
            pointers.push_back(buffer.data());
        for (long i = 0; i < iBlocks; ++i)
        {
            for (int c = 0; c < numIn; ++c)
                std::fill(buffers[static_cast<size_t>(c)].begin(), buffers[static_cast<size_t>(c)].end(),
                          0.0f);
            fInstance->process(kBlockFrames, numIn, pointers.data(), numOut, pointers.data() + numIn, 0,
                               nullptr);
            if (!fRecording)
                continue;
            fRendered.fChannels.resize(static_cast<size_t>(numOut));
            for (int c = 0; c < numOut; ++c)
                fRendered.fChannels[static_cast<size_t>(c)].insert(
                    fRendered.fChannels[static_cast<size_t>(c)].end(),
                    buffers[static_cast<size_t>(numIn + c)].begin(),
                    buffers[static_cast<size_t>(numIn + c)].end());
        }
    }
    void writeWav(const std::string& iPath)
    {
        fRendered.fSampleRate = 44100.0f;
        std::string error;
        if (fRendered.fChannels.empty() || !WriteToolWav(iPath, fRendered, error))
            throw std::runtime_error(fRendered.fChannels.empty() ? "no blocks were run" : error);
        std::fprintf(fOut, "wav %s %zu channels, %zu frames\n", iPath.c_str(), fRendered.fChannels.size(),
                     fRendered.fChannels.front().size());
    }
    const sdCanvas& backBuffer()
    {
        const sdCanvas& canvas = window().getBackBuffer();
        if (!canvas.image)
            throw std::runtime_error("no back buffer: no editor is open");
        return canvas;
    }
    void drawOnce()
    {
        const sdCanvas& canvas = backBuffer();
        window().addDirtyRect(0, 0, canvas.getWidth(), canvas.getHeight());
        window().flushRepaint();
        fHostGUI.takePaintRequest();
        std::vector<cGUIUpdateRegion> regions;
        editor().draw(0, 0, window().getPlugWidth(), window().getPlugHeight(), regions);
        std::fprintf(fOut, "regions %zu\n", regions.size());
    }
    void drawOps(const std::vector<float>& iStream)
    {
        backBuffer();
        sdCanvas& canvas = window().getDrawingContext().fBackBuffer;
        std::fill(canvas.getPixels(),
                  canvas.getPixels() + size_t(canvas.getWidth()) * size_t(canvas.getHeight()), 0u);
        canvas.setClip({0, 0, canvas.getWidth(), canvas.getHeight()});
        window().drawFromFloatSpec(static_cast<int>(iStream.size()), iStream.data(), iStream.size());
    }
    void writePng(const std::string& iPath)
    {
        const sdCanvas& canvas = backBuffer();
        uint32_t crc = 0;
        std::string error;
        if (!writeRgbPng(iPath, canvas.getPixels(), canvas.getWidth(), canvas.getHeight(), crc, &error))
            throw std::runtime_error(error);
        std::fprintf(fOut, "%s\n", pngLine(iPath, canvas.getWidth(), canvas.getHeight(), crc).c_str());
    }
    void open()
    {
        fEditor.reset(fInstance->createGUI(&fHostGUI));
        if (!fEditor)
            throw std::runtime_error("the instance made no window");
    }
    PlugWrap::iGUI& editor()
    {
        if (!fEditor)
            throw std::runtime_error("no editor is open (--open)");
        return *fEditor;
    }
    cLuaGGUIWindow& window()
    {
        auto* gui = dynamic_cast<cGGUI*>(fInstance->getGUI());
        if (!gui || !gui->getWindow())
            throw std::runtime_error("the instance has no GUI window");
        return *gui->getWindow();
    }

    std::FILE* fOut;
    cPrintingHostGUI fHostGUI;
    std::unique_ptr<cQuilloInstance> fInstance;
    std::unique_ptr<PlugWrap::iGUI> fEditor;
    bool fPrepared = false;
    bool fRecording = false;
    cToolWav fRendered; // every output of the blocks run, kept only for a later --wav
    static constexpr int kBlockFrames = 64;
};
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::string>> steps;
    std::string app;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h")
        {
            printUsage(stdout);
            return 0;
        }
        if (takesValue(option))
        {
            if (i + 1 >= argc)
            {
                std::fprintf(stderr, "guisnap: %s needs a value\n", option.c_str());
                printUsage(stderr);
                return 2;
            }
            const std::string value = argv[++i];
            if (option == "--app")
                app = value;
            else
                steps.emplace_back(option, value);
        }
        else if (isFlag(option))
            steps.emplace_back(option, "");
        else
        {
            std::fprintf(stderr, "guisnap: unknown option: %s\n", option.c_str());
            printUsage(stderr);
            return 2;
        }
    }
    // A drawing stream that is no file is said before the boot.
    for (const auto& [option, value] : steps)
    {
        std::string error;
        if (option == "--ops" && !CheckToolFile(value, error, kMaxOpsNumbers * 64))
        {
            std::fprintf(stderr, "guisnap: --ops: %s\n", error.c_str());
            return 1;
        }
    }
    if (!app.empty())
    {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::absolute(app, error);
        if (error || !std::filesystem::is_directory(folder))
        {
            std::fprintf(stderr, "guisnap: --app: not a folder: %s\n", app.c_str());
            return 1;
        }
        // A window alone (GUIBoot.lua, Params.csv) is content enough; a folder with none of it is a mistake.
        if (std::none_of(std::begin(kContentFiles), std::end(kContentFiles),
                         [&](const char* iName)
                         { return std::filesystem::is_regular_file(folder / iName, error); }))
        {
            std::fprintf(stderr,
                         "guisnap: --app %s: no content there (none of Boot.lua, GUIBoot.lua, Params.csv)\n",
                         app.c_str());
            return 1;
        }
        std::string text = folder.lexically_normal().string();
        if (text.empty() || text.back() != '/')
            text += '/';
        setToolDomainFolder("app", WideStringFromUTF8(text));
    }
    // No picture or render replaces what the run reads: a drawing stream, the content.
    cToolInputs inputs;
    for (const auto& [option, value] : steps)
        if (option == "--ops")
            inputs.addFile(value, "an --ops file");
    if (!app.empty())
        inputs.addFolder(app, "in the --app folder");
    for (const auto& [option, value] : steps)
        if (std::string error; (option == "--png" || option == "--wav") && !inputs.checkOutput(value, error))
        {
            std::fprintf(stderr, "guisnap: %s: %s\n", option.c_str(), error.c_str());
            return 1;
        }

    // Results on standard output; the log joins the alerts on standard error.
    std::FILE* out = fdopen(dup(STDOUT_FILENO), "w");
    if (!out)
        return 1;
    dup2(STDERR_FILENO, STDOUT_FILENO);
    SetLogOnStandardError(true);
    // An interrupted boot leaves no lock file behind.
    AddToolSignalCleanup(&cInterProcessLock::releaseAllForSignal);

    int status = 0;
    {
        cRunner runner(out);
        if (std::any_of(steps.begin(), steps.end(), [](const auto& iStep) { return iStep.first == "--wav"; }))
            runner.recordBlocks();
        try
        {
            runner.boot(app.empty());
            runner.paint();
        }
        catch (const std::exception& e)
        {
            std::fflush(out);
            std::fprintf(stderr, "guisnap: boot: %s\n", e.what());
            status = 1;
        }
        for (const auto& [option, value] : steps)
        {
            if (status != 0)
                break;
            try
            {
                runner.run(option, value);
                runner.paint();
            }
            catch (const std::exception& e)
            {
                std::fflush(out);
                std::fprintf(stderr, "guisnap: %s: %s\n", option.c_str(), e.what());
                status = 1;
            }
            std::fflush(out);
        }
    }
    std::fclose(out);
    return status;
}
