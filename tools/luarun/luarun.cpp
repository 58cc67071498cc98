// luarun: runs a script file or an -e text in a fresh script environment bound to an empty model store,
// and prints what the script returns, one value per line. The log goes to standard error, so standard
// output carries the results only. A script error prints the environment's error text and exits with 1.
//
//   luarun [-r ROOT] (-e TEXT | FILE)
//
// ROOT holds one folder per resource domain ("app", "user", ...), read-only; INCLUDE reads ROOT/app/.
#include "engine/LuaWithModel/LuaValue.h"
#include "engine/LuaWithModel/iLuaWithModel.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/OmxFiles.h"
#include "platform/common/StringUtils.h"
#include "tools/luarun/LuaValueText.h"
#include "tools/luarun/cLuarunGlobals.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{

const int kStoreCapacity = 10000;

int usage()
{
    std::fputs("usage: luarun [-r ROOT] (-e TEXT | FILE)\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string text;
    bool haveText = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc)
            cLuarunGlobals::setRoot(OmxFiles::Path(UTF16FromUTF8(argv[++i]) + u"/"));
        else if (std::strcmp(argv[i], "-e") == 0 && i + 1 < argc && !haveText)
        {
            text = argv[++i];
            haveText = true;
        }
        else if (argv[i][0] != '-' && !haveText)
        {
            std::ifstream file(argv[i], std::ios::binary);
            if (!file)
            {
                std::fprintf(stderr, "luarun: cannot read %s\n", argv[i]);
                return 1;
            }
            std::ostringstream bytes;
            bytes << file.rdbuf();
            text = bytes.str();
            haveText = true;
        }
        else
            return usage();
    }
    if (!haveText)
        return usage();

    // The log writes to standard output; it goes to standard error, the results to the real output.
    std::FILE* results = fdopen(dup(STDOUT_FILENO), "w");
    dup2(STDERR_FILENO, STDOUT_FILENO);
    if (!results)
        return 1;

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
        std::fprintf(stderr, "%s\n", e.what());
        std::fclose(results);
        return 1;
    }
    std::fclose(results);
    return 0;
}
