/*
 * Moves the arctangent shapers' per-channel states into and out of two-lane form, and sets each
 * kind's targets and filter coefficients from an amount. A lanes object built at the start of a
 * block takes the glides, the accumulator, the previous value and three filter states of both
 * channels. store writes them back, so the work of the block only persists through it. Setup
 * writes the drive, the level and, for kinds A and B, the leak targets that the 50 Hz smoother
 * glides toward.
 */
#include "effects/cAEAtanShapers.h"

#include "platform/common/DspFilters.h"

#include <cmath>

namespace
{
constexpr float kLn10 = 2.302585093f;

} // namespace

void abcAEAtanShaper::Clear()
{
    fChannels[0] = cChannel();
    fChannels[1] = cChannel();
}

abcAEAtanShaper::abcLanes::abcLanes(abcAEAtanShaper& iShaper)
    : fShaper(iShaper), fDrive(iShaper.fSmoother, iShaper.fDrive, iShaper.fChannels[0].fGlide.fDrive,
                               iShaper.fChannels[1].fGlide.fDrive),
      fLevel(iShaper.fSmoother, iShaper.fLevel, iShaper.fChannels[0].fGlide.fLevel,
             iShaper.fChannels[1].fGlide.fLevel),
      fLeak(iShaper.fSmoother, iShaper.fLeak, iShaper.fChannels[0].fGlide.fLeak,
            iShaper.fChannels[1].fGlide.fLeak)
{
    const cChannel& l = iShaper.fChannels[0];
    const cChannel& r = iShaper.fChannels[1];
    fAcc = AELanes::Pair(l.fAcc, r.fAcc);
    fPrevious = AELanes::Pair(l.fPrevious, r.fPrevious);
    for (int k = 0; k < 3; ++k)
        fFilters[k] = AELanes::cState::Of(l.fFilters[k], r.fFilters[k]);
}

void abcAEAtanShaper::abcLanes::store()
{
    cChannel& l = fShaper.fChannels[0];
    cChannel& r = fShaper.fChannels[1];
    fDrive.To(l.fGlide.fDrive, r.fGlide.fDrive);
    fLevel.To(l.fGlide.fLevel, r.fGlide.fLevel);
    fLeak.To(l.fGlide.fLeak, r.fGlide.fLeak);
    l.fAcc = AELanes::Left(fAcc);
    r.fAcc = AELanes::Right(fAcc);
    l.fPrevious = AELanes::Left(fPrevious);
    r.fPrevious = AELanes::Right(fPrevious);
    for (int k = 0; k < 3; ++k)
        fFilters[k].To(l.fFilters[k], r.fFilters[k]);
}

// Each kind's lanes also take its own filter coefficients, on top of the state shared through
// abcLanes.
cAEIntAtanShaper::cLanes::cLanes(cAEIntAtanShaper& iShaper)
    : abcLanes(iShaper), fLowPass(iShaper.fLowPass), fShelf(iShaper.fShelf)
{
}

cAEDiffAtanShaper::cLanes::cLanes(cAEDiffAtanShaper& iShaper)
    : abcLanes(iShaper), fDcBlocker(iShaper.fDcBlocker)
{
}

cAEOneSidedAtanShaper::cLanes::cLanes(cAEOneSidedAtanShaper& iShaper)
    : abcLanes(iShaper), fDcBlocker1(iShaper.fDcBlocker1), fDcBlocker2(iShaper.fDcBlocker2),
      fLowPass(iShaper.fLowPass)
{
}

void cAEIntAtanShaper::Setup(float iAmount, float iSampleRate)
{
    // h is half the amount. Amount 1 gives a drive of e^2 * 0.03, about 0.222, and a level of 1.7
    // / 0.222, about 7.67, and level times drive is always h + 1.2.
    const float h = 0.5f * iAmount;
    const double drive = std::exp(4.0 * h) * 3.0 * 0.01;
    fDrive = static_cast<float>(drive);
    fLevel = static_cast<float>((h + 1.2) / drive);
    // The leak multiplies the accumulator each sample, halving it in 1 / (50h + 1) seconds: one
    // second at amount 0.
    fLeak = PlugPower(0.5f, (50.0f * h + 1.0f) / iSampleRate);
    fLowPass.SetSmoothingLowPass(20000.0f - 12000.0f * iAmount, iSampleRate);
    fShelf.SetShelf(350.0f * iAmount + 5.0f, 9.0f * iAmount, iSampleRate);
    setSmoothers(iSampleRate);
}

void cAEDiffAtanShaper::Setup(float iAmount, float iSampleRate)
{
    const float s = iAmount;
    // Amount 0 gives e 0.3, a drive of 10 * 0.3 = 3, and a level of 1.2 * 0.125 / 0.3 = 0.5.
    const double e = std::exp(2.0 * 2.5 * s) * 30.0 * 0.01;
    fDrive = static_cast<float>(std::exp((0.5f * s + 1.0f) * kLn10) * e);
    fLevel = static_cast<float>(std::exp((4.0f * s * s - 14.0f * s) / 20.0f * kLn10) *
                                ((s + 1.2f + 4.0f * s * s) * 0.125 / e));
    // The accumulator halves in 1 / (1336.5 * amount + 1) seconds.
    fLeak = PlugPower(0.5f, (4050.0f * 0.33f * s + 1.0f) / iSampleRate);
    fDcBlocker.SetDcBlocker(20.0f, iSampleRate);
    setSmoothers(iSampleRate);
}

void cAEOneSidedAtanShaper::Setup(float iAmount, float iSampleRate)
{
    // Kind C sets no leak. Amount 0 gives a drive of 0.3 and a level of 1 / 0.3, about 3.33, so
    // drive times level is amount + 1.
    const double drive = 0.3 * std::exp(3.0 * iAmount);
    fDrive = static_cast<float>(drive);
    fLevel = static_cast<float>((iAmount + 1.0) / drive);
    fDcBlocker1.SetDcBlocker(25.0f, iSampleRate);
    fDcBlocker2.SetDcBlocker(50.0f * iAmount + 7.0f, iSampleRate);
    // The low-pass falls from 9000 Hz at amount 0 to 4000 Hz at amount 1.
    fLowPass.SetSmoothingLowPass(9000.0f - 5000.0f * iAmount, iSampleRate);
    setSmoothers(iSampleRate);
}
