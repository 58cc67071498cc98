#pragma once
// The reader the image loaders take their bytes from.
#include <cstdint>

class sdFile
{
public:
    virtual int32_t read(void* oBuffer, int32_t iLength) = 0;
    virtual int32_t skip(int32_t iCount) = 0;
    virtual int32_t seek(int32_t iPosition) = 0;
    virtual int32_t getSize() = 0;
    virtual const uint8_t* getData() = 0;
    virtual ~sdFile() = default;
};

// Reads a block of the caller's memory (not owned). A seek may go anywhere; after one past the end, read
// and skip return size - position (zero or negative) and move the position back to the end.
class sdFileReadMemory : public sdFile
{
public:
    sdFileReadMemory(int32_t iSize, const uint8_t* iData) : fSize(iSize < 0 ? 0 : iSize), fData(iData) {}

    int32_t read(void* oBuffer, int32_t iLength) override;
    int32_t skip(int32_t iCount) override;
    int32_t seek(int32_t iPosition) override;
    int32_t getSize() override { return fSize; }
    const uint8_t* getData() override { return fData; }

private:
    // The count a read or skip of iLength moves, and the move itself.
    int32_t advance(int32_t iLength);

    int32_t fSize;
    const uint8_t* fData;
    int32_t fPosition = 0;
};
