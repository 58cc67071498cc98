/*
 * Builds a chain of iAEPlug instances from a table and runs them in order on one or two buffers.
 * Each row names a plug, or "-" for the previous one, and binds a parameter, the on switch or a
 * feedback to a constant or a model float object. Model values reach the plugs through ApplyValue
 * when Process, Settle or SettleBefore dispatch the store's notifications. A mono plug in a stereo
 * chain gets a right-channel twin that receives every parameter write. Per plug, a disable count
 * gathers switch bindings outside their window, and a run-on counter lets a plug keep processing
 * up to a second after being switched off.
 */
#include "effects/scAEPlugChain.h"

#include "platform/common/Model/ParamSets.h"
#include "platform/common/StringUtils.h"
#include "platform/common/ZRExceptions.h"
#include "platform/common/cZRTable.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

namespace
{
// The value limited to lo .. hi; not a number gives lo.
float limitTo(float iValue, float iLow, float iHigh)
{
    // NaN fails the first comparison and so gives lo.
    return iValue >= iLow ? (iValue > iHigh ? iHigh : iValue) : iLow;
}

float signedSqrt(float iValue)
{
    return iValue >= 0.0f ? std::sqrt(iValue) : -std::sqrt(-iValue);
}

float signedCubeRoot(float iValue)
{
    // Through exp and log, 0 gives exp(-inf) = 0, so both signs meet at 0.
    return iValue >= 0.0f ? std::exp(std::log(iValue) * 0.33333334f)
                          : -std::exp(std::log(-iValue) * 0.33333334f);
}

// Reads one row's cells, throwing the chain's messages.
class cRowReader
{
public:
    cRowReader(const cZRTable& iTable, int iRow, const std::string& iMessagePrefix)
        : fTable(iTable), fRow(iRow), fPrefix(iMessagePrefix)
    {
    }

    [[noreturn]] void fail(const std::string& iText, int iColumn) const
    {
        // The row and column text comes from cZRTable, while failRow numbers rows from 1 itself.
        throw xZRFormatException(fPrefix + iText + cZRTable::CalcRowColumnString(fRow, iColumn));
    }
    [[noreturn]] void failRow(const std::string& iText) const
    {
        throw xZRFormatException(fPrefix + iText + " (row " + ConvertIntToDecimalString(fRow + 1) + ")");
    }
    std::string required(int iColumn, const char* iText) const
    {
        return fTable.GetRequiredString(fRow, iColumn, fPrefix + iText);
    }
    bool hasText(int iColumn) const { return !fTable.GetString(fRow, iColumn, "").empty(); }
    // A number that must be finite: "nan" and "inf" read as numbers but are refused with the cell's text.
    double number(int iColumn, const char* iText) const
    {
        const double value = fTable.GetRequiredDouble(fRow, iColumn, fPrefix + iText);
        if (!std::isfinite(value))
            fail(iText, iColumn);
        return value;
    }

private:
    const cZRTable& fTable;
    int fRow;
    // A reference: the prefix string must outlive the reader, as loadRows's parameter does.
    const std::string& fPrefix;
};

struct cScaleChoice
{
    int fScale = eAEPlugScale_Linear;
    float fCurve = 0.0f;
};

cScaleChoice readScale(const cRowReader& iRow, const std::string& iText, float iMin, float iMax)
{
    cScaleChoice choice;
    // Empty, "-" and "lin" all mean linear; a curve is read only for "sym", from column 6.
    if (iText.empty() || iText == "-" || iText == "lin")
        return choice;
    if (iText == "log" || iText == "plog")
    {
        const std::string name = iText;
        // Both log scales take log(max / min), which needs min and max non-zero and of one sign.
        if (iMin == 0.0f || iMax == 0.0f)
            iRow.failRow("(" + name + " scale min or max cannot be 0)");
        if ((iMin < 0.0f) != (iMax < 0.0f))
            iRow.failRow("(" + name + " scale min and max must have same sign)");
        choice.fScale = iText == "log" ? eAEPlugScale_Log : eAEPlugScale_PLog;
    }
    else if (iText == "sqr")
        choice.fScale = eAEPlugScale_Sqr;
    else if (iText == "cube")
        choice.fScale = eAEPlugScale_Cube;
    else if (iText == "sym")
    {
        choice.fScale = eAEPlugScale_Sym;
        choice.fCurve = static_cast<float>(iRow.number(6, "(expected curve value)"));
    }
    else
        iRow.fail("(unknown scale)", 5);
    return choice;
}
} // namespace

float cAEPlugParamBinding::Scale(float iModelValue) const
{
    // u is the model value's position in fModelRange, with 0 and 1 at the ends.
    const float u = iModelValue / static_cast<float>(fModelRange);
    const float lo = std::min(fMin, fMax);
    const float hi = std::max(fMin, fMax);
    float v = 0.0f;
    switch (fScale)
    {
    case eAEPlugScale_Log:
        // min * (max / min)^u: with 20 and 20000, u 0.5 gives about 632.5.
        v = std::exp(std::log(fMax / fMin) * u) * fMin;
        break;
    case eAEPlugScale_PLog:
    {
        // As log, times a weight that is 0 at the end nearer 0: min 1, max 100 and u 0.5 give 10 *
        // 0.5 = 5, and u 0 gives 0. The result is held to 0 .. hi or lo .. 0 and skips the
        // plug-range limit below.
        const float w = std::fabs(fMin) < std::fabs(fMax) ? u : 1.0f - u;
        v = std::exp(std::log(fMax / fMin) * u) * (w * fMin);
        return fMax >= 0.0f ? limitTo(v, 0.0f, hi) : limitTo(v, lo, 0.0f);
    }
    case eAEPlugScale_Sqr:
    {
        // Linear in signed square roots, then squared with its sign: 0 .. 4 at u 0.5 gives t 1, so
        // 1.
        const float t = signedSqrt(fMin) + (signedSqrt(fMax) - signedSqrt(fMin)) * u;
        v = std::fabs(t) * t;
        break;
    }
    case eAEPlugScale_Cube:
    {
        // The same in cube roots: -8 .. 8 at u 0.25 gives t -1, so -1.
        const float t = signedCubeRoot(fMin) + (signedCubeRoot(fMax) - signedCubeRoot(fMin)) * u;
        v = t * t * t;
        break;
    }
    // Curve 0.5 is linear, while curve 0.8 at u 0.5 gives 0.4 / 0.5 = 0.8 of the way from min to
    // max.
    case eAEPlugScale_Sym:
        // The ends are min and max for every curve; the formula divides 0 by 0 there for curves 0 and 1.
        if (u == 0.0f)
            v = fMin;
        else if (u == 1.0f)
            v = fMax;
        else
            v = u * fCurve / (u * (2.0f * fCurve - 1.0f) + 1.0f - fCurve) * (fMax - fMin) + fMin;
        break;
    default:
        v = fMin + (fMax - fMin) * u;
        break;
    }
    // Held to where the plug range and the binding range overlap.
    return limitTo(v, std::max(fPlugMin, lo), std::min(fPlugMax, hi));
}

bool cAEPlugParamBinding::IsInWindow(float iValue) const
{
    // NaN is never in the window.
    if (!(iValue >= fMin))
        return false;
    // An integral max is inclusive and any other exclusive: the default switch window 0.5 .. 1
    // includes 1, a window 0.5 .. 0.7 excludes 0.7.
    return std::floor(fMax) == fMax ? iValue <= fMax : iValue < fMax;
}

std::shared_ptr<scAEPlugChain> scAEPlugChain::Load(const std::u16string& iName, const std::string& iText,
                                                   bool iStereo, const std::string& iPrefix,
                                                   const std::shared_ptr<Model::iStore>& iStore,
                                                   bool iRegisterInSets, bool iAddToStateSet)
{
    std::shared_ptr<scAEPlugChain> chain(new scAEPlugChain());
    chain->fStore = iStore;
    // The observer handle names the chain itself; Process, Settle and SettleBefore dispatch its
    // notifications.
    chain->fObserverHandle = iStore->createObserverHandle(chain.get(), false);
    // A row that does not read throws xZRFormatException carrying this prefix.
    chain->loadRows(iText, "Invalid plug-chain file: " + UTF8FromWideString(iName) + " ", iStereo, iPrefix,
                    iRegisterInSets, iAddToStateSet);
    return chain;
}

scAEPlugChain::~scAEPlugChain()
{
    // One removal per distinct id, matching the single addListener per id in loadRows; upper_bound
    // skips the id's other bindings.
    for (auto it = fParamBindings.begin(); it != fParamBindings.end();
         it = fParamBindings.upper_bound(it->first))
        fStore->removeListener(fObserverHandle, it->first);
}

void scAEPlugChain::loadRows(const std::string& iText, const std::string& iMessagePrefix, bool iStereo,
                             const std::string& iPrefix, bool iRegisterInSets, bool iAddToStateSet)
{
    cZRTable table;
    cZRTable::Parse(iText.c_str(), table);
    // The set name is the prefix without its last character: "FX1_" gives "FX1".
    const std::string setName = iPrefix.empty() ? iPrefix : iPrefix.substr(0, iPrefix.size() - 1);
    int current = -1;
    // Row 0 is skipped, as is any empty row.
    for (int r = 1; r < table.GetNumRows(); ++r)
    {
        if (table.GetNumColumns(r) == 0)
            continue;
        const cRowReader row(table, r, iMessagePrefix);
        // Columns: 0 plug, 1 param, 2 value, 3 min, 4 max, 5 scale, 6 curve.
        const std::string plugText = row.required(0, "(missing plug column)");
        const std::string paramText = row.required(1, "(missing param column)");
        const std::string valueText = row.required(2, "(missing value column)");
        const bool hasMin = row.hasText(3);
        const bool hasMax = row.hasText(4);
        // Absent min and max read as 0 and 1 here; parameter rows later replace them with the
        // plug's range or the switch window.
        float minValue = hasMin ? static_cast<float>(row.number(3, "(invalid min value)")) : 0.0f;
        float maxValue = hasMax ? static_cast<float>(row.number(4, "(invalid max value)")) : 1.0f;
        const cScaleChoice scale = readScale(row, table.GetString(r, 5, ""), minValue, maxValue);

        if (plugText != "-")
        {
            std::shared_ptr<iAEPlug> plug = CreateAEPlug(plugText, fStore);
            if (!plug)
                row.fail("(cannot find plug: " + plugText + ")", 0);
            // A mono plug in a stereo chain gets a second instance for the right channel;
            // otherwise twin and plug are one object.
            std::shared_ptr<iAEPlug> twin =
                iStereo && !plug->IsStereo() ? CreateAEPlug(plugText, fStore) : plug;
            // These four vectors grow together, so a plug's index selects its entry in each.
            fDisableCounts.push_back(0);
            fRunOnFrames.push_back(0);
            fPlugs.push_back(std::move(plug));
            fTwins.push_back(std::move(twin));
            current = static_cast<int>(fPlugs.size()) - 1;
        }
        else if (current < 0)
            row.fail("(missing first plug-name)", 0);
        iAEPlug& plug = *fPlugs[current];
        iAEPlug& twin = *fTwins[current];
        const bool separateTwin = &plug != &twin;

        // A model parameter name: "^" names a global one, any other gets the prefix; created when absent.
        const auto resolve = [&](std::string iName, bool& oGlobal)
        {
            oGlobal = !iName.empty() && iName[0] == '^';
            // "^Tempo" names "Tempo" as it is and "Cutoff" becomes the prefix plus "Cutoff"; only
            // an empty name, such as "^" alone, gives -1.
            const std::string name = oGlobal ? iName.substr(1) : iPrefix + iName;
            int id = name.empty() ? -1 : fStore->lookupId(name.c_str());
            if (id < 0 && !name.empty())
                id = fStore->createObject(name.c_str(), Model::eObjectKind_Float);
            return std::make_pair(name, id);
        };

        // "<n" binds feedback n to a model object; such rows take no scale, add no listener and
        // are not registered in the sets.
        if (paramText[0] == '<')
        {
            if (scale.fScale != eAEPlugScale_Linear)
                row.fail("(scale on feedback not supported)", 5);
            int32_t number = -1;
            if (!StringToInt(paramText.substr(1), number) || number < 0 || number >= plug.GetNumFeedbacks())
                row.fail("(invalid feedback number: " + paramText + ")", 1);
            bool global = false;
            const auto [name, id] = resolve(valueText, global);
            if (id < 0)
                row.fail("('^' feedback not a global feedback: " + name + ")", 1);
            // Min and max here map the plug's feedback to 0 .. 1 in GetFeedbackBinding.
            fFeedbackBindings.push_back({id, current, number, minValue, maxValue});
            continue;
        }

        // "[enabled]" binds the plug's switch, and its binding keeps parameter index -1, which
        // ApplyValue tells apart.
        const bool isSwitch = paramText == "[enabled]";
        int32_t index = -1;
        // A number selects the parameter by index, any other text selects it by name.
        if (!isSwitch && !StringToInt(paramText, index))
            index = plug.GetParamIndex(paramText);
        if (!isSwitch && (index < 0 || index >= plug.GetNumParams()))
            row.fail("(unknown param: " + paramText + ")", 1);
        // Pre-set because GetParamRange may write nothing.
        float plugMin = 0.0f;
        float plugMax = 1.0f;
        if (!isSwitch)
            plug.GetParamRange(index, plugMin, plugMax);
        if (!hasMin)
            minValue = isSwitch ? 0.5f : plugMin;
        if (!hasMax)
            maxValue = isSwitch ? 1.0f : plugMax;

        cAEPlugParamBinding binding;
        binding.fPlugIndex = current;
        binding.fParamIndex = index;
        binding.fPlugMin = plugMin;
        binding.fPlugMax = plugMax;
        binding.fMin = minValue;
        binding.fMax = maxValue;
        binding.fScale = scale.fScale;
        binding.fCurve = scale.fCurve;

        double constant = 0.0;
        // A numeric value column is a constant in the plug's own units, set once with no binding
        // or listener.
        if (StringToDouble(valueText, constant))
        {
            // Compared as the float the plug gets, as min and max are: "0.1" is then within min "0.1".
            const float value = static_cast<float>(constant);
            if (!std::isfinite(constant) || (!isSwitch && !(value >= std::min(minValue, maxValue) &&
                                                            value <= std::max(minValue, maxValue))))
                row.fail(StringPrintf("(constant value out of range: %g)", constant), 2);
            if (isSwitch)
            {
                // A constant switch outside its window keeps the plug disabled, since no binding
                // ever decrements this count.
                if (!binding.IsInWindow(value))
                    ++fDisableCounts[current];
                continue;
            }
            plug.SetParam(index, value);
            if (separateTwin)
                twin.SetParam(index, value);
            continue;
        }

        std::string nameText = valueText;
        // "(Cutoff)" and "Cutoff" name the same object.
        if (nameText.size() >= 2 && nameText.front() == '(' && nameText.back() == ')')
            nameText = nameText.substr(1, nameText.size() - 2);
        bool global = false;
        const auto [name, id] = resolve(nameText, global);
        if (id < 0)
            row.fail("('^' parameter not a global parameter: " + name + ")", 3);
        // One listener per id, however many bindings share it.
        if (fParamBindings.find(id) == fParamBindings.end())
            fStore->addListener(fObserverHandle, id, 0, nullptr);
        fParamBindings.insert({id, binding});
        // Brings the plug to the model's current value at once.
        ApplyValue(id, fStore->getFloat(id));
        // Only prefixed parameters are registered, under the set name.
        if (!global)
            registerParamInSets(fStore, iRegisterInSets, setName, name, 0.0f, iAddToStateSet);
    }
}

std::vector<int> scAEPlugChain::GetBoundParamIds() const
{
    std::vector<int> ids;
    // Each bound id once, in the map's key order.
    for (auto it = fParamBindings.begin(); it != fParamBindings.end();
         it = fParamBindings.upper_bound(it->first))
        ids.push_back(it->first);
    return ids;
}

template <class tFunction> void scAEPlugChain::forEachInstance(tFunction iFunction)
{
    for (size_t k = 0; k < fPlugs.size(); ++k)
    {
        iFunction(*fPlugs[k]);
        // A twin is visited right after its plug, and only when it is a separate instance.
        if (fTwins[k] != fPlugs[k])
            iFunction(*fTwins[k]);
    }
}

void scAEPlugChain::Prepare(float iSampleRate, int iBlockSize, bool iStereo)
{
    // A second's worth of frames, at least 1, is the most a switched-off plug runs on.
    fRunOnLimit = std::max(1, static_cast<int>(iSampleRate));
    std::fill(fRunOnFrames.begin(), fRunOnFrames.end(), 0);
    forEachInstance([&](iAEPlug& ioPlug) { ioPlug.Prepare(iSampleRate, iBlockSize, iStereo); });
}

void scAEPlugChain::Reset()
{
    forEachInstance([](iAEPlug& ioPlug) { ioPlug.Reset(); });
}

void scAEPlugChain::Settle()
{
    // The values that changed while the chain slept first, so the plugs settle where they lead.
    fStore->dispatchNotifications(fObserverHandle);
    forEachInstance([](iAEPlug& ioPlug) { ioPlug.Settle(); });
}

void scAEPlugChain::SettleBefore(int iCut)
{
    fStore->dispatchNotifications(fObserverHandle);
    // Only plugs before the cut settle, so -1 settles none.
    for (size_t k = 0; k < fPlugs.size() && static_cast<int>(k) < iCut; ++k)
    {
        fPlugs[k]->Settle();
        if (fTwins[k] != fPlugs[k])
            fTwins[k]->Settle();
    }
}

void scAEPlugChain::objectChanged(int iId, int)
{
    ApplyValue(iId, fStore->getFloat(iId));
}

void scAEPlugChain::ApplyValue(int iId, float iValue)
{
    // NaN leaves every binding as it is.
    if (std::isnan(iValue))
        return;
    const auto range = fParamBindings.equal_range(iId);
    for (auto it = range.first; it != range.second; ++it)
    {
        cAEPlugParamBinding& binding = it->second;
        if (binding.fParamIndex < 0)
        {
            // fDisabling records whether this binding currently adds to the count, so a repeated
            // value changes nothing.
            const bool on = binding.IsInWindow(iValue);
            if (binding.fDisabling == !on)
                continue;
            binding.fDisabling = !on;
            fDisableCounts[binding.fPlugIndex] += on ? -1 : 1;
            // Run-on starts only when the plug goes from on to off; a second switch turning an
            // already-off plug off (count 1 to 2) does not restart it.
            if (!on && fDisableCounts[binding.fPlugIndex] == 1)
                fRunOnFrames[binding.fPlugIndex] = fRunOnLimit;
            continue;
        }
        const float v = binding.Scale(iValue);
        fPlugs[binding.fPlugIndex]->SetParam(binding.fParamIndex, v);
        if (fTwins[binding.fPlugIndex] != fPlugs[binding.fPlugIndex])
            fTwins[binding.fPlugIndex]->SetParam(binding.fParamIndex, v);
    }
}

bool scAEPlugChain::runsOn(size_t iIndex)
{
    // Frames remain and either instance asks to run on.
    return fRunOnFrames[iIndex] > 0 &&
           (fPlugs[iIndex]->RunsOnWhenOff() ||
            (fTwins[iIndex] != fPlugs[iIndex] && fTwins[iIndex]->RunsOnWhenOff()));
}

bool scAEPlugChain::ScalesAtRest(int iNumFrames, int iNumChannels, float& oFactor)
{
    float factor = 1.0f;
    for (size_t k = 0; k < fPlugs.size(); ++k)
    {
        iAEPlug* plug = fPlugs[k].get();
        iAEPlug* twin = fTwins[k].get();
        // A switched-off plug adds no factor, but both its instances must idle when bypassed.
        if (fDisableCounts[k] > 0 && !runsOn(k))
        {
            if (!plug->IdlesBypassed(iNumFrames) || (twin != plug && !twin->IdlesBypassed(iNumFrames)))
                return false;
            continue;
        }
        float plugFactor = 1.0f;
        float twinFactor = 1.0f;
        // A twin must report the same factor as its plug, bit for bit.
        if (!plug->ScalesAtRest(iNumFrames, plugFactor) ||
            (twin != plug && (!twin->ScalesAtRest(iNumFrames, twinFactor) ||
                              std::bit_cast<uint32_t>(twinFactor) != std::bit_cast<uint32_t>(plugFactor))))
            return false;
        if (plugFactor == 1.0f)
            continue;
        // A mono plug run without a twin touches the left channel only.
        const bool bothChannels = iNumChannels == 1 || twin != plug || plug->IsStereo();
        // Only one plug may scale, so two gains of 0.5 give false rather than 0.25. A non-unity
        // factor must also reach both channels of a stereo block.
        if (factor != 1.0f || !bothChannels)
            return false;
        factor = plugFactor;
    }
    oFactor = factor;
    return true;
}

int scAEPlugChain::CutAtRest(int iNumFrames)
{
    // Walking back from the last plug, every plug after the answer must rest on silence, or idle
    // bypassed when off. The answer is the first switched-on plug whose instances both silence:
    // with plug 2 resting and plug 1 silencing, the result is 1. A plug that does neither gives
    // -1.
    for (size_t k = fPlugs.size(); k-- > 0;)
    {
        const bool off = fDisableCounts[k] > 0 && !runsOn(k);
        // For a plug without a twin both entries are the same instance.
        iAEPlug* plugs[2] = {fPlugs[k].get(), fTwins[k].get()};
        if (!off && plugs[0]->Silences(iNumFrames) && plugs[1]->Silences(iNumFrames))
            return static_cast<int>(k);
        for (iAEPlug* plug : plugs)
            if (!(off ? plug->IdlesBypassed(iNumFrames) : plug->RestsOnSilence(iNumFrames)))
                return -1;
    }
    return -1;
}

void scAEPlugChain::Process(int iNumFrames, bool iBypass, bool* ioSilent, float* ioLeft, float* ioRight)
{
    // Model changes reach the plugs before any sample is processed.
    fStore->dispatchNotifications(fObserverHandle);
    for (size_t k = 0; k < fPlugs.size(); ++k)
    {
        const bool off = iBypass || (fDisableCounts[k] > 0 && !runsOn(k));
        // While a disabled plug runs on, its counter drops by the block's frames; once it is off
        // the counter is zeroed and run-on never resumes. At 48 kHz with 512-frame blocks that is
        // at most 94 blocks.
        if (fDisableCounts[k] > 0)
            fRunOnFrames[k] = off ? 0 : std::max(fRunOnFrames[k] - iNumFrames, 0);
        // A switched-off plug mostly rests: its call would change nothing.
        if (off && fPlugs[k]->IdlesBypassed(iNumFrames) &&
            (fTwins[k] == fPlugs[k] || ioLeft == ioRight || fTwins[k]->IdlesBypassed(iNumFrames)))
            continue;
        // A shared buffer means one channel, so only the main instance runs, on it.
        if (ioLeft == ioRight)
            fPlugs[k]->Process(iNumFrames, off, ioSilent, ioLeft, ioLeft);
        else if (fTwins[k] == fPlugs[k])
            fPlugs[k]->Process(iNumFrames, off, ioSilent, ioLeft, ioRight);
        else
        {
            // The left gets a copy of the silence flag so each instance reports its own channel;
            // the shared flag ends as the right's.
            bool leftSilent = *ioSilent;
            fPlugs[k]->Process(iNumFrames, off, &leftSilent, ioLeft, ioLeft);
            fTwins[k]->Process(iNumFrames, off, ioSilent, ioRight, ioRight);
            // A sounding left channel never comes with an unwritten right one.
            if (!leftSilent && *ioSilent)
            {
                std::fill(ioRight, ioRight + iNumFrames, 0.0f);
                *ioSilent = false;
            }
        }
    }
}

void scAEPlugChain::GetFeedbackBinding(int iIndex, int& oModelParamId, float& oValue01)
{
    const cAEPlugFeedbackBinding& binding = fFeedbackBindings[iIndex];
    oModelParamId = binding.fModelParamId;
    // The main instance's feedback is read, never the twin's.
    const float f = fPlugs[binding.fPlugIndex]->GetFeedback(binding.fFeedbackIndex);
    // Linear to 0 .. 1 and held there: min -60, max 0 and a feedback of -30 give 0.5.
    oValue01 = limitTo((f - binding.fMin) / (binding.fMax - binding.fMin), 0.0f, 1.0f);
}
