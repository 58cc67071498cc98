#pragma once
// The sampler's side of the globals' seam: the real sample manager and stacks, and the call that installs
// them for every globals object built afterwards.
#include "engine/QuilloGlobals/SamplerMakers.h"
#include "platform/audio/KVSampler/iAESampleStream.h"

#include <memory>

class cResourceCatalogEntry;

// Makes the manager and registers it on the scanner for every record (no extension filter); not started.
std::shared_ptr<iAESampleManager> CreateSampleManager(const std::shared_ptr<iScanForResources>& iScanner);

// CreateStack as the globals call it.
std::shared_ptr<iMultiSample> CreateMultiSample(const std::string& iName, const std::string& iText, int iKind,
                                                float iMaxPitchRatio, int iKeyOffset,
                                                iAESampleManager* iManager);

// Installs both makers through setSamplerMakers; every program that builds globals over a kit calls it
// first. // [any]
void InstallSamplerMakers();

// A catalog entry as the sampler reads it: name, holding file and offset, and an opener whose streams
// read by offset.
cAESampleEntry AESampleEntryFromCatalog(const cResourceCatalogEntry& iEntry);
