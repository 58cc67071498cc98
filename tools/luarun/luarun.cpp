// luarun: runs a script file or an -e text in a fresh script environment bound to an empty model store,
// and prints what the script returns, one value per line; standard output carries the results only. A
// script error is one line naming the script and the environment's error text, with exit status 1.
//
//   luarun [-r ROOT] (-e TEXT | FILE)
//
// ROOT holds one folder per resource domain ("app", "user", ...), read-only; INCLUDE reads ROOT/app/.
#include "engine/LuaWithModel/LuaValue.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OmxFiles.h"
#include "platform/common/StringUtils.h"
#include "tools/luarun/LuaValueText.h"
#include "tools/luarun/cLuarunGlobals.h"
#include "tools/tool_common/ToolCommon.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

const int kStoreCapacity = 10000;

const cToolUsage kUsage("luarun", "usage: luarun [-r ROOT] (-e TEXT | FILE)\n");

int usage()
{
    return kUsage.usage();
}

// The log is dropped but for what a script asked for by turning tracing on (its traces, the bridge's
// own lines then), which goes to standard error as before.
void showTracedLine(const char* iLine, void*)
{
    if (IsTraceEnabled())
        std::fputs(iLine, stderr);
}

} // namespace

int main(int argc, char** argv)
{
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    // Named before a script is read, wherever it stands.
    if (const char* option = cToolUsage::findUnknownOption(argc, argv, {}, {"-r", "-e"}))
        return kUsage.unknownOption(option);
    std::string text;
    std::string source; // "-e" or the file's path, for the error's line
    bool haveText = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc)
        {
            if (std::string error; !CheckToolFolder(argv[++i], error))
                return kUsage.fail(PrintableToolText("-r " + error));
            cLuarunGlobals::setRoot(OmxFiles::Path(UTF16FromUTF8(argv[i]) + u"/"));
        }
        else if (std::strcmp(argv[i], "-e") == 0 && i + 1 < argc && !haveText)
        {
            text = argv[++i];
            source = "-e";
            haveText = true;
        }
        else if (argv[i][0] != '-' && !haveText)
        {
            std::vector<uint8_t> bytes;
            std::string error;
            // A name is escaped as a script's text is: it may hold what would steer a terminal.
            if (!ReadToolFile(argv[i], bytes, error))
                return kUsage.fail(PrintableToolText(error));
            text.assign(bytes.begin(), bytes.end());
            source = argv[i];
            haveText = true;
        }
        else if (haveText && (std::strcmp(argv[i], "-e") == 0 || argv[i][0] != '-'))
            return kUsage.usage(PrintableToolText(std::string("one script at most: ") + argv[i]));
        else
            return kUsage.usageAt(argv[i], {"-r", "-e"});
    }
    if (!haveText)
        return usage();

    // The results go to the real output. The bridge logs every error it throws (the banner, the call
    // stack): the log is dropped, and the error is said in one line below.
    std::FILE* results = KeepToolLogOffStandardOutput(true);
    DropToolLog();
    SetLogCallback(showTracedLine, nullptr);

    try
    {
        std::shared_ptr<Model::iStore> store = Model::createStore(kStoreCapacity);
        std::shared_ptr<iLuaWithModel> environment =
            createLuaWithModelConnection(store, std::make_shared<cLuarunGlobals>(), nullptr, nullptr, true);
        for (const Diluculum::LuaValue& value : environment->doString(text))
        {
            printValue(results, value);
            std::fputc('\n', results);
        }
    }
    catch (const std::exception& e)
    {
        std::fclose(results);
        // The error echoes the script's bytes: a file of another kind would write to the terminal.
        return kUsage.fail(PrintableToolText(source + ": " + e.what()));
    }
    std::fclose(results);
    return 0;
}
