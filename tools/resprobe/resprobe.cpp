// resprobe [--root R] CMD: looks at resource domains, scans and the globals object.
//   path DOMAIN [NAME]          the absolute path of the name (the domain folder without one)
//   scan DOMAIN [EXT]           each scan record that passes the filter: path, tab, name
//   globals                     builds the globals and prints what they found
//   get DOMAIN NAME [--flat]    the resource's bytes
//   hash DOMAIN NAME [--flat]   the MD5 digest of the resource
//   params                      the model store from "Params.csv" as the model debug dump writes it
// The globals are built with the recording sampler stand-in. --root R puts HOME, TMPDIR and the XDG
// folders below R, an existing folder. The log goes to standard error; so do errors, one line each,
// which exit with 1; a usage error exits 2, --help 0.
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/cQuilloGlobals.h"
#include "engine/QuilloResources/cInterProcessLock.h"
#include "engine/QuilloResources/cScanForResources.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/StringUtils.h"
#include "tests/support/MachineRoot.h"
#include "tools/globals_standin/cRecordingSampler.h"
#include "tools/tool_common/ToolCommon.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

std::FILE* gOut = stdout;

const cToolUsage kUsage("resprobe",
                        "usage: resprobe [--root R] (path DOMAIN [NAME] | scan DOMAIN [EXT] | globals |\n"
                        "                get DOMAIN NAME [--flat] | hash DOMAIN NAME [--flat] | params)\n");

int usage()
{
    return kUsage.usage();
}

// The machine's folders below an existing folder; false with the reason.
bool pointMachineAtRoot(const std::string& iRoot, std::string& oError)
{
    if (!CheckToolFolder(iRoot, oError))
    {
        oError = "--root " + oError;
        return false;
    }
    try
    {
        qrvtest::pointMachineAt(std::filesystem::absolute(iRoot).string());
    }
    catch (const std::filesystem::filesystem_error& e)
    {
        oError = "--root " + iRoot + ": cannot make " + e.path1().string() + ": " + e.code().message();
        return false;
    }
    return true;
}

class cPrintingAction final : public iScanForResourcesAction
{
public:
    void onResourceFound(const std::string& iPath, const std::string& iName,
                         const cResourceCatalogEntry&) override
    {
        std::fprintf(gOut, "%s\t%s\n", iPath.c_str(), iName.c_str());
    }
};

void printGlobals()
{
    const auto globals = std::dynamic_pointer_cast<cQuilloGlobals>(getQuilloGlobals());
    std::fprintf(gOut, "log\t%s\n", GetLogFile().c_str());
    std::fprintf(gOut, "slot\t%d\n", globals->getProcessSlot());
    for (const std::string& name : globals->getLuaInitFiles())
        std::fprintf(gOut, "luaInit\t%s\n", name.c_str());
    const std::vector<int> kitPieces = globals->getKitPieceIds();
    for (int id : kitPieces)
        std::fprintf(gOut, "kitPiece\t%d\n", id);
    for (int id : kitPieces)
    {
        for (int type : globals->getStrokeTypeIds(id))
        {
            auto* stack = dynamic_cast<cRecordingSampler::cStack*>(globals->findStack(id, type).get());
            std::fprintf(gOut, "stack\t%d\t%d\t%d\t%g\t%s\n", id, type, stack->fKeyOffset,
                         stack->GetPitchRatio(), stack->fName.c_str());
        }
    }
}

int run(const std::vector<std::string>& iArgs)
{
    const std::string& command = iArgs[0];
    const bool flat = iArgs.size() == 4 && iArgs[3] == "--flat";
    if (command == "path" && (iArgs.size() == 2 || iArgs.size() == 3))
    {
        const auto io = createIOResourceInstance();
        const std::u16string path =
            io->getResourcePath(iArgs[1].c_str(), iArgs.size() == 3 ? iArgs[2].c_str() : nullptr);
        std::fprintf(gOut, "%s\n", UTF8FromWideString(path).c_str());
    }
    else if (command == "scan" && (iArgs.size() == 2 || iArgs.size() == 3))
    {
        const auto io = createIOResourceInstance();
        cScanForResources scanner;
        cPrintingAction printer;
        scanner.addAction(&printer, iArgs.size() == 3 ? iArgs[2].c_str() : nullptr);
        scanner.scan(io.get(), iArgs[1].c_str(), false);
    }
    else if (command == "globals" && iArgs.size() == 1)
        printGlobals();
    else if ((command == "get" || command == "hash") && (iArgs.size() == 3 || flat))
    {
        const auto globals = getQuilloGlobals();
        if (command == "hash")
            std::fprintf(gOut, "%s\n",
                         globals->getResourceHash(iArgs[1].c_str(), iArgs[2].c_str(), flat).c_str());
        else
        {
            std::vector<uint8_t> bytes;
            globals->getRawResource(iArgs[1].c_str(), iArgs[2].c_str(), flat, bytes);
            std::fwrite(bytes.data(), 1, bytes.size() - 1, gOut);
        }
    }
    else if (command == "params" && iArgs.size() == 1)
    {
        const auto globals = getQuilloGlobals();
        std::shared_ptr<Model::iStore> store = globals->createModelStore(10000);
        globals->writeModelDebugDump(store, true, nullptr);
        std::string dump;
        globals->getTextResource("user", "Settings/model_debug.txt", false, dump);
        std::fputs(dump.c_str(), gOut);
    }
    else
        return usage();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    if (const char* option = cToolUsage::findUnknownOption(argc, argv, {"--flat"}, {"--root"}))
        return kUsage.unknownOption(option);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--root")
    {
        std::string error;
        if (!pointMachineAtRoot(args[1], error))
            return kUsage.fail(error);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        return usage();
    // Kit pieces need a sampler: the recording stand-in serves every command that builds the globals.
    cRecordingSampler::install();
    AddToolSignalCleanup(&cInterProcessLock::releaseAllForSignal);

    // The log writes to standard output; it goes to standard error, the results to the real output.
    gOut = fdopen(dup(STDOUT_FILENO), "w");
    dup2(STDERR_FILENO, STDOUT_FILENO);
    if (!gOut)
        return 1;
    int status = 1;
    try
    {
        status = run(args);
    }
    catch (const std::exception& e)
    {
        status = kUsage.fail(e.what());
    }
    std::fclose(gOut);
    return status;
}
