#pragma once
// The seam through which the sampler library, a higher layer, gives the globals its sample manager and
// stacks: it installs its makers before the first globals object is built. Tests and tools install
// stand-ins. Without makers, kit pieces found by the sound scan fail the construction.
#include "platform/audio/KVShared/iAESampleManager.h"
#include "platform/audio/KVShared/iMultiSample.h"

#include <memory>
#include <string>

class iScanForResources;

// Makes the manager and registers it on the scanner as an action for every record; the scanner's next
// scan hands it every sound file. The manager does not keep the scanner.
using tCreateSampleManager =
    std::shared_ptr<iAESampleManager> (*)(const std::shared_ptr<iScanForResources>& iScanner);
// Reads a stack from a stack file's text; malformed texts raise xZRFormatException.
using tCreateStack = std::shared_ptr<iMultiSample> (*)(const std::string& iName, const std::string& iText,
                                                       int iKind, float iMaxPitchRatio, int iKeyOffset,
                                                       iAESampleManager* iManager);

struct cSamplerMakers
{
    tCreateSampleManager fCreateSampleManager = nullptr;
    tCreateStack fCreateStack = nullptr;
};

// Installs the makers (null ones withdraw them); objects already built keep what they made. // [any]
void setSamplerMakers(const cSamplerMakers& iMakers);
cSamplerMakers getSamplerMakers(); // [any]
