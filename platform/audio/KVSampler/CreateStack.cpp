/*
 * Parses a tab-separated stack table into an scAEStack. The table holds a version line, optional
 * header settings (pitch, key-to-pitch, key-to-gain), the layer count with each layer's dynamics
 * and envelope, the channel gains, and then "--- Layer n ---" sections of slot lines. cStackReader
 * keeps all the state of one parse, and each slot line becomes a cSlot whose sample-name pattern
 * has its channel code blanked. Once the whole table is read, every slot is resolved in
 * slot-number order: one supplier is looked up per voice channel and wrapped in a looped or
 * spliced sample. Each layer then takes its slots' supplier sets in file order; a malformed table
 * throws xZRFormatException.
 */
#include "platform/audio/KVSampler/CreateStack.h"

#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/ZRExceptions.h"
#include "platform/common/cZRTable.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <type_traits>
#include <vector>

namespace
{
// Highest slot number a line may use; slots run from 0 to 2000 inclusive.
constexpr int kMaxSlot = 2000;
constexpr int kMaxLayers = 128;

// Every earlier "no sample found" alert was confirmed with OK.
std::atomic<bool> gNoSampleAlertsOn{true};

// One slot line and its resolution. fVisiting marks a slot whose Resolve is still on the call
// stack, and fResolved marks a finished one. A jump sets all three fJump fields to 0 or above, a
// loop sets fLoopEnd above 0, and a plain slot leaves both at their defaults.
struct cSlot
{
    bool fResolved = false;
    bool fVisiting = false;
    int fJumpPosition = -1;
    int fJumpSlot = -1;
    int fJumpOffset = -1;
    int fLoopStart = 0;
    int fLoopEnd = 0;
    // Sample name without its extension, with "XX" at fCodeAt where FindChannels writes each
    // channel's code.
    std::string fPattern;
    int fCodeAt = 0;
    // One supplier per voice channel, indexed by channel; null where no sample was found or the
    // jump target lacks that channel.
    cAEAlternate fSuppliers{};
};

// A layer's "--- Layer n ---" section: fSeen is set once its header was read, and fSlots holds the
// slot numbers of its lines in file order.
struct cLayerSection
{
    bool fSeen = false;
    std::vector<int> fSlots;
};

class cStackReader
{
public:
    cStackReader(const std::string& iName, iAESampleManager* iManager) : fName(iName), fManager(iManager) {}

    std::shared_ptr<scAEStack> Read(const std::string& iText, float iMaxPitchRatio, int iKeyOffset);

private:
    // Throws with the same text that Message builds.
    [[noreturn]] void Fail(const std::string& iDetail) const
    {
        QRV_THROW(xZRFormatException("Invalid stack file (" + fName + iDetail + ")"));
    }
    std::string Message(const std::string& iDetail) const
    {
        return "Invalid stack file (" + fName + iDetail + ")";
    }
    // The required cells, whose messages are made only when one is missing or bad.
    template <class tValue> tValue Required(int iRow, int iColumn, const char* iDetail) const
    {
        tValue value{};
        if (!fTable.ParseNumber(iRow, iColumn, value))
        {
            // On a failed parse the reporting call gets the detail message and its result is not
            // used, so if it returns, the value is the zero it started with.
            if constexpr (std::is_same_v<tValue, double>)
                fTable.GetRequiredDouble(iRow, iColumn, Message(iDetail));
            else
                fTable.GetRequiredInt(iRow, iColumn, Message(iDetail));
        }
        return value;
    }
    int RequiredInt(int iRow, int iColumn, const char* iDetail) const
    {
        return Required<int32_t>(iRow, iColumn, iDetail);
    }
    double RequiredDouble(int iRow, int iColumn, const char* iDetail) const
    {
        return Required<double>(iRow, iColumn, iDetail);
    }
    void ReadSlotLine(int iRow, int iLayer);
    void Resolve(int iSlot);
    void FindChannels(cSlot& ioSlot);
    // Valid only for 0..kMaxSlot; every caller checks the range first.
    bool HasSlot(int iSlot) const { return fSlotIndex[size_t(iSlot)] >= 0; }
    cSlot& SlotAt(int iSlot) { return fSlots[size_t(fSlotIndex[size_t(iSlot)])]; }

    std::string fName;
    iAESampleManager* fManager;
    cZRTable fTable;
    // Each slot number's place in fSlots, -1 while it has no line: a stack uses a few of the numbers.
    std::vector<int> fSlotIndex = std::vector<int>(kMaxSlot + 1, -1);
    std::vector<cSlot> fSlots;
    std::vector<cLayerSection> fSections;
};

// True when iText begins with iPrefix: an rfind from position 0 can match only there.
bool StartsWith(const std::string& iText, const char* iPrefix)
{
    return iText.rfind(iPrefix, 0) == 0;
}

// 10^(dB/20) written as exp: -6 dB gives about 0.501 and 0 dB gives 1.
float DbToGain(float iDb)
{
    return std::exp(iDb * 0.05f * float(std::numbers::ln10));
}
} // namespace

// Three layouts, told apart by the characters at 2, 3 and 13: an underscore at 13 puts the code at
// 11, a dash at 2 puts it at 17, otherwise it is at 24, and its two characters must fit. Example:
// a 19-character name with "--" at 2 and no underscore at 13 gives 17, since 19 >= 17 + 2. A plain
// 18-character name gives 24 and returns -1, because it would need 26 characters.
int AEChannelCodePosition(const std::string& iName)
{
    const bool dashed = iName.size() >= 4 && iName[2] == '-' && iName[3] == '-';
    if (iName.size() < (dashed ? 19u : 18u))
        return -1;
    const int k = iName[13] == '_' ? 11 : (iName[2] == '-' ? 17 : 24);
    return iName.size() >= size_t(k) + 2 ? k : -1;
}

std::shared_ptr<scAEStack> cStackReader::Read(const std::string& iText, float iMaxPitchRatio, int iKeyOffset)
{
    cZRTable::Parse(iText.c_str(), fTable);
    int version = 1;
    // A first cell not of the form "Version n" counts as version 1.
    if (std::sscanf(fTable.GetString(0, 0, "").c_str(), "Version %d", &version) != 1)
        version = 1;
    if (version > 6)
        Fail(", unknown version " + std::to_string(version));

    // Header rows before the layers: none in version 1, two from version 2, four from version 3.
    int row = version == 1 ? 0 : 2;
    if (version >= 3)
        row += 2;

    double pitch = 1.0;
    float key2pitch = 1.0f;
    float key2gain = 0.0f;
    if (version >= 4)
    {
        // From version 4, settings come one per row. They end at a "Layers" row, which becomes
        // layerRow, or at an empty cell, in which case the row after it does. Unknown names are
        // ignored and unparsable values keep their defaults.
        for (;; ++row)
        {
            if (row >= fTable.GetNumRows())
                break;
            const std::string cell = fTable.GetString(row, 0, "");
            if (StartsWith(cell, "Layers"))
                break;
            if (cell.empty())
            {
                ++row;
                break;
            }
            if (StartsWith(cell, "Pitch "))
                std::sscanf(cell.c_str() + 6, "%lf", &pitch);
            else if (StartsWith(cell, "Key2Pitch "))
                std::sscanf(cell.c_str() + 10, "%f", &key2pitch);
            else if (StartsWith(cell, "Key2Gain "))
                std::sscanf(cell.c_str() + 9, "%f", &key2gain);
        }
    }
    const int layerRow = row;

    // Each key of offset moves pitch by key2pitch semitones: offset 12 with Key2Pitch 1 doubles
    // it, and offset -12 halves it.
    if (iKeyOffset != 0 && key2pitch != 0.0f)
        pitch *= std::exp(float(iKeyOffset) * key2pitch * (1.0f / 12.0f) * float(std::numbers::ln2));
    // Written as a negation so that a NaN pitch fails too.
    if (!(pitch > 0.0 && pitch < iMaxPitchRatio))
    {
        char text[64];
        std::snprintf(text, sizeof(text), "%g", pitch);
        Fail(std::string(", invalid pitch adjustment ") + text);
    }

    // Layer count and dynamic range share the row after layerRow.
    const int n = RequiredInt(layerRow + 1, 0, ", invalid / missing layer count column");
    const int range = RequiredInt(layerRow + 1, 1, ", invalid / missing dynamic range column");
    if (n <= 0)
        Fail(", no layers defined");
    // Sections exist only for layers 1..128, so a larger count can never be complete.
    if (n > kMaxLayers)
        Fail(", missing layer " + std::to_string(kMaxLayers + 1));

    auto stack = std::make_shared<scAEStack>();
    stack->fDynamicRange = float(range);
    stack->fPitchRatio = pitch;
    stack->fLayers.resize(size_t(n));
    fSections.resize(size_t(n));

    if (version < 2)
    {
        // Version 1 has no layer rows, so the range is split evenly: range 60 over 4 layers gives
        // each layer a VDR of 15.
        for (cAEStackLayer& layer : stack->fLayers)
            layer.fVDR = float(range) / float(n);
    }
    else
    {
        // Layer rows start three rows below the count row and list the layers from n down to 1, so
        // row i must carry number n - i and fills layer n - i - 1.
        for (int i = 0; i < n; ++i)
        {
            const int r = layerRow + 4 + i;
            const int expected = n - i;
            const int number = RequiredInt(r, 0, ", invalid / missing layer number column");
            if (number != expected)
                Fail(", invalid layer " + std::to_string(number));
            cAEStackLayer& layer = stack->fLayers[size_t(expected - 1)];
            layer.fVDR = float(RequiredDouble(r, 1, ", invalid / missing VDR column"));
            if (version == 6)
            {
                // A point count, then time, value and curve triples from column 3; points beyond
                // kAEMaxEnvPoints are still checked but not kept.
                const int points = fTable.GetInt(r, 2, 0);
                int peak = 0;
                for (int j = 0; j < points; ++j)
                {
                    const double time = RequiredDouble(r, 3 + 3 * j, ", missing AmpEnv time");
                    const int value = RequiredInt(r, 4 + 3 * j, ", Missing AmpEnv value");
                    const double curve = RequiredDouble(r, 5 + 3 * j, ", missing AmpEnv curve");
                    if (j >= kAEMaxEnvPoints)
                        continue;
                    cAEEnvPoint& point = layer.fEnvPoints[j];
                    point.fTime = float(time);
                    // Keeps the low 16 bits of the value as a signed number.
                    point.fValue = int16_t(uint16_t(uint32_t(value)));
                    // Clamped before the conversion: a wild curve must not overflow the 16-bit field.
                    point.fCurve =
                        int16_t(std::trunc(std::fmin(std::fmax(curve, -32.0), 32.0) * 1000.0 + 0.5));
                    // Peak starts at 0, so negative values never lower it; a peak of 600 gives a
                    // peak level 60 above kAEEnvFloorDb.
                    peak = std::max<int>(peak, point.fValue);
                    layer.fEnvPointCount = j + 1;
                }
                if (layer.fEnvPointCount != 0)
                    layer.fPeakLevel = float(peak) * 0.1f + kAEEnvFloorDb;
            }
        }
    }

    // Channel gains sit on one row: in version 1 at layerRow + 4, otherwise three rows after the
    // last layer row.
    const int gainRow = version < 2 ? layerRow + 4 : layerRow + 6 + n;
    for (int c = 0; c < kAENumVoiceChannels; ++c)
    {
        // A missing cell reads as 0 dB. Key2Gain adds dB per key of offset: offset 2 with Key2Gain
        // -1.5 lowers every gain by 3 dB.
        const float g = float(fTable.GetDouble(gainRow, c, 0.0));
        stack->fChannelGains[c] = DbToGain(g + float(iKeyOffset) * key2gain);
    }

    int current = -1;
    // Rows before the first layer header are ignored, and empty rows are skipped.
    for (int r = gainRow + 1; r < fTable.GetNumRows(); ++r)
    {
        if (fTable.GetNumColumns(r) == 0)
            continue;
        int m = 0;
        if (std::sscanf(fTable.GetString(r, 0, "").c_str(), " --- Layer %d ---", &m) == 1)
        {
            if (m < 1 || m > kMaxLayers || m > n)
                Fail(", invalid layer " + std::to_string(m));
            // Each layer may have only one section.
            if (fSections[size_t(m - 1)].fSeen)
                Fail(", duplicate layer " + std::to_string(m));
            fSections[size_t(m - 1)].fSeen = true;
            current = m - 1;
            continue;
        }
        if (current >= 0)
            ReadSlotLine(r, current);
    }

    // Resolving in slot order, with fResolved, lets jump targets be resolved on demand and each
    // slot only once, whatever order the lines came in.
    for (int s = 0; s <= kMaxSlot; ++s)
        if (HasSlot(s))
            Resolve(s);

    for (int i = 0; i < n; ++i)
    {
        if (!fSections[size_t(i)].fSeen)
            Fail(", missing layer " + std::to_string(i + 1));
        cAEStackLayer& layer = stack->fLayers[size_t(i)];
        for (int s : fSections[size_t(i)].fSlots)
            layer.fAlts.push_back(SlotAt(s).fSuppliers);
        // Layers split velocities 0..127 evenly: with n = 3 the bounds are 41, 84 and 127.
        layer.fVelocityBound = int(128LL * (i + 1) / n) - 1;
    }
    return stack;
}

void cStackReader::ReadSlotLine(int iRow, int iLayer)
{
    // Slot numbers must be unique across the whole file, not just within one layer.
    const int s = RequiredInt(iRow, 0, ", invalid / missing slot column");
    if (s < 0 || s > kMaxSlot)
        Fail(", invalid slot " + std::to_string(s));
    if (HasSlot(s))
        Fail(", duplicate slot " + std::to_string(s));
    cSlot slot;
    // Columns 1 to 3 are jump position, target slot and offset. A missing or negative cell counts
    // as absent, and either all three or none may be given.
    const int position = fTable.GetInt(iRow, 1, -1);
    const int target = fTable.GetInt(iRow, 2, -1);
    const int offset = fTable.GetInt(iRow, 3, -1);
    const int given = (position >= 0) + (target >= 0) + (offset >= 0);
    if (given != 0 && given != 3)
        Fail(", slot " + std::to_string(s) + " has invalid jump definition");
    if (given == 3)
    {
        // A jump to its own slot is a loop from offset to position; with position 0 it stays a
        // jump to itself, which Resolve reports as cyclic.
        if (target == s && position > 0)
        {
            if (!(offset >= 0 && offset < position))
                Fail(", slot " + std::to_string(s) + ", invalid loop point");
            slot.fLoopStart = offset;
            slot.fLoopEnd = position;
        }
        else
        {
            slot.fJumpPosition = position;
            slot.fJumpSlot = target;
            slot.fJumpOffset = offset;
        }
    }
    // An empty cell is passed to GetRequiredString with the missing-name message.
    std::string name = fTable.GetString(iRow, 4, "");
    if (name.empty())
        fTable.GetRequiredString(iRow, 4, Message(", invalid / missing sample file name"));
    // Only the last extension is removed: "a.b.wav" becomes "a.b".
    if (const size_t dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    slot.fCodeAt = AEChannelCodePosition(name);
    if (slot.fCodeAt < 0)
        Fail(", sample name too short: " + name);
    // The code is blanked to "XX" so the pattern is the same for every channel.
    name[size_t(slot.fCodeAt)] = 'X';
    name[size_t(slot.fCodeAt) + 1] = 'X';
    slot.fPattern = name;
    // fSlotIndex maps the number to its place in fSlots, which also makes any later line with the
    // same number a duplicate.
    fSlotIndex[size_t(s)] = int(fSlots.size());
    fSlots.push_back(std::move(slot));
    fSections[size_t(iLayer)].fSlots.push_back(s);
}

void cStackReader::FindChannels(cSlot& ioSlot)
{
    // Letter codes of channels 0 to 2, tried before their numbers; channel 1, for example, tries
    // "OH" and then "01".
    static const char* const kLetterCodes[3] = {"CL", "OH", "RM"};
    std::string name = ioSlot.fPattern;
    const size_t at = size_t(ioSlot.fCodeAt);
    for (int c = 0; c < kAENumVoiceChannels; ++c)
    {
        iAESampleDataSupplier* found = nullptr;
        if (c < 3)
        {
            // Each try overwrites the same two characters, so one copy of the pattern serves every
            // channel.
            name.replace(at, 2, kLetterCodes[c]);
            found = fManager->FindSample(name);
        }
        if (!found)
        {
            // The channel's two-digit number (there are fewer than 100 channels).
            static_assert(kAENumVoiceChannels < 100);
            const char number[2] = {char('0' + c / 10), char('0' + c % 10)};
            name.replace(at, 2, number, 2);
            found = fManager->FindSample(name);
        }
        ioSlot.fSuppliers[size_t(c)] = found;
    }
}

void cStackReader::Resolve(int iSlot)
{
    cSlot& slot = SlotAt(iSlot);
    if (slot.fResolved)
        return;
    // A slot reached again while still on the call stack is part of a jump cycle.
    if (slot.fVisiting)
        QRV_THROW(
            xZRFormatException("Invalid stack file format (" + fName + ", contains cyclic jump references)"));
    slot.fVisiting = true;
    FindChannels(slot);
    if (slot.fJumpSlot < 0)
    {
        // A loop wraps each channel that was found; missing channels stay null.
        if (slot.fLoopEnd > 0)
            for (iAESampleDataSupplier*& supplier : slot.fSuppliers)
                if (supplier)
                    supplier = fManager->GetLoopedSample(supplier, slot.fLoopStart, slot.fLoopEnd);
    }
    else
    {
        // A target outside the slot range can have no line either.
        if (slot.fJumpSlot > kMaxSlot || !HasSlot(slot.fJumpSlot))
            QRV_THROW(xZRFormatException("Invalid stack file format (" + fName + ", missing slot " +
                                         std::to_string(slot.fJumpSlot) + ")"));
        // The target is resolved first, so its suppliers already carry its own loop or splice.
        Resolve(slot.fJumpSlot);
        const cSlot& target = SlotAt(slot.fJumpSlot);
        for (size_t c = 0; c < slot.fSuppliers.size(); ++c)
        {
            iAESampleDataSupplier*& supplier = slot.fSuppliers[c];
            // A splice needs both sides: a channel the target lacks is left out.
            if (supplier && !target.fSuppliers[c])
                supplier = nullptr;
            else if (supplier)
                supplier = fManager->GetSplicedSample(supplier, slot.fJumpPosition, target.fSuppliers[c],
                                                      slot.fJumpOffset);
        }
    }
    // fVisiting is cleared only on success; a throw ends the whole read.
    slot.fResolved = true;
    slot.fVisiting = false;

    bool any = false;
    for (iAESampleDataSupplier* supplier : slot.fSuppliers)
        any = any || supplier;
    // A slot with no channel found raises an alert unless an earlier alert was answered with
    // something other than OK.
    if (!any && gNoSampleAlertsOn.load())
    {
        if (!ShowAlert("Error in stack (no sample found) " + fName))
            gNoSampleAlertsOn.store(false);
    }
}

std::shared_ptr<scAEStack> CreateStack(const std::string& iName, const std::string& iText, int iKind,
                                       float iMaxPitchRatio, int iKeyOffset, iAESampleManager* iManager)
{
    // Only kind 1 is accepted.
    if (iKind != 1)
        QRV_THROW(xZRFormatException("Invalid stack file"));
    cStackReader reader(iName, iManager);
    return reader.Read(iText, iMaxPitchRatio, iKeyOffset);
}
