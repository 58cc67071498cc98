/*
 * Implements resource access for the globals. A resource is named by a key: "F" for flat or "_"
 * otherwise, then the domain, ':' and the name. During scans onResourceFound fills the flat index:
 * a folder for each flat key in fFlatFolders, plus an entry in fPackedEntries when the record lies
 * inside a ".qpak" file. getResourceSpec resolves a key to a packed entry first, and otherwise to
 * a file in the indexed folder. Reads go through openResource and reloadResourceFromDisk; writes
 * go through writableFolder, which refuses names inside packed files. User resources are cached
 * per key, and each one's object is created on its first acquire.
 */
#include "engine/QuilloGlobals/QuilloGlobalsScanners.h"
#include "engine/QuilloGlobals/QuilloGlobalsAccess.h"
#include "engine/QuilloGlobals/cQuilloGlobals.h"
#include "engine/QuilloResources/cResourceLock.h"
#include "engine/QuilloResources/iIOResourceInstance.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "platform/common/Model/iStore.h"
#include "platform/common/StringUtils.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstring>
#include <new>
#include <stdexcept>

namespace
{

// Every resource operation: a trace scope with its name and, while tracing, the RESOURCETRACE line.
class cResourceTrace
{
public:
    cResourceTrace(const char* iOperation, const char* iDomain, const char* iName, bool iFlat)
        : fScope(IsTraceEnabled() ? iOperation : nullptr)
    {
        QRV_TRACE("RESOURCETRACE: %s(%s, %s, %s)", iOperation, iDomain, iName, iFlat ? "flat" : "non-flat");
    }

private:
    cTraceScope fScope;
};

[[noreturn]] void throwNoSuchFile(const std::string& iDomain, const std::string& iName)
{
    QRV_THROW(std::runtime_error("no such file " + iDomain + "," + iName + " (note CASE SENSITIVE!)"));
}

// A JUCE stream over a resource stream, for the MD5 digest.
class cJuceResourceInputStream final : public juce::InputStream
{
public:
    explicit cJuceResourceInputStream(const std::shared_ptr<iZRResourceInputStream>& iStream)
        : fStream(iStream)
    {
    }

    juce::int64 getTotalLength() override { return fStream->getSize(); }
    bool isExhausted() override { return getTotalLength() == fPosition; }
    int read(void* oDestination, int iCount) override
    {
        // Reads are clamped to what remains: at size 100 and position 90 a request for 64 reads
        // 10, and at the end 0 is returned, which ends the MD5 pass.
        const int count = static_cast<int>(std::min<juce::int64>(iCount, getTotalLength() - fPosition));
        if (count <= 0)
            return 0;
        fStream->read(count, oDestination);
        fPosition += count;
        return count;
    }
    juce::int64 getPosition() override { return fPosition; }
    bool setPosition(juce::int64 iPosition) override
    {
        // The underlying seek takes an int, so positions from 2^31-1 upward throw instead of being
        // truncated.
        if (iPosition >= 2147483647)
            QRV_THROW(
                std::runtime_error("cJuceResourceInputStream::setPosition() seek error 64bit needed: "));
        fStream->seek(static_cast<int>(iPosition));
        // The position is tracked here; isExhausted and read compare it with the total length.
        fPosition = iPosition;
        return true;
    }

private:
    std::shared_ptr<iZRResourceInputStream> fStream;
    juce::int64 fPosition = 0;
};

} // namespace

// One cache entry of the user resources: the object is made on the first acquire.
class cQuilloGlobalsCachedUserResource final : public iSharedUserResource
{
public:
    cQuilloGlobalsCachedUserResource(const std::string& iKey, tUserResourceCreator iCreator,
                                     const void* iContext, int iContextSize)
        : fKey(iKey), fCreator(iCreator)
    {
        // The context bytes are copied, so the caller's buffer need not outlive the entry; a null
        // context or a size of zero or less leaves fContext empty.
        if (iContext && iContextSize > 0)
            fContext.assign(static_cast<const uint8_t*>(iContext),
                            static_cast<const uint8_t*>(iContext) + iContextSize);
    }
    ~cQuilloGlobalsCachedUserResource() override
    {
        if (fAcquireCount != 0)
            QRV_TRACE("Unaccessed resource %s", fKey.c_str());
    }

    iUserResourceBase* acquire() override
    {
        ++fAcquireCount;
        ++fHoldCount;
        if (!fResource)
        {
            const std::shared_ptr<iQuilloGlobals> globals = getQuilloGlobals();
            // The key is split at its first colon after dropping the flat marker:
            // "Fapp:kits/a.txt" gives domain "app" and name "kits/a.txt", and later colons stay in
            // the name.
            const size_t colon = fKey.find(':');
            const std::string domain = fKey.substr(1, colon - 1);
            const std::string name = fKey.substr(colon + 1);
            // Always flat: a non-flat name is not in the index and resolves as the same path.
            if (const auto stream = globals->openResource(domain.c_str(), name.c_str(), true))
            {
                std::vector<uint8_t> bytes;
                ReadResourceBytes(*stream, bytes);
                // An empty file passes a null data pointer with size 0.
                fResource = fCreator(static_cast<int>(bytes.size()), bytes.empty() ? nullptr : bytes.data(),
                                     name.c_str(), fContext.data());
            }
            else
                fResource = fCreator(0, nullptr, fKey.c_str(), fContext.data());
        }
        // The object stays cached after release, which only lowers the hold count; it lives as
        // long as this entry.
        return fResource.get();
    }
    void release() override { --fHoldCount; }

private:
    std::shared_ptr<iUserResourceBase> fResource;
    std::string fKey;
    tUserResourceCreator fCreator;
    std::vector<uint8_t> fContext;
    int fAcquireCount = 0;
    int fHoldCount = 0;
};

std::string cQuilloGlobals::makeResourceKey(const char* iDomain, const char* iName, bool iFlat)
{
    // For example ("app", "x.txt", true) gives "Fapp:x.txt" and the non-flat form gives
    // "_app:x.txt".
    return std::string(iFlat ? "F" : "_") + iDomain + ":" + iName;
}

void cQuilloGlobals::onResourceFound(const std::string& iPath, const std::string& iName,
                                     const cResourceCatalogEntry& iEntry)
{
    // Package files themselves are not indexed as resources.
    if (iName.empty() || (iName.size() >= 5 && iName.compare(iName.size() - 5, 5, ".qpak") == 0))
        return;
    // The key matches makeResourceKey's flat keys only when fScanPrefix holds the scanned domain
    // and its colon.
    const std::string key = "F" + fScanPrefix + iName;
    // Any path containing ".qpak" counts as packed. A later record of the same key replaces the
    // folder, and a later packed record replaces the entry.
    if (iPath.find(".qpak") != std::string::npos)
        fPackedEntries.insert_or_assign(key, iEntry);
    fFlatFolders[key] = iPath;
}

std::shared_ptr<iZRResourceInputStream>
cQuilloGlobals::getResourceSpec(const char* iDomain, const char* iName, bool iFlat, bool iQuiet)
{
    const std::string key = makeResourceKey(iDomain, iName, iFlat);
    // getFlatResourceFolder locks fResourceMutex again while it is held here, which relies on that
    // mutex being re-entrant.
    OmxThreads::MutexLock lock(fResourceMutex);
    const auto packed = fPackedEntries.find(key);
    // A packed entry wins over any file on disk with the same name.
    if (packed != fPackedEntries.end())
        return packed->second.openFile();
    // A non-flat name, or a flat one the index lacks, gets no folder and is resolved as a path
    // relative to the domain.
    const std::string relative = getFlatResourceFolder(iFlat, key) + iName;
    if (fIOResourceInstance->fileExists(iDomain, relative.c_str()))
        return OpenResourceFileStream(fIOResourceInstance->getResourcePath(iDomain, relative.c_str()));
    if (!iQuiet)
        QRV_TRACE("getResourceSpec() Resource missing %s", key.c_str());
    // A null stream means missing: reloadResourceFromDisk and getResourceHash throw on it, and the
    // user-resource cache falls back to an empty creation.
    return {};
}

std::string cQuilloGlobals::getFlatResourceFolder(bool iFlat, const std::string& iKey)
{
    if (!iFlat)
        return {};
    OmxThreads::MutexLock lock(fResourceMutex);
    const auto found = fFlatFolders.find(iKey);
    return found == fFlatFolders.end() ? std::string() : found->second;
}

std::string cQuilloGlobals::writableFolder(const char* iOperation, const char* iDomain, const char* iName,
                                           bool iFlat)
{
    const std::string key = makeResourceKey(iDomain, iName, iFlat);
    if (iFlat)
    {
        // The lock covers only the packed check and is released before getFlatResourceFolder takes
        // it again.
        OmxThreads::MutexLock lock(fResourceMutex);
        // A copy written beside the packed file would never be read, and there is nothing to remove.
        if (fPackedEntries.count(key))
            QRV_THROW(std::runtime_error(std::string(iOperation) + "() exception: " + key +
                                         " lies inside a packed resource file and cannot be changed"));
    }
    // A flat name the index lacks gets no folder, so the write lands at the name relative to the
    // domain.
    return getFlatResourceFolder(iFlat, key);
}

void cQuilloGlobals::reloadResourceFromDisk(const std::string& iKey, std::vector<uint8_t>& oBytes)
{
    // The key must have makeResourceKey's form: "_user:Settings/a.txt" reads "Settings/a.txt" of
    // "user" as non-flat.
    const bool flat = !iKey.empty() && iKey[0] == 'F';
    const size_t colon = iKey.find(':');
    const std::string domain = iKey.substr(1, colon - 1);
    const std::string name = iKey.substr(colon + 1);
    const auto stream = openResource(domain.c_str(), name.c_str(), flat);
    if (!stream)
        throwNoSuchFile(domain, name);
    ReadResourceBytes(*stream, oBytes);
    // The trailing zero lets callers read the bytes as a C string; text callers depend on it.
    oBytes.push_back(0);
}

std::shared_ptr<iSharedUserResource>
cQuilloGlobals::getSharedUserResource(const char* iDomain, const char* iName, bool iFlat,
                                      tUserResourceCreator iCreator, const void* iContext, int iContextSize)
{
    cResourceTrace trace("getSharedUserResource", iDomain, iName, iFlat);
    const std::string key = makeResourceKey(iDomain, iName, iFlat);
    // operator[] inserts an empty pointer on the first call for a key. The first caller's creator
    // and context are kept, and later callers with the same key get that entry whatever they pass.
    auto& entry = fSharedUserResources[key];
    if (!entry)
        entry = std::make_shared<cQuilloGlobalsCachedUserResource>(key, iCreator, iContext, iContextSize);
    return entry;
}

void cQuilloGlobals::getRawResource(const char* iDomain, const char* iName, bool iFlat,
                                    std::vector<uint8_t>& oBytes)
{
    cResourceTrace trace("getRawResource", iDomain, iName, iFlat);
    oBytes.clear();
    // oBytes ends with the zero byte reloadResourceFromDisk appends.
    reloadResourceFromDisk(makeResourceKey(iDomain, iName, iFlat), oBytes);
}

void cQuilloGlobals::getTextResource(const char* iDomain, const char* iName, bool iFlat, std::string& oText)
{
    cResourceTrace trace("getTextResource", iDomain, iName, iFlat);
    std::vector<uint8_t> bytes;
    reloadResourceFromDisk(makeResourceKey(iDomain, iName, iFlat), bytes);
    // The text stops at the first zero byte, so a resource that contains one is cut short there.
    oText = reinterpret_cast<const char*>(bytes.data());
}

bool cQuilloGlobals::resourceExists(const char* iDomain, const char* iName, bool iFlat)
{
    cResourceTrace trace("resourceExists", iDomain, iName, iFlat);
    return getResourceSpec(iDomain, iName, iFlat, true) != nullptr;
}

std::shared_ptr<cResourceLock> cQuilloGlobals::lockResource(const char* iDomain, const char* iName,
                                                            bool iFlat)
{
    cResourceTrace trace("lockResource", iDomain, iName, iFlat);
    // Locks and lock checks pass the name straight to the I/O instance: the flat index and iFlat
    // are not consulted. The same holds for size and modified time below.
    return fIOResourceInstance->lock(iDomain, iName);
}

bool cQuilloGlobals::isResourceLocked(const char* iDomain, const char* iName, bool iFlat)
{
    cResourceTrace trace("isResourceLocked", iDomain, iName, iFlat);
    return fIOResourceInstance->isLocked(iDomain, iName);
}

void cQuilloGlobals::saveTextResource(const char* iDomain, const char* iName, bool iFlat,
                                      const std::string& iText)
{
    cResourceTrace trace("saveTextResource", iDomain, iName, iFlat);
    // writableFolder throws for a flat name inside a packed file before anything is written.
    const std::string target = writableFolder("saveTextResource", iDomain, iName, iFlat) + iName;
    fIOResourceInstance->saveFile(iDomain, target.c_str(), iText.data(), static_cast<int>(iText.size()));
}

void cQuilloGlobals::saveRawResource(const char* iDomain, const char* iName, bool iFlat, const void* iData,
                                     int iSize)
{
    cResourceTrace trace("saveRawResource", iDomain, iName, iFlat);
    const std::string target = writableFolder("saveRawResource", iDomain, iName, iFlat) + iName;
    fIOResourceInstance->saveFile(iDomain, target.c_str(), iData, iSize);
}

void cQuilloGlobals::removeResource(const char* iDomain, const char* iName, bool iFlat)
{
    cResourceTrace trace("removeResource", iDomain, iName, iFlat);
    const std::string target = writableFolder("removeResource", iDomain, iName, iFlat) + iName;
    // Removal is a move with no new name, made on the resolved path.
    fIOResourceInstance->moveRenameFile(iDomain, target.c_str(), nullptr, nullptr, false);
}

void cQuilloGlobals::setPermissionsRecursive(const char* iDomain, const char* iName, bool iFlat)
{
    cResourceTrace trace("setPermissionsRecursive", iDomain, iName, iFlat);
    const std::string target = writableFolder("setPermissionsRecursive", iDomain, iName, iFlat) + iName;
    fIOResourceInstance->setPermissionsRecursive(iDomain, target.c_str());
}

int64_t cQuilloGlobals::getResourceSize(const char* iDomain, const char* iName, bool iFlat)
{
    cResourceTrace trace("getResourceSize", iDomain, iName, iFlat);
    return fIOResourceInstance->getFileSize(iDomain, iName);
}

std::string cQuilloGlobals::getResourceModifiedTime(const char* iDomain, const char* iName, bool iFlat)
{
    cResourceTrace trace("getResourceModifiedTime", iDomain, iName, iFlat);
    return fIOResourceInstance->getModifiedTimeText(iDomain, iName);
}

std::string cQuilloGlobals::getResourceHash(const char* iDomain, const char* iName, bool iFlat)
{
    cResourceTrace trace("getResourceHash", iDomain, iName, iFlat);
    // The hash covers the resolved stream, packed or on disk; a missing resource throws.
    const auto stream = openResource(iDomain, iName, iFlat);
    if (!stream)
        throwNoSuchFile(iDomain, iName);
    cJuceResourceInputStream input(stream);
    // MD5 pulls the whole stream through read() until it returns 0.
    return juce::MD5(input).toHexString().toStdString();
}

bool cQuilloGlobals::execute(const char* iKind, const char* iDomain, const char* iSpec,
                             const char* iParameters, bool iElevate)
{
    QRV_TRACE_SCOPE("execute");
    // iElevate is not part of the trace line.
    QRV_TRACE("RESOURCETRACE: %s(%s, %s, %s, %s)", "execute", iKind, iDomain, iSpec, iParameters);
    return fIOResourceInstance->execute(iKind, iDomain, iSpec, iParameters, iElevate);
}

std::shared_ptr<iZRResourceInputStream> cQuilloGlobals::openResource(const char* iDomain, const char* iName,
                                                                     bool iFlat)
{
    cResourceTrace trace("openResource", iDomain, iName, iFlat);
    return getResourceSpec(iDomain, iName, iFlat, false);
}

void cQuilloGlobals::getFlatFileList(const char* iDomain, const char* iExtension, bool iFlat,
                                     std::vector<std::string>& oNames)
{
    cResourceTrace trace("getFlatFileList", iDomain, iExtension, iFlat);
    // A fresh scan on each call: the list reflects the domain's folders now, not the constructor's
    // index.
    cScanForResources scanner;
    cFileExtensionsScanner names(&oNames, iFlat);
    scanner.addAction(&names, iExtension);
    scanner.scan(fIOResourceInstance.get(), iDomain, false);
}

void cQuilloGlobals::writeModelDebugDump(std::shared_ptr<Model::iStore>& iStore, bool iForce,
                                         std::vector<int>* iIds)
{
    // Names are collected by id, then looked up again to get the id each line is written under.
    const int count = iStore->getNumObjects();
    std::vector<std::string> names;
    for (int id = 0; id < count; ++id)
        names.push_back(iStore->idToName(id));
    // An empty store writes nothing unless iForce is set, in which case an empty file is written.
    if (names.empty() && !iForce)
        return;
    std::string text;
    text.reserve(2097152);
    std::string value;
    for (const std::string& name : names)
    {
        const int objectId = iStore->lookupId(name.c_str());
        if (iIds)
            iIds->push_back(objectId);
        Model::getValueAsText(iStore, objectId, value, 127);
        // Newlines are stripped so that each object stays on one "name,value" line.
        ReplaceAllInPlace(value, "\n", "");
        text += name + "," + value + "\n";
    }
    try
    {
        // Any failure to save becomes an alert instead of propagating; only bad_alloc passes true
        // to GetGeneralErrorMessage.
        saveTextResource("user", "Settings/model_debug.txt", false, text);
    }
    catch (const std::bad_alloc& e)
    {
        ShowAlert(GetGeneralErrorMessage(true) + "modelDebug() exception: " + e.what());
    }
    catch (const std::exception& e)
    {
        ShowAlert(GetGeneralErrorMessage(false) + "modelDebug() exception: " + e.what());
    }
    catch (...)
    {
        ShowAlert(GetGeneralErrorMessage(false) + "modelDebug()unknown exception");
    }
}
