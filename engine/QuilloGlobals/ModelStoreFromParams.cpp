/*
 * Builds the model store from the app's Params.csv. Each data row becomes one float or string
 * object holding its default, plus Default, Type and HostTextStyle attribute objects where they
 * apply. Header columns starting with "Set_" become string objects that pack, as 32-bit ids, the
 * rows with a non-empty cell in that column. Without the file, the store gets only Set_State,
 * PlugWidth and PlugHeight.
 */
#include "engine/QuilloGlobals/ModelStoreFromParams.h"
#include "engine/QuilloGlobals/ModelAttributes.h"
#include "engine/QuilloGlobals/iQuilloGlobals.h"
#include "platform/common/Alert.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/cCsvTable.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{

enum eParamType
{
    eParamType_Float = 0,
    eParamType_String = 1,
    eParamType_Bool = 2,
    eParamType_Int = 3,
};

// The code of a type cell; any other text keeps the previous row's code.
int typeCodeOf(const char* iCell, int iPrevious)
{
    // The index in this table is the code, matching eParamType.
    static const char* const kNames[] = {"float", "string", "bool", "int"};
    for (int code = 0; code < 4; ++code)
    {
        if (std::strcmp(iCell, kNames[code]) == 0)
            return code;
    }
    return iPrevious;
}

struct cSetColumn
{
    int fColumn;
    std::string fName;
    std::vector<uint8_t> fIds; // little-endian 32-bit ids in row order
};

void appendId(std::vector<uint8_t>& ioBytes, int32_t iId)
{
    // The low byte comes first: id 258 appends 02 01 00 00.
    const uint32_t value = static_cast<uint32_t>(iId);
    for (int shift = 0; shift < 32; shift += 8)
        ioBytes.push_back(static_cast<uint8_t>(value >> shift));
}

} // namespace

std::shared_ptr<Model::iStore> createModelStoreFromParams(iQuilloGlobals& iGlobals, int iNumReservedObjects)
{
    std::shared_ptr<Model::iStore> store = Model::createStore(iNumReservedObjects);
    if (!iGlobals.resourceExists("app", "Params.csv", true))
    {
        store->setString(store->createObject("Set_State", eParamType_String), "", 0);
        store->setFloat(store->createObject("PlugWidth", eParamType_Float), 320.0f);
        store->setFloat(store->createObject("PlugHeight", eParamType_Float), 480.0f);
        return store;
    }
    std::string text;
    iGlobals.getTextResource("app", "Params.csv", true, text);
    // Row 0 holds the headers that the column lookups below search, and data rows start at 1.
    const cCsvTableT<char> table(text.c_str(), static_cast<int>(text.size()), ',', '"', '\r', '\n');

    const int nameColumn = table.FindColumn(0, "SymbolName", 0);
    const int defaultColumn = table.FindColumn(0, "Default", 0);
    const int typeColumn = table.FindColumn(0, "Type", 0);
    const int styleColumn = table.FindColumn(0, "HostTextStyle", 0);
    std::vector<cSetColumn> sets;
    // Set columns are searched from the fourth column on, and each keeps its header as its object
    // name.
    for (int column = 3; column < table.GetNumColumns(); ++column)
    {
        const char* header = table.GetString(0, column);
        if (std::strncmp(header, "Set_", 4) == 0)
            sets.push_back({column, header, {}});
    }

    // A first row of no known type is a float.
    int code = eParamType_Float;
    // The code carries across rows, so type cells "int", blank, "string" give int, int, string.
    for (int row = 1; row < table.GetNumRows(); ++row)
    {
        code = typeCodeOf(table.GetString(row, typeColumn), code);
        // Bool and int rows are stored as float objects, and their code survives only in the Type
        // attribute.
        const int id = store->createObject(table.GetString(row, nameColumn),
                                           code == eParamType_String ? eParamType_String : eParamType_Float);
        const char* defaultCell = table.GetString(row, defaultColumn);
        if (code == eParamType_String)
        {
            setAttributeString(store, id, "Default", defaultCell);
            store->setString(id, defaultCell, -1);
        }
        else
        {
            // An empty cell and a zero default both give 0 with no Default attribute; only
            // non-zero float defaults get one.
            const float value = *defaultCell ? static_cast<float>(AsciiToDouble(defaultCell)) : 0.0f;
            if (value != 0.0f)
                setAttributeFloat(store, id, "Default", value);
            store->setFloat(id, value);
        }
        if (code != eParamType_Float)
            setAttributeFloat(store, id, "Type", static_cast<float>(code));
        // A missing style column or an empty cell leaves no attribute.
        if (styleColumn >= 0 && *table.GetString(row, styleColumn))
            setAttributeString(store, id, "HostTextStyle", table.GetString(row, styleColumn));
        for (cSetColumn& set : sets)
        {
            // Any non-empty cell adds the row, so ids stay in row order.
            if (*table.GetString(row, set.fColumn))
                appendId(set.fIds, id);
        }
    }
    for (const cSetColumn& set : sets)
    {
        const int id = store->createObject(set.fName.c_str(), eParamType_String);
        // An empty set passes this one-byte buffer with length 0, since an empty vector's data()
        // may be null.
        static const uint8_t kNone = 0;
        store->setString(id, set.fIds.empty() ? &kNone : set.fIds.data(), static_cast<int>(set.fIds.size()));
    }
    return store;
}
