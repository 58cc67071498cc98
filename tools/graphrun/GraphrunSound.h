#pragma once
// graphrun's "--sound DIR": a temporary machine root whose "sound" domain is redirected to DIR through
// the application's "config.txt", and the process globals built there with the sampler's manager and
// stacks. Sample files are read from the folders the scan reports (no packed catalogs).
#include "engine/QuilloGlobals/iQuilloGlobals.h"

#include <memory>
#include <string>

class cGraphrunSound
{
public:
    // Makes the root, writes the redirection and builds the globals (which scan "sound" and start the
    // sample manager). std::runtime_error when DIR is not a folder.
    explicit cGraphrunSound(const std::string& iSoundFolder);
    // Releases the globals and removes the root.
    ~cGraphrunSound();
    cGraphrunSound(const cGraphrunSound&) = delete;
    cGraphrunSound& operator=(const cGraphrunSound&) = delete;

    const std::shared_ptr<iQuilloGlobals>& getGlobals() const { return fGlobals; }

private:
    std::string fRoot;
    std::shared_ptr<iQuilloGlobals> fGlobals;
};
