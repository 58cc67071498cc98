/*
 * Tests the Diluculum LuaValue type. Typed accessors throw TypeMismatchError naming the expected
 * and found Lua type names, and asInteger truncates toward zero and clamps to the int32 range.
 * Native numeric types are stored as doubles, and indexing a table inserts missing keys as nil
 * while copies stay independent. Values order first by kind and then by content within a kind.
 * LuaValueMap keys use that ordering, so the iteration order checked below comes from operator<,
 * not from insertion order.
 */
#include "engine/LuaWithModel/LuaValue.h"

#include "engine/LuaWithModel/LuaExceptions.h"

#include "tests/lua/LuaTestSupport.h"

#include <gtest/gtest.h>

using namespace Diluculum;

namespace
{

// A do-nothing C function used only as the content of a native-function LuaValue; its address is
// what comparisons and getCFunction see.
int nativeFunction(lua_State*)
{
    return 0;
}

TEST(LuaValue, AccessorsCheckTheTypeAndNameBothTypes)
{
    try
    {
        // Asking a string for a number reports 'number' as expected and 'string' as found, and
        // what() is built from both names.
        LuaValue("text").asNumber();
        FAIL() << "no exception";
    }
    catch (const TypeMismatchError& e)
    {
        EXPECT_EQ(e.getExpectedType(), "number");
        EXPECT_EQ(e.getFoundType(), "string");
        EXPECT_STREQ(e.what(), "Type mismatch: 'number' was expected but 'string' was found.");
    }
    EXPECT_THROW(LuaValue(1).asString(), TypeMismatchError);
    EXPECT_THROW(LuaValue().asBoolean(), TypeMismatchError);
    EXPECT_THROW(LuaValue(true).asTable(), TypeMismatchError);
    EXPECT_THROW(LuaValue(true).asFunction(), TypeMismatchError);
    EXPECT_THROW(LuaValue(true).asUserData(), TypeMismatchError);
    // operator[] needs a table, so indexing a boolean throws the same error as the accessors.
    EXPECT_THROW(LuaValue(true)[LuaValue(1)], TypeMismatchError);
}

TEST(LuaValue, IntegersTruncateTowardZeroAndSaturate)
{
    EXPECT_EQ(LuaValue(2.9).asInteger(), 2);
    EXPECT_EQ(LuaValue(-2.9).asInteger(), -2);
    // 1e20 is beyond int32 range, so the result saturates at INT32_MAX instead of overflowing;
    // -1e20 clamps to INT32_MIN the same way.
    EXPECT_EQ(LuaValue(1e20).asInteger(), INT32_MAX);
    EXPECT_EQ(LuaValue(-1e20).asInteger(), INT32_MIN);
    try
    {
        // A numeric string is not converted: asInteger requires the number kind, so '7' throws.
        LuaValue("7").asInteger();
        FAIL() << "no exception";
    }
    catch (const TypeMismatchError& e)
    {
        EXPECT_EQ(e.getExpectedType(), "number");
    }
}

TEST(LuaValue, NumbersOfEveryNativeTypeAreDoubles)
{
    EXPECT_EQ(LuaValue(3u).asNumber(), 3.0);
    EXPECT_EQ(LuaValue(uint16_t(65535)).asNumber(), 65535.0);
    // 0.1f widened to double is not 0.1, so the stored value is the float's exact double.
    EXPECT_EQ(LuaValue(0.1f).asNumber(), static_cast<double>(0.1f));
    EXPECT_EQ(LuaValue(-4).type(), LUA_TNUMBER);
}

TEST(LuaValue, TableIndexInsertsNilAndCopiesAreDeep)
{
    LuaValue table = LuaValue(LuaValueMap());
    // The non-const operator[] inserts a missing key with a nil value, which is why the table then
    // holds one entry.
    EXPECT_EQ(table[LuaValue("x")].type(), LUA_TNIL);
    EXPECT_EQ(table.asTable().size(), 1u);
    table[LuaValue("x")] = LuaValue(2);
    // Copying a table value copies its map, so writing 3 through copy leaves table's x at 2.
    LuaValue copy = table;
    copy[LuaValue("x")] = LuaValue(3);
    EXPECT_EQ(table[LuaValue("x")].asNumber(), 2.0);
    EXPECT_NE(copy, table);
}

TEST(LuaValue, KindsOrderByTheirTypeNames)
{
    LuaValueMap inner;
    inner[LuaValue(1)] = LuaValue(1);
    const unsigned char bytes[2] = {1, 2};
    LuaValueMap map;
    // Entries are inserted in reverse, so getting 0 to 7 in iteration shows the map's order: false
    // before true, then function, number (1 before 2), string, table and userdata, alphabetical by
    // Lua type name.
    map[LuaValue(LuaUserData(bytes, 2))] = LuaValue(7);
    map[LuaValue(inner)] = LuaValue(6);
    map[LuaValue("a")] = LuaValue(5);
    map[LuaValue(2)] = LuaValue(4);
    map[LuaValue(1)] = LuaValue(3);
    map[LuaValue(&nativeFunction)] = LuaValue(2);
    map[LuaValue(true)] = LuaValue(1);
    map[LuaValue(false)] = LuaValue(0);
    double expected = 0;
    for (const auto& pair : map)
        EXPECT_EQ(pair.second.asNumber(), expected++);
    // Two nils are equal, so neither is less than the other.
    EXPECT_FALSE(LuaValue() < LuaValue());
    EXPECT_TRUE(LuaValue(2) > LuaValue(1));
}

TEST(LuaValue, TablesCompareByPairCountThenPairs)
{
    LuaValueMap small, bigLow, bigHigh;
    small[LuaValue(9)] = LuaValue(9);
    bigLow[LuaValue(1)] = LuaValue(1);
    bigLow[LuaValue(2)] = LuaValue(1);
    bigHigh[LuaValue(1)] = LuaValue(1);
    bigHigh[LuaValue(2)] = LuaValue(2);
    // small has one pair and bigLow two, so the pair count decides before any key is looked at;
    // bigLow and bigHigh tie on count and first pair and differ only in the value under key 2, 1
    // against 2.
    EXPECT_LT(LuaValue(small), LuaValue(bigLow));
    EXPECT_LT(LuaValue(bigLow), LuaValue(bigHigh));
    EXPECT_EQ(LuaValue(bigLow), LuaValue(LuaValueMap(bigLow)));
}

TEST(LuaValue, FunctionsAndUserDataCompareByBytes)
{
    const char a[] = "ab", b[] = "abc";
    // Userdata holding 'ab' and 'abc' compare by their bytes, so the 2-byte one sorts first.
    EXPECT_LT(LuaValue(LuaUserData(a, 2)), LuaValue(LuaUserData(b, 3)));
    EXPECT_EQ(LuaValue(LuaFunction(a, 2)), LuaValue(LuaFunction(a, 2)));
    EXPECT_LT(LuaValue(&nativeFunction), LuaValue(LuaFunction(a, 2))); // native kind first
    // A native-function value keeps the C function pointer it was made from.
    EXPECT_EQ(LuaValue(&nativeFunction).asFunction().getCFunction(), &nativeFunction);
}

} // namespace
