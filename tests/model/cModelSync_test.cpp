/*
 * Tests cModelSync, which reads relation specs from string parameters and drives float parameters
 * from them. A spec is a sequence of items: a type letter, then hex ids and 16.16 fixed-point
 * numbers, each field followed by a space. `hookRelationSpecParam` parses a spec at once and
 * watches its parameter. `doSync` re-parses a spec whose text changed and then applies the
 * relations until values settle, up to a bounded number of passes. Parse failures throw
 * xRelationSpecError, carrying the message and the spec text, and are also logged. The limits
 * tested are 16 spec slots, kMaxRelationsPerSpec relations per spec and 2047 parsed bytes.
 */
#include "platform/common/Model/cModelSync.h"
#include "platform/common/Model/xRelationSpecError.h"
#include "tests/common/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Ids as the prelude writes them.
std::string hex(int iId)
{
    char text[16];
    // Uppercase hex without a prefix, as the spec fields use; for example 26 gives "1A".
    std::snprintf(text, sizeof(text), "%X", static_cast<unsigned>(iId));
    return text;
}

bool logHas(const qrvtest::LogCapture& iLog, const std::string& iText)
{
    // Matches a substring of any captured log line.
    for (const std::string& line : iLog.messages())
    {
        if (line.find(iText) != std::string::npos)
            return true;
    }
    return false;
}

// 64 float parameters p0..p63 (0x1A is 26, 0x2B is 43) and a relation parameter.
class ModelSync : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Creates the floats before the spec parameter, so the spec's id follows p63.
        for (int i = 0; i < 64; ++i)
            fStore->createObject(("p" + std::to_string(i)).c_str(), Model::eObjectKind_Float);
        fSpec = fStore->createObject("relations", Model::eObjectKind_String);
        // `init` must come before any hook, since hooking registers through the store given here.
        fSync.init(fStore);
    }
    void hook(const std::string& iText)
    {
        fStore->setString(fSpec, iText.c_str(), -1);
        // Hooking parses the text immediately; a malformed spec throws from here.
        fSync.hookRelationSpecParam(fSpec);
    }
    void respec(const std::string& iText)
    {
        fStore->setString(fSpec, iText.c_str(), -1);
        // No hook here: an already hooked parameter is re-read by `doSync`.
        fSync.doSync();
    }
    void set(int iId, float iValue) { fStore->setFloat(iId, iValue); }
    float get(int iId) { return fStore->getFloat(iId); }
    const cRelationSpecHandler& slot0() { return fSync.getRelationSpec(0); }
    // The error text of a relation parameter, hooked afresh.
    std::string hookError(const std::string& iText)
    {
        try
        {
            hook(iText);
        }
        catch (const xRelationSpecError& e)
        {
            return e.what();
        }
        // An empty string means the hook did not throw.
        return "";
    }

    std::shared_ptr<Model::iStore> fStore = Model::createStore(1000);
    int fSpec = -1;
    cModelSync fSync;
};

struct cRelationCase
{
    const char* fName;
    std::string fSpec;
    std::vector<std::pair<int, float>> fSources;
    int fDestination;
    float fExpected;
};

void PrintTo(const cRelationCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class ModelSyncRelations : public ModelSync, public ::testing::WithParamInterface<cRelationCase>
{
};

TEST_P(ModelSyncRelations, DestinationFollowsTheSources)
{
    const cRelationCase& c = GetParam();
    set(c.fDestination, -77.0f);
    // Presetting the destination to -77 shows that parsing alone applies no relation.
    hook(c.fSpec);
    EXPECT_EQ(get(c.fDestination), -77.0f); // parsing applies nothing
    for (auto [id, value] : c.fSources)
        set(id, value);
    fSync.doSync();
    // A single `doSync` applies every relation.
    EXPECT_NEAR(get(c.fDestination), c.fExpected, 1e-4f);
}

// From-to fields: fromMin 0, fromMax 1 (10000), toMin 0, toMax 100 (640000), curve 0.5 (8000).
const std::string kFromTo = "f 1 0 10000 2 0 640000 8000 ";

INSTANTIATE_TEST_SUITE_P(
    Types, ModelSyncRelations,
    ::testing::Values(
        cRelationCase{"Copy", "c 1A 2B ", {{26, 0.25f}}, 43, 0.25f},
        cRelationCase{"CopyLowerCaseDigits", "c 1a 2b ", {{26, 0.25f}}, 43, 0.25f},
        cRelationCase{"AddBoth", "a 1 2 3 ", {{1, 0.5f}, {2, 0.25f}}, 3, 0.75f},
        cRelationCase{"AddSecondOnly", "a 1 2 3 ", {{2, 0.25f}}, 3, 0.25f},
        cRelationCase{"FromToQuarter", kFromTo, {{1, 0.25f}}, 2, 25.0f},
        cRelationCase{"FromToBelowRange", kFromTo, {{1, -3.0f}}, 2, 0.0f},
        cRelationCase{"FromToAboveRange", kFromTo, {{1, 7.0f}}, 2, 100.0f},
        cRelationCase{"FromToCurveBendsDown", "f 1 0 10000 2 0 640000 4000 ", {{1, 0.5f}}, 2, 25.0f},
        cRelationCase{
            "FromToNegativeBounds", "f 1 FFFF0000 10000 2 FFF60000 A0000 8000 ", {{1, 0.5f}}, 2, 5.0f},
        cRelationCase{"Knob2Gain", "k 1 2 ", {{1, 1.0f}}, 2, 3.16228f},
        cRelationCase{"Gain2Knob", "l 1 2 ", {{1, 1.0f}}, 2, 0.5f},
        cRelationCase{"Slider2Gain", "s 1 2 ", {{1, 1.0f}}, 2, 3.16228f},
        cRelationCase{"Gain2Slider", "t 1 2 ", {{1, 1.0f}}, 2, 0.757982f},
        cRelationCase{"OnlyTheLastEightDigitsCount", "c 12300000001 2 ", {{1, 0.5f}}, 2, 0.5f}),
    [](const auto& iInfo) { return iInfo.param.fName; });

TEST_F(ModelSync, NumberFieldsAreSixteenBitFixedPoint)
{
    // FFFF8000 reads as -0.5, 1 as 1/65536 and 18000 as 1.5. The bits are taken as signed 32-bit
    // before scaling.
    hook("f 1 FFFF8000 7FFFFFFF 2 1 0 18000 ");
    const cModelSyncRelation& r = slot0().getRelation(0);
    EXPECT_EQ(r.fType, eModelSyncType_FromTo);
    EXPECT_EQ(r.fModelIdFrom, 1);
    EXPECT_EQ(r.fModelIdTo, 2);
    EXPECT_EQ(r.fFromMin, -0.5f);
    EXPECT_EQ(r.fFromMax, static_cast<float>(0x7FFFFFFF) / 65536.0f);
    EXPECT_EQ(r.fToMin, 1.0f / 65536.0f);
    EXPECT_EQ(r.fToMax, 0.0f);
    EXPECT_EQ(r.fCurve, 1.5f);
}

struct cErrorCase
{
    const char* fName;
    std::string fSpec;
    std::string fMessage; // followed by the relation text
    int fActiveBefore;    // relations parsed before the error
};

void PrintTo(const cErrorCase& iCase, std::ostream* oStream)
{
    *oStream << iCase.fName;
}

class ModelSyncErrors : public ModelSync, public ::testing::WithParamInterface<cErrorCase>
{
};

TEST_P(ModelSyncErrors, RaiseTheScriptErrorWithTheSpec)
{
    const cErrorCase& c = GetParam();
    qrvtest::LogCapture log;
    // The thrown text is the parser's message, then " in relationSpecUpdated, spec=", then the
    // whole spec.
    EXPECT_EQ(hookError(c.fSpec), c.fMessage + " in relationSpecUpdated, spec=" + c.fSpec);
    // Relations parsed before the bad item stay registered, and the check below shows they still
    // copy.
    EXPECT_EQ(slot0().getCount(), c.fActiveBefore);
    if (c.fActiveBefore > 0)
    {
        set(1, 0.5f);
        fSync.doSync();
        EXPECT_EQ(get(2), 0.5f);
    }
    // The same error also reaches the log.
    EXPECT_TRUE(logHas(log, "Expected space") || logHas(log, "Invalid id"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelSyncErrors,
    ::testing::Values(cErrorCase{"CopyWithoutFinalSpace", "c 1A 2B", "Expected space 3", 0},
                      cErrorCase{"CopyWithoutFirstSpace", "c1A 2B ", "Expected space 1", 0},
                      cErrorCase{"CopyMissingSecondField", "c 1A", "Expected space 2", 0},
                      cErrorCase{"AddWithoutFinalSpace", "a 1 2 3", "Expected space 7", 0},
                      cErrorCase{"AddMissingSecondSource", "a 1", "Expected space 5", 0},
                      cErrorCase{"FromToWithoutFinalSpaceReports14", "f 1 0 10000 2 0 640000 8000",
                                 "Expected space 14", 0},
                      cErrorCase{"FromToCutShort", "f 1 0", "Expected space 10", 0},
                      cErrorCase{"SecondItemBroken", "c 1 2 k 3", "Expected space 2", 1},
                      cErrorCase{"AbsentNameAsDestination", "c 1 FFFFFFFF ", "Invalid id FFFFFFFF", 0},
                      cErrorCase{"AbsentNameAsSource", "c 1 2 c FFFFFFFF 2 ", "Invalid id FFFFFFFF", 1},
                      cErrorCase{"AbsentSecondSource", "a 1 FFFFFFFF 2 ", "Invalid id FFFFFFFF", 0},
                      cErrorCase{"IdBeyondTheStore", "c 1 2 c 41 2 ", "Invalid id 41", 1},
                      cErrorCase{"IdBeyondTheCapacity", "c 7FFFFFFF 2 ", "Invalid id 7FFFFFFF", 0}),
    [](const auto& iInfo) { return iInfo.param.fName; });

TEST_F(ModelSync, ErrorsOfALaterSpecChangeLeaveThroughDoSync)
{
    hook("c 1 2 ");
    // The later text lacks its final space, so the error leaves through `doSync`.
    fStore->setString(fSpec, "c 1 2", -1);
    EXPECT_THROW(fSync.doSync(), xRelationSpecError);
    // The old copy relation was removed before the failing parse, so no relation is left and the
    // destination stays 0.
    EXPECT_EQ(slot0().getCount(), 0);
    set(1, 0.5f);
    fSync.doSync();
    EXPECT_EQ(get(2), 0.0f);
}

TEST_F(ModelSync, EmptySpecRemovesAllRelations)
{
    hook("c 1 2 a 3 4 5 ");
    // Clearing the text drops every relation of that spec.
    respec("");
    EXPECT_EQ(slot0().getCount(), 0);
    set(1, 1.0f);
    set(4, 1.0f);
    fSync.doSync();
    EXPECT_EQ(get(2), 0.0f);
    EXPECT_EQ(get(5), 0.0f);
}

TEST_F(ModelSync, NewSpecWithoutAnAddStopsItForBothSources)
{
    hook("a 1 2 3 ");
    set(1, 1.0f);
    fSync.doSync();
    EXPECT_EQ(get(3), 1.0f);
    respec("c 4 5 ");
    set(1, 2.0f);
    set(2, 2.0f);
    fSync.doSync();
    // Neither source of the replaced add moves its destination any more.
    EXPECT_EQ(get(3), 1.0f);
}

TEST_F(ModelSync, UnknownOperandIsLoggedCountedAndSkipped)
{
    qrvtest::LogCapture log;
    hook("x c 1 2 ");
    EXPECT_TRUE(logHas(log, "No such operand relationSpecUpdated, spec="));
    // x, then the space as an operand, then the copy.
    EXPECT_EQ(slot0().getCount(), 3);
    set(1, 0.5f);
    fSync.doSync();
    // Parsing went on after the unknown operand, so the copy still works.
    EXPECT_EQ(get(2), 0.5f);
    respec(""); // removes only what registered
    EXPECT_EQ(slot0().getCount(), 0);
}

TEST_F(ModelSync, ChainSettlesInOneSync)
{
    hook("c 1 2 c 2 3 ");
    set(1, 0.5f);
    fSync.doSync();
    // Parameter 3 follows parameter 1 through 2 within one `doSync`.
    EXPECT_EQ(get(3), 0.5f);
}

TEST_F(ModelSync, TwoWayCopySettles)
{
    qrvtest::LogCapture log;
    hook("c 1 2 c 2 1 ");
    set(1, 0.5f);
    fSync.doSync();
    EXPECT_EQ(get(2), 0.5f);
    set(2, 0.25f);
    fSync.doSync();
    EXPECT_EQ(get(1), 0.25f);
    // The two copies feed each other, yet each direction settles without the loop warning.
    EXPECT_FALSE(logHas(log, "stuck in loop"));
}

TEST_F(ModelSync, ChainLongerThanSixteenIsLoggedAndFinishedByTheNextSync)
{
    std::string relations;
    // Seventeen copies: 1 to 2, 2 to 3, and so on up to 17 to 18.
    for (int i = 1; i <= 17; ++i)
        relations += "c " + hex(i) + " " + hex(i + 1) + " ";
    hook(relations);
    qrvtest::LogCapture log;
    set(1, 0.5f);
    fSync.doSync();
    EXPECT_TRUE(logHas(log, "cModelSync::doSync() stuck in loop?"));
    // One `doSync` carries the value to 17 and logs the warning; 18 waits for the next sync.
    EXPECT_EQ(get(17), 0.5f);
    EXPECT_EQ(get(18), 0.0f);
    fSync.doSync();
    EXPECT_EQ(get(18), 0.5f);
}

TEST_F(ModelSync, FromToWithCurveZeroAtTheTopKeepsTheDestination)
{
    hook("f 1 0 10000 2 0 640000 0 ");
    set(2, 42.0f);
    set(1, 1.0f); // 0/0: the NaN counts as equal and is not stored
    fSync.doSync();
    // The destination keeps 42 rather than taking the curve's result.
    EXPECT_EQ(get(2), 42.0f);
}

TEST_F(ModelSync, SeventeenthSpecIsARealErrorAndRehookingDoesNothing)
{
    std::vector<int> relationParams;
    for (int i = 0; i < 17; ++i)
        relationParams.push_back(
            fStore->createObject(("rel" + std::to_string(i)).c_str(), Model::eObjectKind_String));
    for (int i = 0; i < 16; ++i)
        fSync.hookRelationSpecParam(relationParams[static_cast<size_t>(i)]);
    // Hooking a parameter that already has a slot takes no new slot, so it does not throw.
    fSync.hookRelationSpecParam(relationParams[0]);
    try
    {
        // All 16 slots are taken, so a new parameter is refused.
        fSync.hookRelationSpecParam(relationParams[16]);
        FAIL() << "expected an error";
    }
    catch (const xRelationSpecError& e)
    {
        EXPECT_STREQ(e.what(), "hookRelationSpecParam() NO MORE SLOTS fRelationSpecs");
    }
    // The refused parameter is not watched.
    fStore->setString(relationParams[16], "c 1 2 ", -1);
    fSync.doSync();
    set(1, 0.5f);
    fSync.doSync();
    EXPECT_EQ(get(2), 0.0f);
    // Ids outside the store are refused: -1 and 5000, which is above the capacity of 1000.
    EXPECT_THROW(fSync.hookRelationSpecParam(-1), xRelationSpecError);
    EXPECT_THROW(fSync.hookRelationSpecParam(5000), xRelationSpecError);
}

TEST_F(ModelSync, RelationsBeyond128AreRefused)
{
    std::string relations;
    for (int i = 0; i < 129; ++i)
        relations += "c 1 " + hex(2 + i % 50) + " ";
    qrvtest::LogCapture log;
    hook(relations);
    EXPECT_EQ(slot0().getCount(), kMaxRelationsPerSpec);
    EXPECT_TRUE(logHas(log, "fCount >= kMaxRelationsPerSpec"));
    set(1, 0.5f);
    fSync.doSync();
    // The relations kept before the limit still work.
    EXPECT_EQ(get(2), 0.5f);
}

TEST_F(ModelSync, SpecBufferStaysTerminated)
{
    qrvtest::LogCapture log;
    // 2046 characters and the zero byte fit exactly.
    hook("c " + std::string(2038, '0') + "1 2 ");
    EXPECT_FALSE(logHas(log, "relationSpec too long"));
    EXPECT_EQ(slot0().getCount(), 1);
    // 3001 bytes without a terminator: only the first 2047 are parsed.
    const std::string longBlob = "c " + std::string(2995, '0') + "1 2 ";
    // Passing the size without a terminator stores the bytes as they are.
    fStore->setString(fSpec, longBlob.data(), static_cast<int>(longBlob.size()));
    try
    {
        fSync.doSync();
        FAIL() << "expected an error";
    }
    catch (const xRelationSpecError& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  "Expected space 2 in relationSpecUpdated, spec=" + longBlob.substr(0, 2047));
    }
    EXPECT_TRUE(logHas(log, "cModelSync : relationSpec too long"));
}

TEST_F(ModelSync, InvalidSlotIsLoggedAndIgnored)
{
    hook("c 1 2 ");
    qrvtest::LogCapture log;
    // User id 16 names no slot (the valid ones are 0 to 15), so it is logged and the spec keeps
    // its relation.
    fSync.objectChanged(fSpec, 16);
    EXPECT_TRUE(logHas(log, "cModelSync : invalid userId"));
    EXPECT_EQ(slot0().getCount(), 1);
}

TEST_F(ModelSync, SpecThatWatchesItselfIsSafeToReplace)
{
    // The relation parameter is also a source: replacing its text removes entries of the list being
    // delivered.
    hook("c " + hex(fSpec) + " 1 ");
    // Replacing the text while its own change is being delivered must not break the delivery.
    respec("c " + hex(fSpec) + " 2 c 3 4 ");
    respec("");
    EXPECT_EQ(slot0().getCount(), 0);
    set(3, 1.0f);
    fSync.doSync();
    // The copy from 3 to 4 went with the last respec.
    EXPECT_EQ(get(4), 0.0f);
}

} // namespace
