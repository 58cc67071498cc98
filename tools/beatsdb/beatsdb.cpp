// beatsdb: makes generated groove files and reads the beats database the GUI builds from them.
//
//   beatsdb make DIR N [--seed S]
//   beatsdb --sound DIR rows | categories | query [NAME=VALUE ...] | variants ROW
//
// make writes N generated grooves into DIR. With --sound the database is built over the process globals
// in a temporary machine root whose "sound" domain is DIR. rows prints a tab-separated line per row:
// index, file, group, variant, category, time signature, tempo, beat or fill, swing, complexity,
// intensity, hi-hat and snare types, then the hi-hat, snare and kick patterns as 24 binary digits.
// query sets each NAME behind the prefix "Q_" in a fresh store (a text for the query's text
// parameters, else a number), runs it and prints "List_EntryCount = N" and the entries; variants prints
// the variant list of a row.
#include "midi/cDBBeats.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/iStore.h"
#include "tools/beatsdb/GeneratedGrooves.h"
#include "tools/graphrun/GraphrunSound.h"
#include "tools/tool_common/ToolCommon.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace
{

const cToolUsage kUsage("beatsdb", "usage: beatsdb make DIR N [--seed S]\n"
                                   "       beatsdb --sound DIR rows | categories | query [NAME=VALUE ...]\n"
                                   "                           | variants ROW\n");

int usage()
{
    return kUsage.usage();
}

bool wholeNumber(const char* iText, long long iMin, long long iMax, long& oValue)
{
    long long value = 0;
    if (!ParseToolWhole(iText, iMin, iMax, value))
        return false;
    oValue = static_cast<long>(value);
    return true;
}

std::string bits24(int32_t iPattern)
{
    std::string text;
    for (int b = 23; b >= 0; --b)
        text += (iPattern >> b & 1) ? '1' : '0';
    return text;
}

int make(const std::string& iFolder, long iCount, long iSeed)
{
    // Written beside the folder and moved in when all are whole: a run stopped or failed leaves the folder
    // as it was, and none where there was none.
    cToolOutputFolder folder;
    std::string failure;
    if (!folder.open(iFolder, failure))
        return kUsage.fail(failure);
    for (const cGeneratedGroove& groove :
         MakeGeneratedGrooves(static_cast<int>(iCount), static_cast<uint32_t>(iSeed)))
        if (!folder.write(groove.fName, groove.fBytes.data(), groove.fBytes.size(), failure))
            return kUsage.fail(failure);
    return folder.commit(failure) ? 0 : kUsage.fail(failure);
}

void printRows(const cDBBeats& iDB)
{
    const std::vector<cDBRowBeats>& rows = iDB.GetRows();
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const cDBRowBeats& r = rows[i];
        std::printf("%zu\t%s\t%s\t%s\t%s\t%s\t%g\t%s\t%g\t%g\t%g\t%s\t%s\t%s\t%s\t%s\n", i,
                    r.fileName.c_str(), r.group.c_str(), r.variant.c_str(), r.category.c_str(),
                    r.timeSign.c_str(), double(r.tempo), r.isFill ? "fill" : "beat", double(r.swing),
                    double(r.complexity), double(r.intensity), HHTypeIdToName(r.hhType),
                    SNTypeIdToName(r.snType), bits24(r.hhVelocityPattern).c_str(),
                    bits24(r.snVelocityPattern).c_str(), bits24(r.kkVelocityPattern).c_str());
    }
}

// The query's parameters that hold texts; the others are numbers.
const std::set<std::string> kTextParameters = {
    "Wanted_Library",    "Wanted_Category",   "Wanted_TimeSign",   "Wanted_GridHHType", "Wanted_GridHHMode",
    "Wanted_GridSNType", "Wanted_GridSNMode", "Wanted_GridKKMode", "Wanted_Swing",      "Wanted_Text"};

int query(const cDBBeats& iDB, const std::vector<std::string>& iSettings)
{
    std::shared_ptr<Model::iStore> store = Model::createStore(1000);
    for (const std::string& setting : iSettings)
    {
        const size_t equals = setting.find('=');
        if (equals == std::string::npos || equals == 0)
        {
            std::fprintf(stderr, "beatsdb: not NAME=VALUE: %s\n", setting.c_str());
            return 2;
        }
        const std::string name = setting.substr(0, equals);
        const std::string value = setting.substr(equals + 1);
        const std::string full = "Q_" + name;
        if (kTextParameters.count(name))
            store->setString(Model::findOrCreateStringObject(store, full.c_str(), ""), value.c_str(), -1);
        else
        {
            char* end = nullptr;
            const float number = std::strtof(value.c_str(), &end);
            if (value.empty() || *end != '\0')
            {
                std::fprintf(stderr, "beatsdb: %s is not a number: %s\n", name.c_str(), value.c_str());
                return 2;
            }
            store->setFloat(Model::findOrCreateFloatObject(store, full.c_str(), 0.0f), number);
        }
    }
    iDB.RunQuery(store, "Q_");
    std::string entries;
    store->getString(store->lookupId("Q_List_Entries"), entries);
    std::printf("List_EntryCount = %g\n%s\n", double(store->getFloat(store->lookupId("Q_List_EntryCount"))),
                entries.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (cToolUsage::asksForHelp(argc, argv))
        return kUsage.help();
    // The rows, lists and texts on standard output are the result; the globals' log lines go beside it.
    if (const char* option = cToolUsage::findUnknownOption(argc, argv, {}, {"--sound", "--seed"}))
        return kUsage.unknownOption(option);
    KeepToolLogOffStandardOutput();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "make")
    {
        long count = 0;
        long seed = 1;
        if (!wholeNumber(args[2].c_str(), 0, 1000000, count))
            return kUsage.badValue("N", args[2], "a whole number from 0 to 1000000");
        if (args.size() == 5 && args[3] == "--seed")
        {
            if (!wholeNumber(args[4].c_str(), 0, 0xFFFFFFFFL, seed))
                return kUsage.badValue("--seed", args[4], "a whole number from 0 to 4294967295");
        }
        else if (args.size() != 3)
            return usage();
        return make(args[1], count, seed);
    }
    if (args.size() < 3 || args[0] != "--sound")
        return usage();
    const std::string& command = args[2];
    long row = 0;
    if (!(command == "rows" && args.size() == 3) && !(command == "categories" && args.size() == 3) &&
        command != "query" && !(command == "variants" && args.size() == 4))
        return usage();
    if (command == "variants" && !wholeNumber(args[3].c_str(), -1, 1L << 30, row))
        return kUsage.badValue("variants ROW", args[3],
                               "a whole number from -1 to " + std::to_string(1L << 30));
    try
    {
        cGraphrunSound sound(args[1]);
        cDBBeats db;
        db.BuildFromMidiFiles(*sound.getGlobals());
        if (db.GetRows().empty())
            return kUsage.fail("no grooves found in " + args[1] + ": no readable .mid file there");
        if (command == "rows")
            printRows(db);
        else if (command == "categories")
            for (const std::string& category : db.GetCategories())
                std::printf("%s\n", category.c_str());
        else if (command == "query")
            return query(db, std::vector<std::string>(args.begin() + 3, args.end()));
        else
        {
            // -1 asks for no row's variants; a row past the end is a mistake, not an empty list.
            if (row >= long(db.GetRows().size()))
                return kUsage.fail("variants " + args[3] + ": no such row (the database has " +
                                   std::to_string(db.GetRows().size()) + ", from 0)");
            std::shared_ptr<Model::iStore> store = Model::createStore(100);
            db.ListVariants(store, "Q_", static_cast<int>(row));
            std::string entries;
            store->getString(store->lookupId("Q_ListVariants_Entries"), entries);
            std::printf("%s\n", entries.c_str());
        }
        return 0;
    }
    catch (const std::exception& e)
    {
        return kUsage.fail(e.what());
    }
}
