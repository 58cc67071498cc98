/*
 * Draws a synthetic spectrum. build fills a fixed noise table once. compute turns the shape
 * parameters into an envelope read from that table and a comb of decaying partials. draw sanitises
 * its inputs, runs compute over one bin per pixel column, and plots the output twice, filled and
 * then outlined, inside a temporarily narrowed clip. build sizes the three vectors, and later
 * calls reuse them.
 */
#include "engine/Gui/cSpectrumCurve.h"

#include "engine/Gui/DrawingValues.h"
#include "platform/common/Random.h"
#include "raster/sdCanvas.h"

#include <algorithm>
#include <cmath>

using namespace GuiDrawing;

namespace
{
constexpr int kNoiseSeed = 666;
constexpr int kNoiseLead = 15;
constexpr int kMaxCount = cSpectrumCurve::kBins - 1;
constexpr int kPartials = 100;
constexpr float kContribution = 0.7f;

// Every contribution enters the output compressed, so that sums stay below 1 / 0.7.
inline void addContribution(float& ioEntry, float iContribution)
{
    // For a lone contribution c, the final mapping in compute gives c back: 0.5 enters as 0.35 /
    // 0.65 = 0.538 and maps to 0.538 / 0.7 / 1.538 = 0.5.
    ioEntry += iContribution * kContribution / (1.0f - iContribution * kContribution);
}
} // namespace

void cSpectrumCurve::build()
{
    fNoise.assign(size_t(kBins) * kNoiseRows, 0.0f);
    fEnvelope.assign(kBins, 0.0f);
    fOutput.assign(kBins, 0.0f);
    // The fixed seed makes every build produce the same table.
    OmxRand::srand(kNoiseSeed);
    for (int k = kNoiseLead; k < kBins; ++k)
        fNoise[size_t(k)] = float(OmxRand::rand() % 20001) * 0.00005f - 0.5f;
    for (int row = 1; row < kNoiseRows; ++row)
    {
        // Each later row smooths the row before it with a wider window, from 5 bins in row 1 up to
        // 25 in row 5; the first half-window of bins is copied unchanged.
        const int window = row * 5;
        float* current = fNoise.data() + size_t(row) * kBins;
        const float* previous = current - kBins;
        for (int k = 0; k < window / 2; ++k)
            current[k] = previous[k];
        // The window may run past the previous row into this one, filled up to k by then.
        for (int k = window / 2; k < kBins; ++k)
        {
            float sum = 0.0f;
            for (int w = 0; w < window; ++w)
                sum += previous[k - window / 2 + w];
            const float average = 1.4f / float(window) * sum;
            // The scaled average is pulled back toward the previous value by (kBins - k) / 1000,
            // which is half at bin 0 and almost nothing at bin 499.
            current[k] = average + (previous[k] - average) * float(kBins - k) * 0.001f;
        }
    }
    fBuilt = true;
}

void cSpectrumCurve::compute(int iCount, float iBalance, float iSpread, float iDecay, float iOddOffset,
                             float iOnset, float iTexture, float iDamping, int32_t iVariant)
{
    // Envelope.
    std::fill(fEnvelope.begin(), fEnvelope.end(), 0.0f);
    const float onset = std::clamp(iOnset * iOnset, 0.0f, 1.0f);
    // The square of the onset sets up to 80 leading zero bins, never more than the count.
    const int silent = std::min(static_cast<int>(onset * 80.0f), iCount);
    const float texture = std::clamp(iTexture, 0.0f, 1.0f) * 4.9999f;
    // Texture picks a noise row from 0 to 4 and a blend toward the next row: 0.5 gives row 2 with
    // a blend of about 0.5.
    const int row = static_cast<int>(texture);
    const float blend = texture - float(row);
    // The low two bits of the variant move the read start back by 0, 32, 64 or 96 bins.
    const int start = row * kBins + 141 - (iVariant & 3) * 32;
    // Keeps start + i + kBins, which the blend reads, inside the table.
    const int reads = std::min(iCount - silent, kBins * (kNoiseRows - 1) - start);
    // Damping below 1e-7 counts as 1, which gives a falloff factor of 0.1.
    const float damping = 0.1f / (iDamping >= 1e-7f ? iDamping : 1.0f);
    for (int i = 0; i < reads; ++i)
    {
        float v = fNoise[size_t(start + i)];
        v = v + (fNoise[size_t(start + i + kBins)] - v) * blend;
        // The first 10 entries ramp up from 0.
        if (i < 10)
            v = v * (float(i) * 0.1f);
        // Each entry falls off as 1 / (1 + i * damping) and also linearly, reaching 0 at the
        // count.
        fEnvelope[size_t(silent + i)] =
            (v * 0.34f + 0.9f) / (float(i) * damping + 1.0f) * (float(iCount - i) / float(iCount));
    }

    // Partials.
    std::fill(fOutput.begin(), fOutput.end(), 0.0f);
    // Up to a balance of 0.5, the envelope level rises toward 1. Above 0.5 the level stays at 1,
    // so the comb peaks, which scale by 1 - level, vanish, and peaks lowers the envelope copies
    // instead. At a balance of 0.25, the level is 0.5 and peaks is 1.
    const float level = iBalance > 0.5f ? 1.0f : 2.0f * iBalance;
    const float peaks = iBalance >= 0.5f ? 2.0f - 2.0f * iBalance : 1.0f;
    const float spread = iSpread * iSpread;
    const float spacing = std::clamp(spread, 0.025f, 1.0f);
    // Below a spread of 0.025, the decay is blended toward its square: d * (d + 40s(1 - d)) equals
    // d squared at s = 0 and d at s = 0.025.
    const float decayBase =
        spread >= 0.025f ? iDecay : iDecay * (iDecay - 40.0f * spread * iDecay + 40.0f * spread);
    for (int j = 0; j < kPartials; ++j)
    {
        // Odd partials are shifted by the odd offset minus 0.5.
        const float o = float(j) + (j % 2 == 1 ? iOddOffset - 0.5f : 0.0f);
        // With a spacing of 0.25, partial j = 2 sits at 2 * 160 * 0.25 + 10 = 90.
        const float position = o * 1000.0f * 0.16f * spacing + 10.0f;
        // The loop ends at the first partial at or past the count, and also at a NaN position.
        if (!(position < float(iCount)))
            break;
        // Bins far before the output add nothing; the clamp keeps the index arithmetic in range.
        const int64_t index = static_cast<int64_t>(std::max(position, -4.0f * kBins));
        const float frac = position - float(index);
        float amp = 0.0f;
        if (j >= 1)
        {
            // The first harmonic gets peaks * 0.9, and each later one decays by decayBase per step
            // of o.
            amp = peaks * 0.9f * std::pow(decayBase, j == 1 ? 0.0f : o - 1.0f);
            const float peak = (1.0f - level) * amp;
            // Each peak lands on three bins around its position, with the side bins weighted by
            // the fractional part.
            const float parts[3] = {(1.0f - frac) * peak, peak, frac * peak};
            for (int64_t b = 0; b < 3; ++b)
            {
                const int64_t bin = index - 1 + b;
                if (bin >= 0 && bin < iCount)
                    addContribution(fOutput[size_t(bin)], parts[b]);
            }
        }
        if (j < 8)
        {
            // The first eight partials also lay down a copy of the envelope that starts at their
            // position. The copy has the full level for j = 0 and falls by eighths after that.
            const float copy = j == 0 ? level : amp * level * float(8 - j) * 0.125f;
            // The loop bounds keep both the output bin k and the envelope index k - index inside
            // the count.
            for (int64_t k = std::max<int64_t>(index, 0); k < iCount && k - index < iCount; ++k)
                addContribution(fOutput[size_t(k)], copy * fEnvelope[size_t(k - index)]);
        }
    }
    for (int k = 0; k < iCount; ++k)
    {
        const float s = fOutput[size_t(k)];
        // Undoes the compression of addContribution; results that are not finite read 0.
        const float mapped = s * (1.0f / 0.7f) / (s + 1.0f);
        fOutput[size_t(k)] = std::isfinite(mapped) ? mapped : 0.0f;
    }
}

void cSpectrumCurve::draw(sdCanvas& ioCanvas, float iX, float iY, float iWidth, float iHeight, float iBalance,
                          float iSpread, float iDecay, float iOddOffset, float iOnset, float iTexture,
                          float iDamping, int32_t iVariant, uint32_t iFillColour, int32_t iFillAlpha,
                          uint32_t iLineColour, int32_t iLineAlpha)
{
    if (!fBuilt)
        build();
    // Capping at kMaxCount keeps the count below kBins, the size of the envelope and output.
    const float width = std::min(finiteOr0(iWidth), float(kMaxCount));
    const float height = finiteOr0(iHeight);
    const int count = static_cast<int>(std::max(width, 0.0f));
    // The graph is inset 4 pixels on each side.
    const int graphWidth = Model::truncateToInt(width - 8.0f);
    const int graphHeight = Model::truncateToInt(height - 8.0f);
    // Narrower or lower than 9 pixels leaves no graph.
    if (count < 1 || graphWidth < 1 || graphHeight < 1)
        return;
    compute(count, finiteOr0(iBalance), finiteOr0(iSpread), finiteOr0(iDecay), finiteOr0(iOddOffset),
            finiteOr0(iOnset), finiteOr0(iTexture), finiteOr0(iDamping), iVariant);

    const float x = finiteOr0(iX);
    const float y = finiteOr0(iY);
    const int32_t left = toCoordinate(x + 4.0f);
    const int32_t graphHeightHeld = clampCoordinate(graphHeight);
    sdRect saved;
    // The caller's clip is saved here and restored after both passes.
    ioCanvas.getClip(saved);
    ioCanvas.intersectClip({left, toCoordinate(y + 4.0f), graphWidth, graphHeightHeld});
    const sdRect area{left, toCoordinate(y + 3.0f), graphWidth, graphHeightHeld + 2};
    const float divisor = -1.0f / float(graphHeightHeld);
    ioCanvas.drawGraph(true, area, 1.0f, divisor, 0.0f, float(graphHeightHeld), fOutput.data(), iFillColour,
                       0, iFillAlpha);
    ioCanvas.drawGraph(false, area, 1.0f, divisor, 0.0f, float(graphHeightHeld), fOutput.data(), iLineColour,
                       0, iLineAlpha);
    ioCanvas.setClip(saved);
}
