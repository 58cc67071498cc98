/*
 * Parses a relation slot's text into up to kMaxRelationsPerSpec relations and registers each one's
 * sources with the shared fan-out under the relation's index as user id. When a source changes,
 * objectChanged reads the sources from the store, computes the value and writes it to the
 * destination. relationSpecUpdated first removes every registration of the previous text, so the
 * listener entries always match the counted relations. setStore must come before parsing, since
 * ids are checked against the store.
 */
#include "platform/common/Model/cRelationSpecHandler.h"

#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelSyncCurves.h"
#include "platform/common/Model/xRelationSpecError.h"

#include <cstdio>
#include <string>

namespace
{
enum eField
{
    eField_From,
    eField_From2,
    eField_To,
    eField_FromMin,
    eField_FromMax,
    eField_ToMin,
    eField_ToMax,
    eField_Curve,
};

// The fields of each operand and the number each required space reports when it is missing.
struct cItemLayout
{
    char fOperand;
    int fNumFields;
    eField fFields[7];
    // One more number than fields: the last one is reported for the closing space.
    int fSpaces[8];
};

constexpr cItemLayout kLayouts[] = {
    {'c', 2, {eField_From, eField_To}, {1, 2, 3}},
    {'k', 2, {eField_From, eField_To}, {1, 2, 3}},
    {'l', 2, {eField_From, eField_To}, {1, 2, 3}},
    {'s', 2, {eField_From, eField_To}, {1, 2, 3}},
    {'t', 2, {eField_From, eField_To}, {1, 2, 3}},
    {'a', 3, {eField_From, eField_From2, eField_To}, {4, 5, 6, 7}},
    {'f',
     7,
     {eField_From, eField_FromMin, eField_FromMax, eField_To, eField_ToMin, eField_ToMax, eField_Curve},
     {8, 9, 10, 11, 12, 13, 14, 14}},
};

const cItemLayout* layoutFor(int iOperand)
{
    for (const cItemLayout& layout : kLayouts)
    {
        if (layout.fOperand == iOperand)
            return &layout;
    }
    return nullptr;
}

// Hexadecimal digits up to a space or the end; every character counts, only the last eight digits stay.
uint32_t readDigits(const char*& ioPosition)
{
    uint32_t value = 0;
    for (; *ioPosition && *ioPosition != ' '; ++ioPosition)
    {
        int c = static_cast<unsigned char>(*ioPosition);
        uint32_t digit =
            (c >= '0' && c <= '9') ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>((c - 55) & 15);
        value = (value << 4) | digit;
    }
    return value;
}

// Fixed point with 16 fraction bits, two's complement.
float fixedToFloat(uint32_t iValue)
{
    // The factor is 2^-16: 00018000 gives 1.5, and FFFF0000 gives -1.0.
    return static_cast<float>(static_cast<int32_t>(iValue)) * 1.52587890625e-05f;
}

void expectSpace(const char* iSpec, const char* iPosition, int iNumber)
{
    if (*iPosition != ' ')
        QRV_THROW(xRelationSpecError("Expected space " + std::to_string(iNumber) +
                                     " in relationSpecUpdated, spec=" + std::string(iSpec)));
}

float fromTo(const cModelSyncRelation& iRelation, float iX)
{
    // When fFromMax equals fFromMin, t is infinite or NaN and the clamp below makes it 1 or 0.
    float t = (iX - iRelation.fFromMin) / (iRelation.fFromMax - iRelation.fFromMin);
    // Written as a negated test so that a NaN t also becomes 0.
    if (!(t >= 0.0f))
        t = 0.0f;
    else if (t > 1.0f)
        t = 1.0f;
    float c = iRelation.fCurve;
    // t of 0 and 1 map to fToMin and fToMax for any curve; fCurve 0.5 is linear, while fCurve 0.25
    // at t = 0.5 gives 0.125 / 0.5 = 0.25 of the range.
    float d = (c * 2.0f - 1.0f) * t + 1.0f - c;
    return (c * t / d) * (iRelation.fToMax - iRelation.fToMin) + iRelation.fToMin;
}
} // namespace

const char* cRelationSpecHandler::parseFields(const char* iSpec, const char* iPosition,
                                              cModelSyncRelation& ioRelation)
{
    // The caller has checked the operand, so a layout is always found.
    const cItemLayout& layout = *layoutFor(ioRelation.fType);
    for (int k = 0; k < layout.fNumFields; ++k)
    {
        expectSpace(iSpec, iPosition, layout.fSpaces[k]);
        ++iPosition;
        uint32_t value = readDigits(iPosition);
        switch (layout.fFields[k])
        {
        case eField_From:
            ioRelation.fModelIdFrom = static_cast<int32_t>(value);
            break;
        case eField_From2:
            ioRelation.fModelIdFrom2 = static_cast<int32_t>(value);
            break;
        case eField_To:
            ioRelation.fModelIdTo = static_cast<int32_t>(value);
            break;
        case eField_FromMin:
            ioRelation.fFromMin = fixedToFloat(value);
            break;
        case eField_FromMax:
            ioRelation.fFromMax = fixedToFloat(value);
            break;
        case eField_ToMin:
            ioRelation.fToMin = fixedToFloat(value);
            break;
        case eField_ToMax:
            ioRelation.fToMax = fixedToFloat(value);
            break;
        case eField_Curve:
            ioRelation.fCurve = fixedToFloat(value);
            break;
        }
    }
    expectSpace(iSpec, iPosition, layout.fSpaces[layout.fNumFields]);
    ++iPosition;

    // Ids come from script text: an absent name arrives as FFFFFFFF, and any other value is possible.
    int numObjects = fStore->getNumObjects();
    bool hasFrom2 = ioRelation.fType == eModelSyncType_Add;
    // A relation without a second source checks 0 in its place, which passes whenever the store
    // has any parameter.
    for (int32_t id :
         {ioRelation.fModelIdFrom, hasFrom2 ? ioRelation.fModelIdFrom2 : 0, ioRelation.fModelIdTo})
    {
        // The check comes after all fields are read and before any registration, so a rejected
        // item is neither counted nor listening.
        if (id < 0 || id >= numObjects)
        {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "%X", static_cast<unsigned>(id));
            QRV_THROW(xRelationSpecError(std::string("Invalid id ") + hex +
                                         " in relationSpecUpdated, spec=" + std::string(iSpec)));
        }
    }
    return iPosition;
}

void cRelationSpecHandler::unregisterAll(Model::cObserverAllowMultipleListeners& ioListeners)
{
    for (int r = 0; r < fCount; ++r)
    {
        cModelSyncRelation& relation = fRelations[r];
        if (!relation.fRegistered)
            continue;
        // The user id is the relation's index, the same one it was added with, so these removals
        // find its entries.
        ioListeners.removeListener(relation.fModelIdFrom, r, this);
        if (relation.fType == eModelSyncType_Add)
            ioListeners.removeListener(relation.fModelIdFrom2, r, this);
        relation.fRegistered = false;
    }
    // Clearing the count here keeps objectChanged from applying an old relation while the new text
    // is parsed.
    fCount = 0;
}

void cRelationSpecHandler::relationSpecUpdated(const char* iSpec,
                                               Model::cObserverAllowMultipleListeners& ioListeners)
{
    unregisterAll(ioListeners);
    const char* position = iSpec;
    while (*position)
    {
        if (fCount >= kMaxRelationsPerSpec)
        {
            // Refused: the rest of the text is ignored, the table is never overrun.
            QRV_THROW("relationSpecUpdated()  fCount >= kMaxRelationsPerSpec");
            return;
        }
        cModelSyncRelation relation;
        relation.fType = static_cast<unsigned char>(*position++);
        if (!layoutFor(relation.fType))
        {
            QRV_THROW(std::string("No such operand relationSpecUpdated, spec=") + position);
            // Counted but listening to nothing; parsing goes on with the next character.
            fRelations[fCount++] = relation;
            continue;
        }
        position = parseFields(iSpec, position, relation);
        // fCount is the index this relation will take once stored, and objectChanged receives it
        // back as its user id.
        ioListeners.addListener(relation.fModelIdFrom, fCount, this);
        if (relation.fType == eModelSyncType_Add)
        {
            try
            {
                ioListeners.addListener(relation.fModelIdFrom2, fCount, this);
            }
            catch (...)
            {
                // The first source's entry is undone before rethrowing, so a relation that is not
                // stored leaves no entry behind.
                ioListeners.removeListener(relation.fModelIdFrom, fCount, this);
                throw;
            }
        }
        relation.fRegistered = true;
        fRelations[fCount++] = relation;
    }
}

void cRelationSpecHandler::objectChanged(int, int iUserId)
{
    // Calls for unknown or unregistered indices are ignored, so a stale notification during
    // reparsing does nothing.
    if (iUserId < 0 || iUserId >= fCount || !fRelations[iUserId].fRegistered)
        return;
    const cModelSyncRelation& relation = fRelations[iUserId];
    // Sources are read at the moment of the call, so an add relation always uses both current
    // values.
    float from = fStore->getFloat(relation.fModelIdFrom);
    float value;
    switch (relation.fType)
    {
    case eModelSyncType_Copy:
        value = from;
        break;
    case eModelSyncType_Add:
        value = fStore->getFloat(relation.fModelIdFrom2) + from;
        break;
    case eModelSyncType_FromTo:
        value = fromTo(relation, from);
        break;
    case eModelSyncType_Knob2Gain:
        value = knob2Gain(from);
        break;
    case eModelSyncType_Gain2Knob:
        value = gain2Knob(from);
        break;
    case eModelSyncType_Slider2Gain:
        value = slider2Gain(from);
        break;
    case eModelSyncType_Gain2Slider:
        value = gain2Slider(from);
        break;
    default:
        return;
    }
    // Writing the destination can notify further relations that read it, which is how a chain of
    // relations passes a change on.
    fStore->setFloat(relation.fModelIdTo, value);
}
