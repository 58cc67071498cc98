/*
 * A two-channel tape-saturation effect. Each parameter is clamped and stored in the single program
 * in storage order, then turned into targets: gains, filter cutoffs, compression factor and table
 * row. Each frame steps the smoothed gains toward those targets and passes each channel through
 * the drive, an optional low-band warmth path, an optional high-band compressor read from a
 * precomputed power table, and a cubic soft clip. A meter follower and a tail countdown run
 * alongside. The constructor builds the table once, suspend checks the rate and clears state,
 * resume re-applies the program and sets the tail, and settle snaps the smoothed gains to their
 * targets.
 */
#include "effects/TapeSatPlugIn.h"

#include "platform/common/StringUtils.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr int kTableRows = 17;
constexpr int kTableColumns = 4096;
constexpr double kEnvelopeBase = 0.29290000000000005;
constexpr double kClipKnee = 1.4907119751; // where the cubic's slope is 0
// The cubic's value at kClipKnee, so softClip stays continuous and flat beyond the knee.
constexpr double kClipPeak = 0.993808;

// Indexed by Param; "G.R." is the read-only meter and has no storage slot.
const char* const kParamNames[] = {"Drive",    "LowStatus", "LowFreq", "LowWarmth", "HighStatus",
                                   "HighFreq", "HighComp",  "Bias",    "G.R."};
// Parameter index by storage position, in the order the program applies them.
constexpr int32_t kStorageOrder[] = {0, 4, 5, 6, 7, 1, 2, 3};

// Position of a parameter in kStorageOrder, or -1 for G.R. (index 8) and any out-of-range index,
// which setParameter then ignores. For example, HighFreq (5) gives slot 2.
int storageSlot(int32_t iIndex)
{
    for (int slot = 0; slot < 8; ++slot)
        if (kStorageOrder[slot] == iIndex)
            return slot;
    return -1;
}

// Into a host buffer: the interface's parameter texts get 32 characters and the terminator.
void putText(char* oText, const std::string& iText)
{
    vst24::copyString(oText, iText.c_str(), vst24::kParamTextRoom);
}

bool isOneOf(const char* iText, const char* iCharacters)
{
    // The first test keeps an empty text false, because strchr would also match the set's
    // terminating null.
    return iText[0] != 0 && iText[1] == 0 && std::strchr(iCharacters, iText[0]) != nullptr;
}

float limited(float iValue, float iLow, float iHigh)
{
    return std::fmin(std::fmax(iValue, iLow), iHigh);
}

// Each column's smallest prime factor (the column itself for a prime; 0 and 1 have none).
using tFactors = std::array<uint16_t, kTableColumns>;
// The powers a row keeps: a column's cofactor j / p is at most half of it.
using tPowers = std::array<double, kTableColumns / 2>;

// Sieve of smallest prime factors. Primes are visited in increasing order and only unmarked
// columns are written, so 12 keeps 2, 15 keeps 3, and a prime such as 4093 keeps itself.
void findSmallestFactors(tFactors& oFactors)
{
    oFactors.fill(0);
    // A column still 0 when reached is prime, since any smaller prime factor would already have
    // marked it.
    for (int j = 2; j < kTableColumns; ++j)
        if (oFactors[static_cast<size_t>(j)] == 0)
            for (int k = j; k < kTableColumns; k += j)
                if (oFactors[static_cast<size_t>(k)] == 0)
                    oFactors[static_cast<size_t>(k)] = static_cast<uint16_t>(j);
}

// A row of the table, static_cast<float>(std::pow(j / 64.0, iExponent)) for every column j, with pow
// called for the prime columns only: j^e is p^e * (j / p)^e for j's smallest prime factor p, and
// (j / 64)^e is j^e * (1 / 64)^e. A column below 4096 has at most 11 prime factors, so a value holds at
// most 12 of pow's errors (each within an ulp) and 11 roundings of products: within 2^-47 of the power,
// where a float's step is 2^-24 of it. A value within 2^-40 of a float's rounding boundary could round
// the other way from pow's and is taken from pow itself; every other one rounds to the same float.
void fillTableRow(double iExponent, const tFactors& iFactors, tPowers& ioPowers, float* oRow)
{
    constexpr double kMargin = 0x1p-40;
    const double scale = std::pow(1.0 / 64.0, iExponent);
    ioPowers[0] = 0.0;
    ioPowers[1] = 1.0;
    // Column 0 has no factor and comes straight from pow. The exponent is a positive power of
    // 0.5946, so this is 0.
    oRow[0] = static_cast<float>(std::pow(0.0, iExponent));
    for (int j = 1; j < kTableColumns; ++j)
    {
        const int factor = iFactors[static_cast<size_t>(j)];
        // Column 1 has factor 0, so it takes neither branch and keeps 1.0.
        double power = 1.0;
        if (factor == j)
            power = std::pow(static_cast<double>(j), iExponent);
        else if (j > 1)
            power = ioPowers[static_cast<size_t>(factor)] * ioPowers[static_cast<size_t>(j / factor)];
        // Only columns below 2048 are kept, since a smallest factor or a cofactor never exceeds
        // half its column.
        if (j < static_cast<int>(ioPowers.size()))
            ioPowers[static_cast<size_t>(j)] = power;
        const double value = power * scale;
        const float rounded = static_cast<float>(value);
        // Nudging the value by a relative 2^-40 both ways lands on the same float only if the
        // value lies clear of a rounding boundary.
        const bool clear = static_cast<float>(value * (1.0 - kMargin)) == rounded &&
                           static_cast<float>(value * (1.0 + kMargin)) == rounded;
        oRow[j] = clear ? rounded : static_cast<float>(std::pow(j / 64.0, iExponent));
    }
}
} // namespace

// One program and eParam_Count (nine) parameters, two stereo pins.
TapeSatPlugIn::TapeSatPlugIn(vst24::tHostCallback iHost) : VstExtended(iHost, 1, eParam_Count)
{
    setNumInputs(2);
    setNumOutputs(2);
    setUniqueID(0x4f547361); // 'OTsa'
    canProcessReplacing();
    canMono();
    // 17 rows of 4096 floats, 69632 in all.
    fTable.resize(static_cast<size_t>(kTableRows * kTableColumns));
    // On the stack: heap blocks freed at once would only raise the heap's peak.
    tFactors factors;
    findSmallestFactors(factors);
    tPowers powers;
    for (int row = 0; row < kTableRows; ++row)
        fillTableRow(std::pow(0.5946, row / 15.0), factors, powers,
                     fTable.data() + static_cast<size_t>(row) * kTableColumns);
    std::strcpy(fProgram.fName, "Current");
    // Values in storage order: Drive 0, HighStatus on, HighFreq 0.5, HighComp 0, Bias 0.5,
    // LowStatus on, LowFreq 0.5, LowWarmth 0.
    const float defaults[8] = {0.0f, 1.0f, 0.5f, 0.0f, 0.5f, 1.0f, 0.5f, 0.0f};
    std::copy(defaults, defaults + 8, fProgram.fValues);
    // setProgram computes the targets and filters at the default working rate. suspend then checks
    // the host's rate, recomputes the filters and clears the state.
    setProgram(0);
    suspend();
}

void TapeSatPlugIn::cOnePole::lowpass(float iFreq, float iRate)
{
    // One-pole coefficients from k = tan(pi f / rate). At f = rate / 4, k = 1, so fA = 0.5 and fB
    // = 0, and runLow gives (x + x1) / 2. The DC gain is 1 at any cutoff.
    const double k = std::tan(M_PI * iFreq / iRate);
    fA = static_cast<float>(k / (1.0 + k));
    fB = static_cast<float>((k - 1.0) / (k + 1.0));
}

void TapeSatPlugIn::cOnePole::highpass(float iFreq, float iRate)
{
    // The high-pass mirror: at k = 1, runHigh gives (x - x1) / 2. The gain is 0 at DC and 1 at
    // Nyquist.
    const double k = std::tan(M_PI * iFreq / iRate);
    fA = static_cast<float>(1.0 / (1.0 + k));
    fB = static_cast<float>((1.0 - k) / (1.0 + k));
}

// fB enters with a minus sign here and a plus sign in runHigh, matching how each setter defines
// it.
float TapeSatPlugIn::cOnePole::runLow(float iX)
{
    const float y = fA * (iX + fX1) - fB * fY1;
    fX1 = iX;
    fY1 = y;
    return y;
}

float TapeSatPlugIn::cOnePole::runHigh(float iX)
{
    const float y = fA * (iX - fX1) + fB * fY1;
    fX1 = iX;
    fY1 = y;
    return y;
}

// Both channels get the same coefficients and keep their filter state. fLP3 sits at 1.9 times the
// split and smooths the saturated signal.
void TapeSatPlugIn::computeLowFilters()
{
    for (cChannel& channel : fChannels)
    {
        channel.fLP1.lowpass(fLowFreqHz, fWorkingRate);
        channel.fLP2.lowpass(fLowFreqHz, fWorkingRate);
        channel.fLP3.lowpass(1.9f * fLowFreqHz, fWorkingRate);
    }
}

void TapeSatPlugIn::computeHighFilters()
{
    for (cChannel& channel : fChannels)
    {
        channel.fHP1.highpass(fHighFreqHz, fWorkingRate);
        channel.fHP2.highpass(fHighFreqHz, fWorkingRate);
    }
}

void TapeSatPlugIn::setParameter(int32_t iIndex, float iValue)
{
    // A NaN becomes 0 and everything else is held to 0..1 before it is stored or mapped.
    const float x = std::isnan(iValue) ? 0.0f : limited(iValue, 0.0f, 1.0f);
    const int slot = storageSlot(iIndex);
    if (slot < 0)
        return;
    // Kept in the program too, so the next resume re-applies what was set rather than the old program.
    fProgram.fValues[slot] = x;
    switch (iIndex)
    {
    case eParam_Drive:
        fDrive = x;
        // 256^x / 2: 0.5 at x = 0, 8 at 0.5 and 128 at 1. The audible drive glides there through
        // stepGains.
        fDriveTarget = static_cast<float>(std::pow(256.0, x) * 0.5);
        break;
    case eParam_LowStatus:
        fLowStatus = x;
        break;
    case eParam_LowFreq:
    {
        fLowFreq = x;
        const double f = (x + 1.0) * 0.167;
        // x = 0 gives about 62.5 Hz and x = 1 about 100.2 Hz, the range textToParameter clamps to.
        fLowFreqHz = static_cast<float>(f * f * 450.0 + 50.0);
        computeLowFilters();
        break;
    }
    case eParam_LowWarmth:
    {
        fLowWarmth = x;
        // m runs from 0.065 at x = 0 to 24.05 at x = 1. The saturator's gain is 6m, and the mix
        // target falls as m and x rise.
        const double m = (static_cast<double>(x) * x * 36.9 + 0.1) * 0.65;
        fWarmthLevel = static_cast<float>(m);
        fLowSatTarget = static_cast<float>(6.0 * m);
        fLowMixTarget =
            static_cast<float>(10.0 / (std::pow(m, 0.65) * std::pow(10.0, 0.65)) * std::pow(10.0, -0.3 * x));
        break;
    }
    case eParam_HighStatus:
        fHighStatus = x;
        break;
    case eParam_HighFreq:
        fHighFreq = x;
        // 2500 Hz at x = 0, 3125 Hz at 0.5 and 5000 Hz at 1.
        fHighFreqHz = (x * x + 1.0f) * 2500.0f;
        computeHighFilters();
        break;
    case eParam_HighComp:
        fHighComp = x;
        fCompFactor = static_cast<float>(std::pow(0.595, x));
        // Truncated, so row 15 is reached only at x = 1, and x = 0.5 gives row 7.
        fTableRow = static_cast<int>(15.0f * x);
        break;
    case eParam_Bias:
        fBias = x;
        // 0.25 at x = 0, 1 at 0.5 and 4 at 1. The inverse is kept so processSample needs no
        // division for it.
        fBiasGain = static_cast<float>(std::pow(16.0, x) * 0.25);
        fBiasInverse = 1.0f / fBiasGain;
        break;
    default:
        break;
    }
}

float TapeSatPlugIn::getParameter(int32_t iIndex)
{
    switch (iIndex)
    {
    case eParam_Drive:
        return fDrive;
    case eParam_LowStatus:
        return fLowStatus;
    case eParam_LowFreq:
        return fLowFreq;
    case eParam_LowWarmth:
        return fLowWarmth;
    case eParam_HighStatus:
        return fHighStatus;
    case eParam_HighFreq:
        return fHighFreq;
    case eParam_HighComp:
        return fHighComp;
    case eParam_Bias:
        return fBias;
    case eParam_GR:
        // The meter follower as copied at the end of the last processed block.
        return fGR;
    default:
        return 0.0f;
    }
}

void TapeSatPlugIn::getParameterName(int32_t iIndex, char* oName)
{
    if (iIndex >= 0 && iIndex < eParam_Count)
        putText(oName, kParamNames[iIndex]);
}

void TapeSatPlugIn::getParameterDisplay(int32_t iIndex, char* oText)
{
    // An out-of-range index gets an empty text, while getParameterName leaves its buffer
    // untouched.
    if (iIndex >= 0 && iIndex < eParam_Count)
        parameterToText(iIndex, oText, getParameter(iIndex));
    else
        oText[0] = 0;
}

void TapeSatPlugIn::parameterToText(int32_t iIndex, char* oText, float iValue)
{
    const double x = iValue;
    switch (iIndex)
    {
    case eParam_Drive:
        // Maps 0..1 to about -22..152. textToParameter's 0.00575 is the inverse of 173.91304.
        putText(oText, StringPrintf("%.0f", (x - 0.125) * 173.91304));
        break;
    case eParam_LowStatus:
    case eParam_HighStatus:
        putText(oText, x >= 0.5 ? "In" : "Out");
        break;
    case eParam_LowFreq:
    {
        const double f = (x + 1.0) * 0.1666667;
        putText(oText, StringPrintf("%.2f", f * f * 450.0 + 50.0));
        break;
    }
    case eParam_LowWarmth:
        putText(oText, StringPrintf("%.0f", x * 100.0));
        break;
    case eParam_HighFreq:
        putText(oText, StringPrintf("%.0f", (x * x + 1.0) * 2500.0));
        break;
    case eParam_HighComp:
        putText(oText, StringPrintf("%.0f%%", x * 100.0));
        break;
    case eParam_Bias:
        // Bias reads -50..50 around the 0.5 middle.
        putText(oText, StringPrintf("%.1f", x * 100.0 - 50.0));
        break;
    default:
        oText[0] = 0;
        break;
    }
}

float TapeSatPlugIn::textToParameter(int32_t iIndex, const char* iText)
{
    if (iText == nullptr)
        return 0.0f;
    // The C locale keeps '.' as the decimal point whatever the user's locale. Unreadable text
    // reads as 0.
    const double v = strtod_l(iText, nullptr, GetCLocale());
    const auto percent = [](double iV) { return iV < 0.0 ? 0.0 : std::fmin(iV, 100.0) * 0.01; };
    double x = 0.0;
    switch (iIndex)
    {
    case eParam_Drive:
        // Not held to 0..1 here; setParameter clamps it when the value is applied.
        x = v * 0.00575 + 0.125;
        break;
    case eParam_LowStatus:
        x = std::strcmp(iText, "On") == 0 || std::strcmp(iText, "on") == 0 || isOneOf(iText, "YyIiEe1") ? 1.0
                                                                                                        : 0.0;
        break;
    case eParam_HighStatus:
        x = isOneOf(iText, "YyIiEe1") ? 1.0 : 0.0;
        break;
    case eParam_LowFreq:
        x = (std::sqrt((std::fmin(std::fmax(v, 62.5), 100.0) - 50.0) * 0.0022222223) - 0.1666667) *
            5.99999880000024;
        break;
    case eParam_LowWarmth:
    case eParam_HighComp:
        x = percent(v);
        break;
    case eParam_HighFreq:
        // 3750 Hz gives sqrt(0.5), about 0.707.
        x = std::sqrt((std::fmin(std::fmax(v, 2500.0), 5000.0) - 2500.0) * 0.0004);
        break;
    case eParam_Bias:
        // -50..50 maps to 0..1, and 0 maps to 0.5.
        x = v < -50.0 ? 0.0 : (std::fmin(v, 50.0) + 50.0) * 0.01;
        break;
    default:
        break;
    }
    return static_cast<float>(x);
}

void TapeSatPlugIn::suspend()
{
    fGR = fMeterFollower = 1.0f;
    float rate = fSampleRate;
    // Written negated so that a NaN rate, for which both comparisons are false, also falls back to
    // 44100.
    if (!(rate >= 20000.0f && rate <= 200000.0f))
        rate = 44100.0f;
    fWorkingRate = fSampleRate = rate;
    computeLowFilters();
    computeHighFilters();
    clearSignalState();
}

void TapeSatPlugIn::clearSignalState()
{
    for (cChannel& channel : fChannels)
    {
        channel.fLowEnvelope = channel.fHighEnvelope = 0.0f;
        // The filter memories restart at 0.000001 and the envelopes at 0.
        for (cOnePole* filter : {&channel.fLP1, &channel.fLP3, &channel.fLP2, &channel.fHP1, &channel.fHP2})
            filter->fX1 = filter->fY1 = 0.000001f;
    }
}

void TapeSatPlugIn::settle()
{
    clearSignalState();
    fGR = fMeterFollower = 1.0f;
    fTailCountdown = 0;
    // The tail ends and every smoothed gain jumps to its target, so the next sound starts without
    // a glide.
    fDriveGain = fDriveTarget;
    fLowMixGain = fLowMixTarget;
    fLowSatGain = fLowSatTarget;
}

void TapeSatPlugIn::resume()
{
    fWorkingRate = fSampleRate;
    // A quarter second of frames, 11025 at 44100 Hz. The range test turns NaN or an oversized
    // value into 0 before the conversion.
    const double tail = std::trunc(0.25 * fWorkingRate);
    setTailLength(tail >= 0.0 && tail < INT_MAX ? static_cast<int32_t>(tail) : 0);
    setProgram(0);
    fDriveGain = fDriveTarget;
}

void TapeSatPlugIn::setProgram(int32_t)
{
    // setParameter writes each value back into fProgram while the loop runs, so the loop reads
    // from a copy.
    const cProgram program = fProgram;
    for (int slot = 0; slot < 8; ++slot)
        setParameter(kStorageOrder[slot], program.fValues[slot]);
    fCurProgram = 0;
    // The low-band gains start at their targets; drive is snapped only by resume and settle.
    fLowMixGain = fLowMixTarget;
    fLowSatGain = fLowSatTarget;
}

void TapeSatPlugIn::setProgramName(char* iName)
{
    vst24::copyString(fProgram.fName, iName, sizeof(fProgram.fName));
}

void TapeSatPlugIn::getProgramName(char* oName)
{
    vst24::copyString(oName, fProgram.fName, sizeof(fProgram.fName));
}

bool TapeSatPlugIn::getProgramNameIndexed(int32_t, int32_t iIndex, char* oName)
{
    // Only program 0 exists.
    if (iIndex != 0)
        return false;
    getProgramName(oName);
    return true;
}

bool TapeSatPlugIn::getEffectName(char* oName)
{
    vst24::copyString(oName, "Ovex TapeSat", vst24::kMaxNameLength);
    return true;
}

bool TapeSatPlugIn::getVendorString(char* oText)
{
    vst24::copyString(oText, "ovex.example", vst24::kMaxVendorLength);
    return true;
}

bool TapeSatPlugIn::getProductString(char* oText)
{
    vst24::copyString(oText, "Ovex TapeSat - analog tape saturation emulator", vst24::kMaxProductLength);
    return true;
}

int32_t TapeSatPlugIn::canDo(char* iWhat)
{
    for (const char* yes : {"offline", "plugAsChannelInsert", "mixDryWet", "1in1out", "2in2out"})
        if (std::strcmp(iWhat, yes) == 0)
            return 1;
    return 0;
}

namespace
{
// Pins 0 and 1 only, both active stereo pins.
bool pinProperties(int32_t iIndex, vst24::VstPinProperties* oProperties, const char* iDirection)
{
    // Only pins 0 and 1; the label numbers them 1 and 2.
    if (iIndex < 0 || iIndex > 1)
        return false;
    std::snprintf(oProperties->label, sizeof(oProperties->label), "Ovex TapeSim %1d %s", iIndex + 1,
                  iDirection);
    oProperties->flags = vst24::ePin_IsActive | vst24::ePin_IsStereo;
    return true;
}
} // namespace

bool TapeSatPlugIn::getInputProperties(int32_t iIndex, vst24::VstPinProperties* oProperties)
{
    return pinProperties(iIndex, oProperties, "In");
}

bool TapeSatPlugIn::getOutputProperties(int32_t iIndex, vst24::VstPinProperties* oProperties)
{
    return pinProperties(iIndex, oProperties, "Out");
}

bool TapeSatPlugIn::getParameterProperties(int32_t iIndex, vst24::VstParameterProperties* oProperties)
{
    // Only the two status parameters report properties, as switches with unit steps, so they take
    // just 0 or 1.
    if (iIndex != eParam_LowStatus && iIndex != eParam_HighStatus)
        return false;
    oProperties->stepFloat = oProperties->smallStepFloat = oProperties->largeStepFloat = 1.0f;
    vst24::copyString(oProperties->label, kParamNames[iIndex], sizeof(oProperties->label));
    vst24::copyString(oProperties->shortLabel, kParamNames[iIndex], sizeof(oProperties->shortLabel));
    oProperties->flags = vst24::eParam_IsSwitch | vst24::eParam_UsesFloatStep;
    return true;
}

float TapeSatPlugIn::noise()
{
    fNoise1 = (((fNoise1 >> 6) ^ (fNoise1 >> 15)) & 0x1fffu) ^ (fNoise1 << 13);
    fNoise2 = (((fNoise2 >> 7) ^ (fNoise2 >> 9)) & 0xfffffu) ^ (fNoise2 << 20);
    fNoise3 = (((fNoise3 >> 8) ^ (fNoise3 >> 14)) & 0x1ffffu) ^ (fNoise3 << 17);
    // Three shift registers xored together and scaled by 1e-17, far below any audible level.
    return static_cast<float>(
        (static_cast<double>(fNoise1 ^ fNoise2 ^ fNoise3) * 2.3283064365e-10 * 2.0 - 1.0) * 1e-17);
}

// Each gain closes a fixed share of its gap per sample: 1/64 for the low gains and 1/32 for drive.
// For example, drive rises from 0.5 toward 8 and reaches about 0.734 after one sample.
float TapeSatPlugIn::stepGains()
{
    const float n = noise();
    fLowMixGain += (fLowMixTarget - fLowMixGain) / 64.0f + n;
    fLowSatGain += (fLowSatTarget - fLowSatGain) / 64.0f + n;
    fDriveGain += (fDriveTarget - fDriveGain) / 32.0f + n;
    return n;
}

void TapeSatPlugIn::followMeter(float iRatio, float iRelease)
{
    // A lower ratio is taken at once, while a higher one is approached by iRelease of the gap, so
    // the meter shows the deepest reduction and recovers slowly.
    fMeterFollower =
        iRatio >= fMeterFollower ? fMeterFollower + (iRatio - fMeterFollower) * iRelease : iRatio;
}

TapeSatPlugIn::cBlockConstants TapeSatPlugIn::blockConstants() const
{
    // Read once per block, so an on/off, cutoff or warmth change reaches the coefficients at the
    // next block. The meter release is 0.0001 at 44100 Hz.
    const double rate = fSampleRate;
    const double warmthLeft = 1.0 - fLowWarmth;
    return {static_cast<float>(1.0 - std::pow(kEnvelopeBase, fHighFreqHz / rate)),
            static_cast<float>(1.0 - std::pow(kEnvelopeBase, fHighFreqHz / (50.0 * rate))),
            static_cast<float>(warmthLeft * warmthLeft * 0.43 + 0.07),
            static_cast<float>(1.0 - std::pow(0.9999, 44100.0 / rate)),
            fLowStatus >= 0.5f,
            fHighStatus >= 0.5f};
}

// One channel from the drive to just before the soft clip.
float TapeSatPlugIn::processSample(cChannel& ioChannel, float iX, const cBlockConstants& iK, float iNoise)
{
    // Two low-passes split off the low band and remove it from x. Its peak-holding envelope passes
    // through e * gain / (|e| + 5), which never exceeds the gain. For example, e = 5 gives half
    // the gain. That output is smoothed by fLP3 and mixed back in.
    float x = iX * fDriveGain;
    if (iK.fLowOn)
    {
        const float l1 = ioChannel.fLP1.runLow(x) + iNoise;
        const float l2 = ioChannel.fLP2.runLow(l1);
        x -= l2;
        float& e = ioChannel.fLowEnvelope;
        e = l2 > e ? l2 : e + (l2 - e) * iK.fLowRelease;
        const float s = e * fLowSatGain / (std::fabs(e) + 5.0f);
        const float s3 = ioChannel.fLP3.runLow(s) + iNoise;
        x += fLowMixGain * s3;
    }
    if (iK.fHighOn)
    {
        // The compressor follows |level| with fAttack while rising and fRelease while falling.
        const float h1 = ioChannel.fHP1.runHigh(x) + iNoise;
        const float h2 = ioChannel.fHP2.runHigh(h1);
        const float level = h2 * fCompFactor;
        float& g = ioChannel.fHighEnvelope;
        const float magnitude = std::fabs(level);
        g += (magnitude - g) * (g < magnitude ? iK.fAttack : iK.fRelease);
        const float r = g * 0.5f * fBiasGain;
        // Held inside the row before conversion: a huge or NaN envelope must not index outside.
        const float p = std::fmin(std::fmax(4094.0f * r / (r + 1.0f), 0.0f), 4094.0f);
        const int i = static_cast<int>(p);
        const float* row = fTable.data() + fTableRow * kTableColumns;
        // Linear interpolation between neighbouring columns of the selected row.
        const float t = row[i] + (row[i + 1] - row[i]) * (p - static_cast<float>(i));
        // The raw high band is replaced by its compressed version.
        x = x - h2 + highBandTerm(t, level, fBiasInverse, g);
    }
    return x;
}

float TapeSatPlugIn::highBandTerm(float iTableValue, float iLevel, float iBiasInverse, float iEnvelope)
{
    return iEnvelope > 0.0f ? iTableValue * (iLevel * 0.03125f * iBiasInverse / iEnvelope) : 0.0f;
}

namespace
{
double softClip(double iX)
{
    if (iX >= kClipKnee)
        return kClipPeak;
    if (iX <= -kClipKnee)
        return -kClipPeak;
    // For example, x = 1 gives 0.85, and x = 0.5 gives about 0.481.
    return iX - 0.15 * iX * iX * iX;
}

float meterRatio(float iY, float iX)
{
    // The 0.0001 on both sides makes silence read as 1 rather than 0 / 0. For example, y = 0.85
    // and x = 1 give about 0.85.
    return (std::fabs(iY) + 0.0001f) / (std::fabs(iX) + 0.0001f);
}
} // namespace

void TapeSatPlugIn::processStereo(float* iLeft, float* iRight, float* oLeft, float* oRight, int32_t iFrames)
{
    const cBlockConstants k = blockConstants();
    for (int32_t s = 0; s < iFrames; ++s)
    {
        const float n = stepGains();
        const float inL = iLeft[s] + n;
        const float inR = iRight[s] + n;
        // Input above the threshold restarts the tail unless the host has marked the input silent.
        if (std::fabs(inL) + std::fabs(inR) > 0.000001f && !fInputSilent)
            fTailCountdown = fTailLength;
        if (fTailCountdown < 1)
        {
            // With the tail over, the frame writes zeros and leaves every filter and envelope as
            // it was.
            oLeft[s] = oRight[s] = 0.0f;
            continue;
        }
        const float xL = processSample(fChannels[0], inL, k, n);
        const float xR = processSample(fChannels[1], inR, k, n);
        const float yL = static_cast<float>(softClip(xL));
        const float yR = static_cast<float>(softClip(xR));
        // The channel with the deeper reduction drives the meter.
        const float q = std::min(meterRatio(yL, xL), meterRatio(yR, xR));
        followMeter(q, k.fMeterRelease);
        // Audible output keeps the tail alive; otherwise the countdown drops by one frame.
        if (std::fabs(yL) + std::fabs(yR) >= 0.000001f && !fInputSilent)
            fTailCountdown = fTailLength;
        else
            --fTailCountdown;
        oLeft[s] = yL;
        oRight[s] = yR;
    }
    // G.R. follows the meter once per block.
    fGR = fMeterFollower;
}

void TapeSatPlugIn::processMono(float* iIn, float* oLeft, float* oRight, int32_t iFrames)
{
    const cBlockConstants k = blockConstants();
    for (int32_t s = 0; s < iFrames; ++s)
    {
        const float n = stepGains();
        const float in = iIn[s] + n;
        if (std::fabs(in) > 0.000001f && !fInputSilent)
            fTailCountdown = fTailLength;
        if (fTailCountdown < 1)
        {
            oLeft[s] = oRight[s] = 0.0f;
            continue;
        }
        // Channel 0 alone carries the signal, and both outputs receive the same result.
        const float x = processSample(fChannels[0], in, k, n);
        const float y = static_cast<float>(softClip(x));
        const float q = meterRatio(y, x);
        followMeter(q, k.fMeterRelease);
        if (std::fabs(y) >= 0.000001f && !fInputSilent)
            fTailCountdown = fTailLength;
        else
            --fTailCountdown;
        oLeft[s] = y;
        oRight[s] = y;
    }
    fGR = fMeterFollower;
}

void TapeSatPlugIn::processReplacing(float** iInputs, float** oOutputs, int32_t iFrames)
{
    // Identical input pointers mean one signal, so it is processed once instead of twice through
    // separate channel states.
    if (iInputs[0] == iInputs[1])
        processMono(iInputs[0], oOutputs[0], oOutputs[1], iFrames);
    else
        processStereo(iInputs[0], iInputs[1], oOutputs[0], oOutputs[1], iFrames);
}
