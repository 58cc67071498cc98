#pragma once
// A ring of float parameters in the model store: NAME (write index), NAME.SizeMax (capacity),
// NAME.Size (entries written, at most the capacity) and the entries NAME_1 .. NAME_N.
#include "platform/common/Model/iStore.h"

#include <memory>
#include <string>
#include <vector>

class cModelHistory
{
public:
    // Finds or creates the parameters; existing ones keep their values.
    void init(const std::shared_ptr<Model::iStore>& iStore, const std::string& iName, int iCapacity,
              float iInitial);
    // Writes the entry after the write index. Nothing before init. // [any]
    void push(float iValue);
    bool isInitialised() const { return fStore != nullptr; }
    int getCapacity() const { return fCapacity; }
    // The index last written, held inside the ring; 0 before init.
    int getWriteIndex() const; // [any]
    // Entry i (0-based) of the ring; 0 outside it. // [any]
    float getEntry(int iIndex) const;
    // Releases the store; the parameters stay in it.
    void release();

private:
    std::shared_ptr<Model::iStore> fStore;
    int fCapacity = 0;
    int fIndexId = -1;
    int fSizeMaxId = -1;
    int fSizeId = -1;
    std::vector<int> fEntryIds;
};
