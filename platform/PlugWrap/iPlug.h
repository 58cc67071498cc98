#pragma once
// The host-neutral boundary between the plug-in and whatever hosts it. The host side implements iHost,
// the plug-in side iPlug; neither knows the other's framework or format.
//
// Calling order: creation, then getInChannelCount, getOutChannelCount and getLatency once; prepare
// before processing (again whenever the host prepares anew); process per host buffer, carrying the
// host's transport when it changed; idle every 29 ms tick for the plug-in's whole life.
// Threads: the message thread creates, destroys, opens editors and ticks; the host's audio thread calls
// process; prepare, the parameter operations and the state come from threads the host chooses, prepare
// never during a process call. The interfaces carry no locks.
#include "platform/PlugWrap/iGUI.h"
#include "platform/common/cMidiEvent.h"

#include <map>
#include <string>

namespace PlugWrap
{
// Parameter name to value text, in byte-wise key order.
using tStateMap = std::map<std::string, std::string>;

// The host's transport at the first frame of a buffer.
struct cTransport
{
    float fBpm = 120.0f;
    bool fIsPlaying = false;
    double fPpqPosition = 0.0; // in quarter notes
    bool fResync = false;      // the position jumped: followers start over from it
};

class iPlug
{
public:
    virtual bool hasEditor() = 0;
    // The window handle of a new editor; the caller owns it.
    virtual iGUI* createGUI(iHostGUI* iHostGUI) = 0;
    virtual std::string getName() = 0;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    // Host-exposed parameters: indexes 0 .. getParamCount() - 1, values 0..1.
    virtual int getParamCount() = 0;
    virtual std::string getParamName(int iIndex) = 0;
    virtual float getParamDefault(int iIndex) = 0;
    virtual int getInChannelCount() = 0;
    virtual int getOutChannelCount() = 0;
    // Equal names of neighbouring channels mark a stereo pair.
    virtual std::string getInChannelName(int iIndex) = 0;
    virtual std::string getOutChannelName(int iIndex) = 0;
    // In frames.
    virtual int getLatency() = 0;
    virtual float getParam(int iIndex) = 0;
    virtual std::string getParamAsText(int iIndex) = 0;
    virtual void setParam(int iIndex, float iValue) = 0;
    virtual void prepare(int iNumIn, int iNumOut, double iSampleRate, int iBlockSize) = 0;
    // The host stopped processing: no process call runs, nor comes until the next prepare. // [any]
    virtual void suspend() {}
    // The host renders offline (true) or in real time (the default); from whichever thread the host
    // learns it on, the audio thread included. A plug-in that renders the same either way ignores it.
    virtual void setNonRealtime(bool) {} // [any]
    // iNumIn and iNumOut channel pointers of at least iNumFrames floats (an input and an output may be
    // the same memory); MIDI times within the buffer; iTransport when the host's transport changed since
    // the last buffer, else null. A failing call writes silence to every output. // [audio]
    virtual void process(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut, int iMidiCount,
                         cMidiEvent* iMidi, const cTransport* iTransport) = 0;
    // A buffer without a transport change. // [audio]
    void process(int iNumFrames, int iNumIn, float** iIn, int iNumOut, float** oOut, int iMidiCount,
                 cMidiEvent* iMidi)
    {
        process(iNumFrames, iNumIn, iIn, iNumOut, oOut, iMidiCount, iMidi, nullptr);
    }
    virtual void getState(tStateMap& oState) = 0;
    virtual void setState(const tStateMap& iState) = 0;
    virtual void idle() = 0;
    // False when the plug booted without the content it plays (its scripts were not found): it stays
    // loadable, so hosts can scan it, but it is an empty shell. // [any]
    virtual bool hasContent() { return true; }
    // False when it found no kit to play: it loads and stays silent. // [any]
    virtual bool hasKit() { return true; }
    // What kept it from booting, or its audio script from building the graph it plays; empty when both
    // ran: a render would be silence. // [any]
    virtual std::string bootError() { return {}; }
    virtual ~iPlug() = default;
};

// The host services given to the plug-in; outlives the plug-in it was given to.
class iHost
{
public:
    // A user gesture on an exposed parameter, reported from the thread that changed it.
    virtual void beginEditParam(int iIndex) = 0;
    virtual void setEditParam(int iIndex, float iValue) = 0;
    virtual void endEditParam(int iIndex) = 0;
    // The host format as text (wrapperTypeText).
    virtual std::string getWrapperType() = 0;
    // The application's name when running stand-alone, else empty.
    virtual std::string getStandaloneAppName() = 0;
    // A reboot at the next idle tick.
    virtual void requestReboot(int iMode) = 0;
    virtual ~iHost() = default;
};

// The host format text of the framework's wrapper type code (JUCE 7's numbering: VST 1, AudioUnit 3, AAX 5,
// Standalone 6); formats this plug-in is not built for have no text.
inline std::string wrapperTypeText(int iCode)
{
    switch (iCode)
    {
    case 0:
        return "Undefined";
    case 1:
        return "VST";
    case 3:
        return "AU";
    case 5:
        return "AAX";
    case 6:
        return "Standalone";
    default:
        return "Error no getWrapperType!";
    }
}
} // namespace PlugWrap
