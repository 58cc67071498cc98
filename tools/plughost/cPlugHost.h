#pragma once
// The offline host: boots one instance as its host and renders a MIDI file through it offline in host
// buffers with the file's tempo, ticking idle every 29 ms of wall time as a host's timer does.
#include "engine/Quillo/cQuilloInstance.h"
#include "platform/PlugWrap/iPlug.h"
#include "tools/plughost/cMidiFileReader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct cPlugHostOptions
{
    // What an offline render takes: rates of real interfaces, host buffers of real hosts, and an hour.
    static constexpr double kMinRate = 8000.0;
    static constexpr double kMaxRate = 384000.0;
    static constexpr int kMaxBlock = 8192;
    static constexpr double kMaxLength = 3600.0;
    // What follows the file's last event when no length is given.
    static constexpr double kTailSeconds = 2.0;

    double fRate = 48000.0;
    int fBlock = 512;
    double fLength = -1.0; // seconds; below 0: the file's end plus kTailSeconds
    // What the plug's inputs get, planar from the render's start (silence after it); a single channel
    // feeds every input, more feed the inputs they number. Empty: silence.
    std::vector<std::vector<float>> fInput;
    // The host's transport stays stopped at the start for the whole render, as a host that exports or
    // monitors without playing; otherwise it plays from the start.
    bool fStopped = false;
    // A host value set during the render, as automation does: before the host buffer that holds its frame.
    // In process, a parameter of the instance that no host sees may be set the same way (fStoreId).
    struct cParamChange
    {
        int64_t fFrame = 0;
        int fIndex = 0;
        float fValue = 0.0f;
        int fStoreId = -1;
    };
    std::vector<cParamChange> fParamChanges; // applied in this order within a buffer
};

// The seconds a render of the file lasts with the options.
double renderSeconds(const cHostMidiFile& iFile, const cPlugHostOptions& iOptions);
// Its frames.
int64_t renderFrames(const cHostMidiFile& iFile, const cPlugHostOptions& iOptions);

class cPlugHost : public PlugWrap::iHost
{
public:
    cPlugHost();
    ~cPlugHost() override;
    // Edits and reboot requests are logged.
    void beginEditParam(int iIndex) override;
    void setEditParam(int iIndex, float iValue) override;
    void endEditParam(int iIndex) override;
    std::string getWrapperType() override { return PlugWrap::wrapperTypeText(0); }
    std::string getStandaloneAppName() override { return ""; }
    void requestReboot(int iMode) override;

    // Boots the instance; returns the seconds it took.
    double boot();
    // Loads a VST 2.4 library instead and drives it through its entry point; returns the seconds it took.
    double bootVst(const std::string& iPath);
    // Hosts the library's AAX adapter in process instead, its instance made at the render's rate; returns
    // the seconds it took.
    double bootAax(double iSampleRate);
    // Hosts a plug made elsewhere instead.
    void host(std::unique_ptr<PlugWrap::iPlug> iPlug) { fPlug = std::move(iPlug); }
    PlugWrap::iPlug& plug() { return *fPlug; }
    // The wall clock in seconds that idle follows; a steady clock unless replaced.
    using tClock = std::function<double()>;
    void setClock(tClock iClock);
    // Loads a groove file into the default content's player "Groove", slot 1, and makes it follow the
    // host transport at the host's tempo, looped. std::runtime_error for a library booted through
    // bootVst or bootAax, bytes that are no MIDI file, or a graph without the player.
    void loadGroove(const std::vector<uint8_t>& iBytes);
    // In process, the id of the instance's own parameter named iName; -1 when there is none or the
    // plug-in is hosted through a library.
    int findInstanceParam(const std::string& iName);
    // Renders the file offline, handing each host buffer to iSink as it is rendered: every output
    // channel's pointer and the buffer's frames.
    using tBlockSink = std::function<void(float* const* iOut, int iNumOut, int iFrames)>;
    void render(const cHostMidiFile& iFile, const cPlugHostOptions& iOptions, const tBlockSink& iSink);

private:
    std::unique_ptr<PlugWrap::iPlug> fPlug;
    tClock fClock;
    bool fSteadyClock = true; // fClock is the steady clock
};

// The peak in dBFS, "-inf" when silent.
std::string peakText(float iPeak);
