#include "tools/plughost/cPlugHost.h"

#include "midi/GrooveLoading.h"
#include "platform/common/LogUtils.h"
#include "platform/common/Model/ModelUtils.h"
#include "tools/plughost/cAaxPlug.h"
#include "tools/plughost/cVstPlug.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace
{
constexpr double kIdleSeconds = 0.029;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The steady clock's time at its last tick: read without the timer hardware, several times cheaper. A
// failed read answers "late", so that the steady clock is read instead and idle still comes.
double coarseSeconds()
{
    timespec now{};
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0)
        return std::numeric_limits<double>::infinity();
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// How far the steady clock can be ahead of the coarse one: two of its ticks, one for a tick that comes
// late; below 0 when the coarse clock cannot be had.
double coarseLead()
{
    timespec resolution{};
    if (::clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) != 0)
        return -1.0;
    return 2.0 * (static_cast<double>(resolution.tv_sec) + static_cast<double>(resolution.tv_nsec) * 1e-9);
}
} // namespace

cPlugHost::cPlugHost() : fClock(steadySeconds) {}

void cPlugHost::setClock(tClock iClock)
{
    fClock = std::move(iClock);
    fSteadyClock = false;
}

cPlugHost::~cPlugHost()
{
    fPlug.reset();
}

void cPlugHost::beginEditParam(int iIndex)
{
    LogMessage("plughost: beginEditParam %d", iIndex);
}

void cPlugHost::setEditParam(int iIndex, float iValue)
{
    LogMessage("plughost: setEditParam %d %f", iIndex, iValue);
}

void cPlugHost::endEditParam(int iIndex)
{
    LogMessage("plughost: endEditParam %d", iIndex);
}

void cPlugHost::requestReboot(int iMode)
{
    LogMessage("plughost: reboot requested (mode %d); an offline render does not reboot", iMode);
}

namespace
{
// The seconds a boot takes.
template <class tBoot> double timed(tBoot&& iBoot)
{
    const auto start = std::chrono::steady_clock::now();
    iBoot();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

double cPlugHost::boot()
{
    return timed([this] { fPlug = std::make_unique<cQuilloInstance>(this); });
}

double cPlugHost::bootVst(const std::string& iPath)
{
    return timed([&] { fPlug = std::make_unique<cVstPlug>(iPath); });
}

double cPlugHost::bootAax(double iSampleRate)
{
    return timed([&] { fPlug = std::make_unique<cAaxPlug>(iSampleRate); });
}

void cPlugHost::loadGroove(const std::vector<uint8_t>& iBytes)
{
    auto* instance = dynamic_cast<cQuilloInstance*>(fPlug.get());
    if (!instance)
        throw std::runtime_error("--groove needs the instance in process");
    Model::iStore& store = *instance->getStore();
    LoadGrooveIntoPlayer(iBytes.data(), iBytes.size(), store, "Groove", 1);
    for (const char* name : {"Groove_Synced", "Groove_UseHostTempo", "Groove_Looped"})
        store.setFloat(Model::nameToIdThrowOnFail(instance->getStore(), name), 1.0f);
    // The default content's play switch: its audio script keeps the player stopped while it is off.
    const int on = store.lookupId("Groove_On");
    if (on >= 0)
        store.setFloat(on, 1.0f);
}

int cPlugHost::findInstanceParam(const std::string& iName)
{
    auto* instance = dynamic_cast<cQuilloInstance*>(fPlug.get());
    if (!instance)
        return -1;
    const int id = instance->getStore()->lookupId(iName.c_str());
    return id >= 0 && !instance->getStore()->isString(id) ? id : -1;
}

namespace
{
// The input's frames from iStart into every input channel's buffer; silence where the input has none.
void fillInput(const std::vector<std::vector<float>>& iInput, int64_t iStart, int iFrames,
               std::vector<std::vector<float>>& oIn)
{
    for (size_t c = 0; c < oIn.size(); ++c)
    {
        const std::vector<float>* source = iInput.size() == 1  ? &iInput[0]
                                           : c < iInput.size() ? &iInput[c]
                                                               : nullptr;
        for (int i = 0; i < iFrames; ++i)
        {
            const auto at = static_cast<size_t>(iStart + i);
            oIn[c][static_cast<size_t>(i)] = source && at < source->size() ? (*source)[at] : 0.0f;
        }
    }
}
} // namespace

void cPlugHost::render(const cHostMidiFile& iFile, const cPlugHostOptions& iOptions, const tBlockSink& iSink)
{
    const double rate = iOptions.fRate;
    const int block = std::max(iOptions.fBlock, 1);
    const int64_t frames = renderFrames(iFile, iOptions);
    const int numIn = std::max(fPlug->getInChannelCount(), 0);
    const int numOut = std::max(fPlug->getOutChannelCount(), 0);
    // Offline: a note waits for its samples instead of being dropped while they load.
    fPlug->setNonRealtime(true);
    fPlug->prepare(numIn, numOut, rate, block);

    std::vector<std::vector<float>> in(static_cast<size_t>(numIn),
                                       std::vector<float>(static_cast<size_t>(block)));
    std::vector<float*> inPointers;
    for (auto& channel : in)
        inPointers.push_back(channel.data());
    std::vector<std::vector<float>> out(static_cast<size_t>(numOut),
                                        std::vector<float>(static_cast<size_t>(block)));
    std::vector<float*> outPointers;
    for (auto& channel : out)
        outPointers.push_back(channel.data());

    // Each event at its frame on the file's tempo map; one past the render is held at its end, so a file's
    // far event never passes what a frame count holds (and is never sent).
    std::vector<int64_t> eventFrames;
    for (const cHostMidiEvent& event : iFile.fEvents)
        eventFrames.push_back(iFile.frameAt(event.fTick, rate, frames));

    size_t next = 0;
    // Idle follows the wall clock, as a host's timer does, not the audio's: a render many times faster than
    // real time runs the face and the chores no more often than a session would. On the steady clock, the
    // coarse one tells the buffers that end well before idle is due, and the steady one is read only near
    // it: while the coarse clock trails by less than the lead, idle comes after the same buffer as when the
    // steady clock is read after every buffer.
    const double lead = fSteadyClock ? coarseLead() : -1.0;
    const bool coarse = lead >= 0.0 && lead < kIdleSeconds;
    double nextIdle = fClock() + kIdleSeconds;
    cHostTempoCursor tempoCursor(iFile);
    std::vector<cMidiEvent> midi;
    for (int64_t start = 0; start < frames; start += block)
    {
        const int n = static_cast<int>(std::min<int64_t>(block, frames - start));
        midi.clear();
        while (next < eventFrames.size() && eventFrames[next] < start + n)
        {
            const cHostMidiEvent& event = iFile.fEvents[next];
            cMidiEvent e;
            e.fTime = static_cast<int32_t>(std::max<int64_t>(eventFrames[next] - start, 0));
            e.fStatus = event.fStatus;
            e.fData1 = event.fData1;
            e.fData2 = event.fData2;
            midi.push_back(e);
            ++next;
        }
        fillInput(iOptions.fInput, start, n, in);
        for (const cPlugHostOptions::cParamChange& change : iOptions.fParamChanges)
            if (change.fFrame >= start && change.fFrame < start + n)
            {
                if (change.fStoreId >= 0)
                    dynamic_cast<cQuilloInstance&>(*fPlug).getStore()->setFloat(change.fStoreId,
                                                                                change.fValue);
                else
                    fPlug->setParam(change.fIndex, change.fValue);
            }
        // The transport: the file's tempo at this frame and the position it has reached; stopped, the
        // start's.
        const double time = iOptions.fStopped ? 0.0 : static_cast<double>(start) / rate;
        double tempo = 120.0;
        const double quarters = tempoCursor.quartersAtSeconds(time, &tempo);
        const PlugWrap::cTransport transport{static_cast<float>(tempo), !iOptions.fStopped, quarters,
                                             start == 0};
        fPlug->process(n, numIn, inPointers.data(), numOut, outPointers.data(), static_cast<int>(midi.size()),
                       midi.data(), &transport);
        iSink(outPointers.data(), numOut, n);
        if (coarse && coarseSeconds() + lead < nextIdle)
            continue;
        const double now = fClock();
        if (now >= nextIdle)
        {
            fPlug->idle();
            nextIdle = now + kIdleSeconds;
        }
    }
}

double renderSeconds(const cHostMidiFile& iFile, const cPlugHostOptions& iOptions)
{
    return iOptions.fLength >= 0.0 ? iOptions.fLength
                                   : iFile.secondsAt(iFile.fEndTick) + cPlugHostOptions::kTailSeconds;
}

int64_t renderFrames(const cHostMidiFile& iFile, const cPlugHostOptions& iOptions)
{
    return static_cast<int64_t>(std::llround(renderSeconds(iFile, iOptions) * iOptions.fRate));
}

std::string peakText(float iPeak)
{
    if (iPeak == 0.0f)
        return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(iPeak));
    return text;
}
