#pragma once
// One relation slot of a script environment: the relations parsed from its parameter's text, each
// applied in native code when one of its sources changes.
#include "platform/common/Model/cObserverAllowMultipleListeners.h"
#include "platform/common/Model/iStore.h"

#include <cstdint>
#include <memory>

constexpr int kMaxRelationsPerSpec = 128;

// Relation types: the operand character of the relation text.
enum eModelSyncType
{
    eModelSyncType_Copy = 'c',
    eModelSyncType_Add = 'a',
    eModelSyncType_FromTo = 'f',
    eModelSyncType_Knob2Gain = 'k',
    eModelSyncType_Gain2Knob = 'l',
    eModelSyncType_Slider2Gain = 's',
    eModelSyncType_Gain2Slider = 't',
};

struct cModelSyncRelation
{
    int32_t fModelIdFrom = -1;
    int32_t fModelIdFrom2 = -1;
    int32_t fModelIdTo = -1;
    float fFromMin = 0.0f;
    float fFromMax = 0.0f;
    float fToMin = 0.0f;
    float fToMax = 0.0f;
    float fCurve = 0.0f;
    int32_t fType = eModelSyncType_Copy;
    // False for an item with an unknown operand: it listens to nothing, so nothing is removed later.
    bool fRegistered = false;
};

class cRelationSpecHandler : public Model::iObserver
{
public:
    void setStore(const std::shared_ptr<Model::iStore>& iStore) { fStore = iStore; }
    int getSpecId() const { return fSpecId; }
    void setSpecId(int iSpecId) { fSpecId = iSpecId; }
    int getCount() const { return fCount; }
    const cModelSyncRelation& getRelation(int iIndex) const { return fRelations[iIndex]; }

    // Replaces the relations by those of the C text. A missing space or an invalid id throws
    // xRelationSpecError; the relations parsed before it stay active. Items beyond
    // kMaxRelationsPerSpec are refused (logged).
    void relationSpecUpdated(const char* iSpec, Model::cObserverAllowMultipleListeners& ioListeners);

    // A source of relation iUserId changed: applies that relation with the sources' values now.
    void objectChanged(int iId, int iUserId) override;

private:
    void unregisterAll(Model::cObserverAllowMultipleListeners& ioListeners);
    // Parses one item's fields after its operand; returns the position after its closing space.
    const char* parseFields(const char* iSpec, const char* iPosition, cModelSyncRelation& ioRelation);

    int fSpecId = -1;
    std::shared_ptr<Model::iStore> fStore;
    cModelSyncRelation fRelations[kMaxRelationsPerSpec];
    int fCount = 0;
};
