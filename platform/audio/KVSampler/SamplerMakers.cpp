/*
 * Links the sampler to the resource system. Catalog entries found by the scanner become sample
 * entries, each with a holding file, an offset and an opener whose streams read by offset. The
 * manager registered on the scanner collects these entries and can look up companions in the same
 * catalog. Stacks are built through CreateStack, and InstallSamplerMakers hands both makers to
 * setSamplerMakers.
 */
#include "platform/audio/KVSampler/SamplerMakers.h"

#include "engine/QuilloResources/ResourceCatalogs.h"
#include "engine/QuilloResources/iScanForResources.h"
#include "engine/QuilloResources/iZRResourceCatalog.h"
#include "platform/audio/KVSampler/CreateStack.h"
#include "platform/audio/KVSampler/scAESampleManager.h"
#include "platform/common/StringUtils.h"

#include <algorithm>
#include <climits>

namespace
{
// A resource stream read by offset only. Streams that cannot read by offset (CRC and scrambling layers)
// raise from readAt, which fails the load job that asked.
class cResourceSampleStream : public iAESampleStream
{
public:
    explicit cResourceSampleStream(std::shared_ptr<iZRResourceInputStream> iStream)
        : fStream(std::move(iStream))
    {
    }
    int64_t getSize() override { return fStream->getSize64(); }
    // Returns 0 without reading when the position is before the start, at or past the end, or
    // beyond int range (the underlying readAt takes an int), or when the count is 0 or less.
    int readAt(int64_t iPosition, int iCount, void* oBuffer) override
    {
        const int64_t size = getSize();
        if (iPosition < 0 || iPosition >= size || iCount <= 0 || iPosition > INT_MAX)
            return 0;
        // The stream reads exactly what it is asked; a read past its end asks only for what is there.
        const int count = int(std::min<int64_t>(iCount, size - iPosition));
        // For example, size 1000, position 900 and count 256 read 100 bytes.
        return fStream->readAt(int(iPosition), count, oBuffer);
    }

private:
    std::shared_ptr<iZRResourceInputStream> fStream;
};

// Stops at the first 0 or after kResourceNameBufferSize entries; each value is narrowed to one
// UTF-16 code unit.
std::u16string FromNameBuffer(const int32_t* iName)
{
    std::u16string text;
    for (int i = 0; i < kResourceNameBufferSize && iName[i] != 0; ++i)
        text.push_back(char16_t(iName[i]));
    return text;
}
} // namespace

cAESampleEntry AESampleEntryFromCatalog(const cResourceCatalogEntry& iEntry)
{
    cAESampleEntry entry;
    if (!iEntry.isValid())
        return entry;
    entry.fName = UTF8FromWideString(iEntry.getName());
    // Zeroed, and offered one element short of its size so that the last entry stays 0.
    int32_t path[kResourceNameBufferSize * 2] = {};
    int high = 0, low = 0;
    iEntry.getCatalog()->getPhysicalLocation(iEntry.getIndex(), &high, &low, kResourceNameBufferSize * 2 - 1,
                                             path);
    entry.fHoldingPath = FromNameBuffer(path);
    // The two 32-bit halves joined, with low taken as unsigned: high 1 and low 16 give 4294967312.
    entry.fHoldingOffset = int64_t(uint64_t(uint32_t(high)) << 32 | uint32_t(low));
    // The entry is captured by copy, so the opener stays usable after this call; each call asks
    // the entry's openFile for a new stream.
    entry.fOpen = [iEntry]() -> std::shared_ptr<iAESampleStream>
    { return std::make_shared<cResourceSampleStream>(iEntry.openFile()); };
    return entry;
}

void scAESampleManager::onResourceFound(const std::string&, const std::string& iName,
                                        const cResourceCatalogEntry& iEntry)
{
    // Records with no name or an invalid entry are dropped.
    if (iName.empty() || !iEntry.isValid())
        return;
    const std::shared_ptr<iZRResourceCatalog> catalog = iEntry.getCatalog();
    OnSampleResourceFound(
        iName, AESampleEntryFromCatalog(iEntry),
        [&](const std::string& iCompanion)
        {
            std::u16string wide = WideStringFromUTF8(iCompanion);
            int32_t name[kResourceNameBufferSize] = {};
            for (size_t i = 0; i < wide.size() && i + 1 < size_t(kResourceNameBufferSize); ++i)
                name[i] = int32_t(wide[i]);
            const int index = catalog->findResource(name);
            return index >= 0 ? AESampleEntryFromCatalog(cResourceCatalogEntry(catalog, index))
                              : cAESampleEntry{};
        });
}

std::shared_ptr<iAESampleManager> CreateSampleManager(const std::shared_ptr<iScanForResources>& iScanner)
{
    auto manager = std::make_shared<scAESampleManager>();
    iScanner->addAction(manager.get(), nullptr);
    return manager;
}

std::shared_ptr<iMultiSample> CreateMultiSample(const std::string& iName, const std::string& iText, int iKind,
                                                float iMaxPitchRatio, int iKeyOffset,
                                                iAESampleManager* iManager)
{
    return CreateStack(iName, iText, iKind, iMaxPitchRatio, iKeyOffset, iManager);
}

void InstallSamplerMakers()
{
    setSamplerMakers({&CreateSampleManager, &CreateMultiSample});
}
