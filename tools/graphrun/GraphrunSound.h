#pragma once
// graphrun's "--sound DIR" and "--app DIR": a temporary machine root whose "sound" and "app" domains are
// redirected to those folders through the application's "config.txt", and the process globals built
// there with the sampler's own manager and stack makers.
#include "engine/QuilloGlobals/iQuilloGlobals.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class cGraphrunSound
{
public:
    // Makes the root, writes the redirections (an empty folder name redirects nothing) and builds the
    // globals (which scan "app" and "sound" and start the sample manager; what is missing is the
    // caller's to say). std::runtime_error when a folder given is not one. The root is removed by
    // SIGINT and SIGTERM too.
    explicit cGraphrunSound(const std::string& iSoundFolder, const std::string& iAppFolder = "");
    // Releases the globals, removes the root and restores the environment it changed.
    ~cGraphrunSound();
    cGraphrunSound(const cGraphrunSound&) = delete;
    cGraphrunSound& operator=(const cGraphrunSound&) = delete;

    const std::shared_ptr<iQuilloGlobals>& getGlobals() const { return fGlobals; }
    // Whether the "sound" folder holds a kit, and where it was looked for.
    bool hasKit() const;
    std::string getKitFolder() const;

private:
    std::string fRoot;
    int fRootSlot = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> fSavedEnvironment;
    std::shared_ptr<iQuilloGlobals> fGlobals;
};
