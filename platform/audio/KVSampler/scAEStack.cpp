/*
 * Implements the sample stack: it picks a layer and an alternate for a note, evaluates each
 * layer's amplitude envelope in dB, and fans use counts, load requests and load-status queries out
 * to every supplier through ForEachSupplier. DrawAlt advances one random state shared by the whole
 * stack. The picked index goes into the layer's fCurrentAlt and becomes fLastAlt only when
 * CommitAlt is called, so a pick that is not committed does not change what the next draw avoids.
 * EvalAmpEnv caches its segment in fEnvSegment, so calls with rising times walk forward instead of
 * searching from the start.
 */
#include "platform/audio/KVSampler/scAEStack.h"

#include "platform/common/LogUtils.h"

#include <cmath>
#include <numbers>

namespace
{
const cAEAlternate kNoAlternate{};

uint32_t RotateLeft1(uint32_t iValue)
{
    return (iValue << 1) | (iValue >> 31);
}

// 10^(x/20) in single precision, as e^(ln 10 * 0.05 * x).
float DbToGain(float iDb)
{
    return std::exp(float(std::numbers::ln10) * 0.05f * iDb);
}
} // namespace

// Atomics cannot be copied, so their current values are loaded explicitly, and the C array of
// envelope points is copied element by element.
cAEStackLayer::cAEStackLayer(const cAEStackLayer& iOther)
    : fVelocityBound(iOther.fVelocityBound), fVDR(iOther.fVDR), fAlts(iOther.fAlts),
      fEnvPointCount(iOther.fEnvPointCount), fEnvSegment(iOther.fEnvSegment.load()),
      fPeakLevel(iOther.fPeakLevel), fCurrentAlt(iOther.fCurrentAlt.load()), fLastAlt(iOther.fLastAlt)
{
    for (int i = 0; i < kAEMaxEnvPoints; ++i)
        fEnvPoints[i] = iOther.fEnvPoints[i];
}

const cAEAlternate& cAEStackLayer::GetCurrentAlt()
{
    return GetAlt(fCurrentAlt.load(std::memory_order_relaxed));
}

const cAEAlternate& cAEStackLayer::GetAlt(int iIndex)
{
    if (fAlts.empty())
        return kNoAlternate;
    // The index wraps through an unsigned byte, so -1 becomes 255; with three alternates, 255 % 3
    // picks alternate 0.
    return fAlts[static_cast<uint8_t>(iIndex) % fAlts.size()];
}

void cAEStackLayer::CommitAlt()
{
    fLastAlt = fCurrentAlt.load(std::memory_order_relaxed);
}

float AEEnvShape(float iU, float iCurve)
{
    // Curves outside 0..1 would take roots of negative numbers; the file's range is 0..1.
    const float c = std::fmin(std::fmax(iCurve, 0.0f), 1.0f);
    if (c >= 1.0f)
        return 1.0f;
    if (c >= 0.5f)
    {
        // From 0.5 up, k = 2(c - sqrt(2c - 1)); at c = 0.5, k is 1 and the result reduces to u,
        // the straight line.
        const float k = 2.0f * (c - std::sqrt(2.0f * c - 1.0f));
        return k * (1.0f / std::pow(k, iU) + iU - 1.0f);
    }
    // Below 0.5 the curve mirrors the upper branch; at c = 0, k is 0, so the level jumps to 1 for
    // any u above 0.
    const float k = 2.0f * (1.0f - std::sqrt(1.0f - 2.0f * c) - c);
    return 1.0f - std::pow(k, iU) + k * iU;
}

float cAEStackLayer::EvalAmpEnv(float iSeconds)
{
    const int count = fEnvPointCount;
    // A negative or NaN time fails the test and yields the floor.
    if (count <= 0 || !(iSeconds >= 0.0f))
        return kAEEnvFloorDb;
    int i = fEnvSegment.load(std::memory_order_relaxed);
    // The cached segment is reused only while the time has not moved before its start; otherwise
    // the search restarts at the first point.
    if (i >= count || (i > 0 && iSeconds < fEnvPoints[i].fTime))
        i = 0;
    while (i + 1 < count && iSeconds >= fEnvPoints[i + 1].fTime)
        ++i;
    fEnvSegment.store(i, std::memory_order_relaxed);

    float startTime, startValue, endTime, endValue, curve;
    // Before the first point, the envelope rises from value 0 at time 0 toward that point.
    if (i == 0 && iSeconds < fEnvPoints[0].fTime)
    {
        startTime = 0.0f;
        startValue = 0.0f;
        endTime = fEnvPoints[0].fTime;
        endValue = fEnvPoints[0].fValue;
        curve = fEnvPoints[0].fCurve * 0.001f;
    }
    else if (i + 1 == count)
    {
        // After the last point, the envelope falls to 0 along a straight line that lasts as long
        // again as the point's own time.
        startTime = fEnvPoints[i].fTime;
        startValue = fEnvPoints[i].fValue;
        endTime = 2.0f * startTime;
        endValue = 0.0f;
        curve = 0.5f;
    }
    else
    {
        startTime = fEnvPoints[i].fTime;
        startValue = fEnvPoints[i].fValue;
        endTime = fEnvPoints[i + 1].fTime;
        endValue = fEnvPoints[i + 1].fValue;
        curve = fEnvPoints[i + 1].fCurve * 0.001f;
    }
    // A segment of no length is already at its end (u would be 0/0).
    const float span = endTime - startTime;
    const float level =
        span > 0.0f ? startValue + AEEnvShape((iSeconds - startTime) / span, curve) * (endValue - startValue)
                    : endValue;
    // Values are tenths of a dB above the floor: a value of 900 gives 90 - 90.285, about -0.29 dB.
    return level * 0.1f + kAEEnvFloorDb;
}

int scAEStack::DrawAlt(const cAEStackLayer& iLayer)
{
    const int n = int(iLayer.fAlts.size());
    uint32_t s = fRandomState;
    s = s * 1453128179u - 115097135u;
    s = RotateLeft1(s);
    s = s * 842499503u - 905105367u;
    s = RotateLeft1(s);
    fRandomState = s;
    // r lies in 0..n-2, so stepping 1 + r from fLastAlt never lands on it again; with n = 3 and
    // fLastAlt = 1 the result is 2 or 0. This needs n >= 2, since n - 1 is the divisor.
    const uint32_t r = (s >> 7) % uint32_t(n - 1);
    return int((uint32_t(iLayer.fLastAlt) + 1 + r) % uint32_t(n));
}

bool scAEStack::GetAltByVelocity(int iVelocity, bool iSingleLayer, float* oGain, iSampleDataLayer** oLayer)
{
    QRV_TRACE_SCOPE("scAEStack::GetAltByVelocity");
    if (fLayers.empty())
        return false;
    const int velocity = std::min(std::max(iVelocity, 0), 127);
    cAEStackLayer* layer = &fLayers.back();
    int alt = 0;
    float x = 0.0f;
    // In single-layer mode the last layer and alternate 0 are used, and gain spans the whole
    // stack's range: velocity 127 gives 0 dB, velocity 0 gives -fDynamicRange.
    if (iSingleLayer)
        x = -(1.0f - float(velocity) / 127.0f) * fDynamicRange;
    else
    {
        size_t index = 0;
        // Takes the first layer whose bound reaches the velocity, or the last layer. With bounds
        // 40, 90 and 127, velocity 60 picks layer 1 with lower 41 and span 49.
        while (index + 1 < fLayers.size() && fLayers[index].fVelocityBound < velocity)
            ++index;
        layer = &fLayers[index];
        const int lower = index == 0 ? 0 : fLayers[index - 1].fVelocityBound + 1;
        const int span = layer->fVelocityBound - lower;
        // A layer of a single velocity plays at full gain (the formula would divide by zero).
        if (span > 0)
            x = -(1.0f - float(velocity - lower) / float(span)) * layer->fVDR;
        if (layer->fAlts.size() >= 2)
            alt = DrawAlt(*layer);
    }
    *oGain = DbToGain(x);
    if (layer->fAlts.empty())
        return false;
    *oLayer = layer;
    layer->fCurrentAlt.store(alt, std::memory_order_relaxed);
    return true;
}

bool scAEStack::PickByPosition(float iPosition, iSampleDataLayer** oLayer, float* oLayerTop,
                               float* oOffsetInLayer)
{
    if (fLayers.empty())
        return false;
    // x is the distance in dB below the top. Layers are walked from the last one down, subtracting
    // each layer's range, so position 1 (x = 0) lands on the last layer.
    const float x = (1.0f - iPosition) * fDynamicRange;
    float sum = 0.0f;
    size_t index = fLayers.size() - 1;
    while (index > 0 && !(x < sum + fLayers[index].fVDR))
    {
        sum += fLayers[index].fVDR;
        --index;
    }
    cAEStackLayer& layer = fLayers[index];
    // A layer without alternates has nothing to play, as in GetAltByVelocity.
    if (layer.fAlts.empty())
        return false;
    if (layer.fAlts.size() >= 2)
        layer.fCurrentAlt.store(DrawAlt(layer), std::memory_order_relaxed);
    *oLayer = &layer;
    if (oLayerTop)
        *oLayerTop = -sum;
    if (oOffsetInLayer)
        *oOffsetInLayer = sum - x;
    return true;
}

template <class tVisit> void scAEStack::ForEachSupplier(const char* iChannelMask, bool iSparse, tVisit iVisit)
{
    // A sparse visit samples every fourth layer and every second alternate.
    const size_t layerStep = iSparse ? 4 : 1;
    const size_t altStep = iSparse ? 2 : 1;
    for (size_t l = 0; l < fLayers.size(); l += layerStep)
        for (size_t a = 0; a < fLayers[l].fAlts.size(); a += altStep)
            for (int c = 0; c < kAENumVoiceChannels; ++c)
                if (iAESampleDataSupplier* supplier = fLayers[l].fAlts[a][size_t(c)];
                    supplier && (!iChannelMask || iChannelMask[c]))
                    iVisit(supplier);
}

void scAEStack::ChangeUseCountAll(int iDelta, const char* iChannelMask)
{
    ForEachSupplier(iChannelMask, false, [iDelta](iAESampleDataSupplier* s) { s->ChangeUseCount(iDelta); });
}

void scAEStack::RequestLoadAll(int iPriority, int iPosition, int iCount, const char* iChannelMask)
{
    ForEachSupplier(iChannelMask, false,
                    [&](iAESampleDataSupplier* s) { s->RequestLoad(iPriority, iPosition, iCount); });
}

void scAEStack::GetLoadStatus(int* oHeadsLoaded, int* oFullyLoaded, int* oTotal, const char* iChannelMask,
                              bool iSparse)
{
    *oHeadsLoaded = *oFullyLoaded = *oTotal = 0;
    ForEachSupplier(iChannelMask, iSparse,
                    [&](iAESampleDataSupplier* s)
                    {
                        // A use count is held across both IsLoaded checks and released on the
                        // exception path too, so counts stay balanced. A "head" means the first
                        // 32768 frames.
                        s->ChangeUseCount(1);
                        try
                        {
                            ++*oTotal;
                            if (s->IsLoaded(0, 32768))
                            {
                                ++*oHeadsLoaded;
                                if (s->IsLoaded(0, s->GetLength()))
                                    ++*oFullyLoaded;
                            }
                        }
                        catch (...)
                        {
                            s->ChangeUseCount(-1);
                            throw;
                        }
                        s->ChangeUseCount(-1);
                    });
}

float scAEStack::EvalFirstLayer()
{
    return fLayers.empty() ? kAEEnvFloorDb : fLayers.front().EvalAmpEnv(0.14f);
}

float scAEStack::EvalLastLayer()
{
    return fLayers.empty() ? kAEEnvFloorDb : fLayers.back().EvalAmpEnv(0.14f);
}
