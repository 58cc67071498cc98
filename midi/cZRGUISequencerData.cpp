/*
 * Holds the transform settings table and edits a pattern's events. AddEvent queues into pending,
 * and Flatten merges the queue with the surviving existing events, optionally sorts them and
 * clamps each time into 0..lengthPPQ. DeleteDoubles keeps one of each coinciding note-on or
 * controller; deleting only marks an event, which leaves the array when a later Flatten with
 * iAddExisting skips what isDeletedMidiEvent reports. ResizeEvents runs the offline transform on a
 * scratch copy and then writes the events and length back.
 */
#include "midi/cZRGUISequencerData.h"

#include "midi/MidiCurves.h"
#include "midi/MidiEventUtils.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

struct cSettingInfo
{
    const char* fName;
    float fDefault;
};

// Indexed by eTransformSetting, so entry i gives setting i's script name and default; its order
// has to follow the enum's.
constexpr cSettingInfo kSettings[eTransformSetting_Count] = {
    {"Enable", 1.0f},           {"BaseTime", 16.0f},         {"Velocity_Enable", 0.0f},
    {"Velocity_Min", 0.0f},     {"Velocity_Max", 1.0f},      {"Velocity_Intensity", 0.5f},
    {"Humanize_Vel_Enable", 0}, {"Humanize_Vel", 0.0f},      {"Humanize_Pos_Enable", 0.0f},
    {"Humanize_Pos", 0.0f},     {"Quantize_Enable", 0.0f},   {"Quantize_Amount", 1.0f},
    {"Swing_Enable", 0.0f},     {"Swing_Amount", 0.5f},      {"FilterByVel_Enable", 0.0f},
    {"FilterByVel_Low", 0.0f},  {"FilterByVel_High", 1.0f},  {"Accentuate_Enable", 0.0f},
    {"Accentuate_Small", 0.5f}, {"Accentuate_Medium", 0.5f}, {"Speed", 0.5f},
    {"TimeWrap_Enable", 0.0f},  {"TimeWrap_Fine", 0.5f},     {"TimeWrap", 0.5f},
    {"Bar_Count", 0.0f},        {"Mixer_Enable", 0.0f},      {"Mixer_CyAmt", 0.5f},
    {"Mixer_RiAmt", 0.5f},      {"Mixer_ToAmt", 0.5f},       {"Mixer_HiAmt", 0.5f},
    {"Mixer_SnAmt", 0.5f},      {"Mixer_KiAmt", 0.5f},       {"Mixer_CyTrans", 0.0f},
    {"Mixer_RiTrans", 0.0f},    {"Mixer_ToTrans", 0.0f},     {"Mixer_HiTrans", 0.0f},
    {"Mixer_SnTrans", 0.0f},    {"Mixer_KiTrans", 0.0f},
};

constexpr int kNoteOn = 0x90;
constexpr int kNoteOff = 0x80;

int kind(const cMidiEvent& iEvent)
{
    return iEvent.fStatus & 0xF0;
}

void markDeleted(cMidiEvent& ioEvent)
{
    ioEvent.fStatus = ioEvent.fData1 = ioEvent.fData2 = kDeletedMidiEventByte;
}

float sq(float iX)
{
    return iX * std::fabs(iX);
}

int32_t limitTime(int64_t iTime, int32_t iMax)
{
    return static_cast<int32_t>(std::clamp<int64_t>(iTime, 0, std::max(iMax, 0)));
}

// The settings as the transform uses them: scripts give them, so a value that is not finite counts as
// its default, and those that divide or size loops are held to a working range.
cTransformSettings sanitized(const cTransformSettings& iSettings)
{
    cTransformSettings s = iSettings;
    for (int i = 0; i < eTransformSetting_Count; ++i)
        if (!std::isfinite(s.fValues[i]))
            s.fValues[i] = kSettings[i].fDefault;
    float* v = s.fValues;
    // With BaseTime held to 1..7680, the grids ResizeEvents derives stay at Q of at least 2 and R
    // of at least 1 (7680 gives exactly 2 and 1), so dividing by them is defined.
    v[eTransformSetting_BaseTime] = std::clamp(v[eTransformSetting_BaseTime], 1.0f, 7680.0f);
    v[eTransformSetting_Speed] = std::clamp(v[eTransformSetting_Speed], 0.0f, 1.0f);
    // Bar_Count up to 4 keeps u, its count of bars, at most 128.
    v[eTransformSetting_Bar_Count] = std::clamp(v[eTransformSetting_Bar_Count], 0.0f, 4.0f);
    return s;
}

// The note a mixer lane's substitution gives; the note itself when it names none.
int substitutedNote(int iLane, int iNote, int iTrans)
{
    switch (iLane)
    {
    case 1:
    {
        static constexpr int kTargets[13] = {0, 60, 62, 61, 49, 51, 50, 52, 54, 55, 56, 57, 48};
        if (iTrans < 1 || iTrans > 12)
            return iNote;
        // In lane 1, note 63 is kept except under codes 8 to 11, which move it to 48. Under code
        // 3, any other note goes to 61.
        if (iNote == 63)
            return iTrans >= 8 && iTrans <= 11 ? 48 : 63;
        return kTargets[iTrans];
    }
    case 2:
        // For example, code 1 takes note 70 to 69 and leaves 71 alone, while code 2 takes 71 to
        // 72.
        if (iTrans == 1 && (iNote == 72 || iNote == 70 || iNote == 68 || iNote == 66))
            return iNote - 1;
        if (iTrans == 2 && (iNote == 71 || iNote == 69 || iNote == 67 || iNote == 65))
            return iNote + 1;
        return iNote;
    case 3:
    {
        struct cPair
        {
            int fFrom;
            int fTo;
        };
        static constexpr cPair kSwaps[6][3] = {
            {{54, 55}, {55, 56}, {56, 57}}, {{54, 56}, {55, 57}, {56, 57}}, {{55, 54}, {56, 55}, {57, 56}},
            {{55, 54}, {56, 54}, {57, 55}}, {{50, 49}, {52, 51}, {0, 0}},   {{49, 50}, {51, 52}, {0, 0}},
        };
        if (iTrans >= 1 && iTrans <= 6)
        {
            // The first pair whose fFrom matches wins; the {0, 0} pairs only pad the shorter rows
            // and never match.
            for (const cPair& swap : kSwaps[iTrans - 1])
                if (swap.fFrom == iNote && swap.fFrom != 0)
                    return swap.fTo;
            return iNote;
        }
        if (iTrans == 7)
            return iNote >= 54 && iNote <= 57 ? 58 : 53;
        static constexpr int kEvery[12] = {49, 51, 50, 52, 54, 55, 56, 57, 48, 60, 62, 61};
        if (iTrans >= 8 && iTrans <= 19)
            return kEvery[iTrans - 8];
        return iNote;
    }
    case 4:
    {
        static constexpr int kTargets[7] = {0, 38, 37, 42, 43, 41, 44};
        return iTrans >= 1 && iTrans <= 6 ? kTargets[iTrans] : iNote;
    }
    default:
        return iNote;
    }
}

} // namespace

cTransformSettings::cTransformSettings()
{
    for (int i = 0; i < eTransformSetting_Count; ++i)
        fValues[i] = kSettings[i].fDefault;
}

const char* cTransformSettings::name(int iIndex)
{
    return iIndex >= 0 && iIndex < eTransformSetting_Count ? kSettings[iIndex].fName : "";
}

float cTransformSettings::defaultValue(int iIndex)
{
    return iIndex >= 0 && iIndex < eTransformSetting_Count ? kSettings[iIndex].fDefault : 0.0f;
}

int cTransformSettings::find(const char* iName)
{
    for (int i = 0; i < eTransformSetting_Count; ++i)
        if (iName && std::strcmp(kSettings[i].fName, iName) == 0)
            return i;
    return -1;
}

void cZRGUISequencerData::AddEvent(int iTime, uint8_t iStatus, uint8_t iData1, uint8_t iData2)
{
    pending.push_back({iTime, iStatus, iData1, iData2, 0});
}

void cZRGUISequencerData::Flatten(bool iAddExisting, bool iSort)
{
    QRV_TRACE_SCOPE("cZRGUISequencerData::Flatten");
    // The surviving existing events go after the queued ones; without iAddExisting, the queue
    // alone replaces them.
    if (iAddExisting)
        for (int32_t i = 0; i < numEvents; ++i)
            if (!isDeletedMidiEvent(events[i]))
                pending.push_back(events[i]);
    // std::sort is not stable, so events sharing a tick may come out in any order.
    if (iSort)
        std::sort(pending.begin(), pending.end(),
                  [](const cMidiEvent& iA, const cMidiEvent& iB) { return iA.fTime < iB.fTime; });
    std::vector<cMidiEvent> flat(pending);
    for (cMidiEvent& event : flat)
        event.fTime = limitTime(event.fTime, lengthPPQ);
    pending.clear();
    setEvents(std::move(flat));
}

void cZRGUISequencerData::DeleteDoubles()
{
    QRV_TRACE_SCOPE("cZRGUISequencerData::DeleteDoubles");
    // Sorting first puts equal times side by side, which lets the inner scan stop at the first
    // later tick.
    Flatten(true, true);
    bool deletedAny = false;
    for (int32_t i = 0; i < numEvents; ++i)
    {
        cMidiEvent& first = events[i];
        if (isDeletedMidiEvent(first) || (kind(first) != kNoteOn && kind(first) != 0xB0))
            continue;
        for (int32_t k = i + 1; k < numEvents && events[k].fTime == first.fTime; ++k)
        {
            cMidiEvent& other = events[k];
            if (other.fStatus != first.fStatus || other.fData1 != first.fData1)
                continue;
            deletedAny = true;
            // Among events with the same status and first data byte at one tick, the larger second
            // byte, compared as signed, survives, and a tie keeps the earlier one. For example,
            // note-ons of note 38 at tick 0 with velocities 40, 90 and 60: the 40 loses to the 90
            // and ends its scan, then the 90 beats the 60.
            if (static_cast<int8_t>(first.fData2) < static_cast<int8_t>(other.fData2))
            {
                markDeleted(first);
                break;
            }
            markDeleted(other);
        }
    }
    if (deletedAny)
        Flatten(true, false);
}

void cZRGUISequencerData::ResizeEvents(float& ioLength, std::vector<cMidiEvent>& ioEvents,
                                       const cTransformSettings& iSettings, int iNumerator, int iDenominator)
{
    QRV_TRACE_SCOPE("cZRGUISequencerData::ResizeEvents");
    // An empty list returns before anything is computed, so ioLength is left as given even when
    // speed would scale it.
    if (ioEvents.empty())
        return;
    const cTransformSettings settings = sanitized(iSettings);
    const auto s = [&settings](eTransformSetting iIndex) { return settings.fValues[iIndex]; };
    const auto on = [&s](eTransformSetting iIndex) { return s(iIndex) != 0.0f; };
    const auto trans = [&s](eTransformSetting iIndex) { return SaturatingFloatToInt(s(iIndex)); };

    cZRGUISequencerData work;
    work.tempoBPM = 120.0f;
    // A pattern has no negative length.
    const int32_t d = std::max(SaturatingFloatToInt(ioLength), 0);
    work.lengthPPQ = d;
    work.setEvents(std::vector<cMidiEvent>(ioEvents));

    const float baseTime = s(eTransformSetting_BaseTime);
    // For example, BaseTime 16 gives Q 960 and R 480. R is the quantize and wrap step; Q is the
    // swing and accent cell.
    const int Q = static_cast<int>(30720.0f / (baseTime * 2.0f));
    const int R = static_cast<int>(30720.0f / (baseTime * 4.0f));
    // t is 0.5 with swing off or at amount 0.5. Amount 1 gives 1, amount 0 gives 0, and amount
    // 0.75 gives (0.25 + 1) * 0.5 = 0.625.
    const float t = on(eTransformSetting_Swing_Enable)
                        ? (sq((s(eTransformSetting_Swing_Amount) - 0.5f) * 2.0f) + 1.0f) * 0.5f
                        : 0.5f;
    // w counts R steps. TimeWrap 0.5 with Fine 0.5 gives floor(0.5) + 0.5 - 0.5 = 0, and the full
    // ranges span -16.5..16.5.
    const float w = on(eTransformSetting_TimeWrap_Enable)
                        ? std::floor(s(eTransformSetting_TimeWrap) * 32.0f - 15.5f) +
                              (sq((s(eTransformSetting_TimeWrap_Fine) - 0.5f) * 2.0f) + 1.0f) * 0.5f - 0.5f
                        : 0.0f;
    const float speed = s(eTransformSetting_Speed);
    // Speed 0.5 gives h of 1. Above that, h doubles up to 2 at speed 1; below it, h falls linearly
    // to 0.5 at speed 0.
    const float h = speed >= 0.5f ? speed * 2.0f : speed + 0.5f;
    int lo = 1;
    int hi = 127;
    if (on(eTransformSetting_FilterByVel_Enable))
    {
        // Far-out fractions give edges beyond every velocity; held so that adding one cannot overflow.
        const auto edge = [](float iFraction)
        { return std::clamp(SaturatingFloatToInt(iFraction * 126.0f + 0.5f), -256, 256) + 1; };
        lo = edge(s(eTransformSetting_FilterByVel_Low));
        hi = edge(s(eTransformSetting_FilterByVel_High));
    }
    const float g = on(eTransformSetting_Quantize_Enable) ? s(eTransformSetting_Quantize_Amount) : 0.0f;
    const float small = s(eTransformSetting_Accentuate_Small);
    const float medium = s(eTransformSetting_Accentuate_Medium);
    const float a =
        on(eTransformSetting_Accentuate_Enable) && !(small == 0.5f && medium == 0.5f) ? 1.0f : 0.0f;
    const float p = on(eTransformSetting_Humanize_Vel_Enable) ? s(eTransformSetting_Humanize_Vel) : 0.0f;
    const float humanizePos = s(eTransformSetting_Humanize_Pos);
    const float f = on(eTransformSetting_Humanize_Pos_Enable) ? humanizePos * humanizePos : 0.0f;
    const bool rangeSwitch =
        on(eTransformSetting_Velocity_Enable) &&
        (s(eTransformSetting_Velocity_Min) != 0.0f || s(eTransformSetting_Velocity_Max) != 1.0f);
    // The mixer works only when enabled and when some lane amount differs from 0.5 or some
    // substitution code is nonzero.
    bool mixerSwitch = false;
    for (int i = eTransformSetting_Mixer_CyAmt; i <= eTransformSetting_Mixer_KiAmt; ++i)
        mixerSwitch |= settings.fValues[i] != 0.5f;
    for (int i = eTransformSetting_Mixer_CyTrans; i <= eTransformSetting_Mixer_KiTrans; ++i)
        mixerSwitch |= SaturatingFloatToInt(settings.fValues[i]) != 0;
    mixerSwitch = mixerSwitch && on(eTransformSetting_Mixer_Enable);
    const float barCount = s(eTransformSetting_Bar_Count);
    // DeleteDoubles is skipped only when bar count, position humanize, quantize and wrap are all
    // 0, h is 1, and swing's t stays within about 0.182..0.818.
    const bool cleanUp = !(barCount == 0.0f && h == 1.0f && f == 0.0f && g == 0.0f && w == 0.0f &&
                           t >= 0.18199998f && t <= 0.818f);
    int32_t M = d;
    // M, which is d scaled by h, is the new pattern length that placed clamps every time into.
    if (h != 1.0f)
    {
        M = SaturatingFloatToInt(static_cast<float>(d) * h + 0.5f);
        work.lengthPPQ = M;
    }

    // When disabled, ioEvents is not touched, and ioLength comes back only as d, its non-negative
    // integer form.
    if (!on(eTransformSetting_Enable))
    {
        // Disabled: the events and the length come back as they were.
        ioLength = static_cast<float>(d);
        return;
    }

    QRV_TRACE("\nFilterAndUpdate Offline filter main loop");
    const float amounts[6] = {s(eTransformSetting_Mixer_CyAmt), s(eTransformSetting_Mixer_RiAmt),
                              s(eTransformSetting_Mixer_ToAmt), s(eTransformSetting_Mixer_HiAmt),
                              s(eTransformSetting_Mixer_SnAmt), s(eTransformSetting_Mixer_KiAmt)};
    // Lane 0 never substitutes. Both arrays are indexed by the lane that NoteToDrumLane gives.
    const int substitutions[6] = {0,
                                  trans(eTransformSetting_Mixer_RiTrans),
                                  trans(eTransformSetting_Mixer_ToTrans),
                                  trans(eTransformSetting_Mixer_HiTrans),
                                  trans(eTransformSetting_Mixer_SnTrans),
                                  trans(eTransformSetting_Mixer_KiTrans)};
    // Time wrap and speed, inside the pattern.
    const auto placed = [&](int64_t iTime)
    {
        int64_t time = iTime;
        if (w != 0.0f && d >= 1)
        {
            // Wrap shifts the time by w steps of R and folds it back into 0..d, negative shifts
            // included. For example, d 1920, R 480, w 1 and time 1800 give x = 1.1875 and a time
            // of 0.1875 * 1920 = 360.
            const float x = (static_cast<float>(R) * w + static_cast<float>(time)) / static_cast<float>(d);
            time = SaturatingFloatToInt((x - std::floor(x)) * static_cast<float>(d));
        }
        if (h != 1.0f)
            time = SaturatingFloatToInt(static_cast<float>(time) * h + 0.5f);
        return limitTime(time, M);
    };
    for (int32_t i = 0; i < work.numEvents; ++i)
    {
        cMidiEvent& event = work.events[i];
        if (kind(event) == kNoteOn && event.fData2 == 0)
        {
            event.fStatus = static_cast<uint8_t>(kNoteOff | (event.fStatus & 0x0F));
            event.fData2 = 64;
        }
        int64_t time = event.fTime;
        if (g != 0.0f)
        {
            // Quantize moves the time a fraction g of the way to the nearest R step. For example,
            // R 480, time 470 and g 0.5 give n 1 and a moved time of 475. With g 1 the time
            // becomes 480, or 479 for a note-off, which is pulled one tick earlier whenever it
            // moved.
            const int64_t n = SaturatingFloatToInt(static_cast<float>(time) / static_cast<float>(R) + 0.5f);
            const int64_t moved = time + SaturatingFloatToInt(static_cast<float>(n * R - time) * g);
            time = kind(event) == kNoteOff && moved != time ? moved - 1 : moved;
        }
        if (t != 0.5f)
        {
            // Swing keeps the time's cell of Q ticks and reshapes only the position inside that
            // cell, through SwingCurve with factor t.
            const float k = 1.0f / static_cast<float>(Q);
            const int64_t cell = SaturatingFloatToInt(static_cast<float>(time) * k);
            const float frac = static_cast<float>(time % Q) * k;
            time = SaturatingFloatToInt((SwingCurve(frac, t) + static_cast<float>(cell)) *
                                        static_cast<float>(Q));
        }
        event.fTime = static_cast<int32_t>(std::clamp<int64_t>(time, INT32_MIN, INT32_MAX));

        bool deleted = false;
        if (kind(event) == kNoteOn)
        {
            int v = event.fData2;
            // When lo is above hi, the band becomes a notch. With lo 100 and hi 20, velocity 50 is
            // deleted while 10 and 110 stay.
            if (lo <= hi ? (v < lo || v > hi) : (v > hi && v < lo))
                deleted = true;
            if (!deleted)
            {
                if (rangeSwitch)
                    v = ScaleVelocityIntoRange(v, s(eTransformSetting_Velocity_Min),
                                               s(eTransformSetting_Velocity_Max));
                if (a != 0.0f)
                {
                    // The accent reads the note's position in Q cells after quantize and swing,
                    // but before wrap and speed place it.
                    const float accent =
                        AccentCurve(static_cast<float>(event.fTime) / static_cast<float>(Q), small, medium);
                    v = std::clamp(SaturatingFloatToInt(accent * 64.0f * a + static_cast<float>(v) + 0.5f), 1,
                                   127);
                }
                if (s(eTransformSetting_Velocity_Intensity) != 0.5f)
                    v = ScaleTowardAmount(v - 1, s(eTransformSetting_Velocity_Intensity), 126) + 1;
                if (mixerSwitch)
                {
                    // The lane's code rewrites the note. For lane 5, a nonzero code also queues a
                    // second note (65 for code 1, 47 otherwise) at the velocity before the lane
                    // amount scales it.
                    const int lane = NoteToDrumLane(event.fData1);
                    event.fData1 =
                        static_cast<uint8_t>(substitutedNote(lane, event.fData1, substitutions[lane]));
                    // The copy lands where the kick it doubles lands.
                    if (lane == 5 && substitutions[5] != 0)
                        work.AddEvent(placed(event.fTime), event.fStatus, substitutions[5] == 1 ? 65 : 47,
                                      static_cast<uint8_t>(v));
                    if (amounts[lane] == 0.0f)
                        deleted = true;
                    else
                        v = ScaleTowardAmount(v - 1, amounts[lane], 126) + 1;
                }
                event.fData2 = static_cast<uint8_t>(v);
            }
            if (deleted)
                markDeleted(event);
        }

        // Every event, deleted ones too, stays inside the pattern.
        event.fTime = deleted ? limitTime(event.fTime, M) : placed(event.fTime);
    }

    if (cleanUp)
        work.DeleteDoubles();
    // Copies the kick lane added join the pattern here also when no clean-up ran.
    if (!work.pending.empty())
        work.Flatten(true, true);

    QRV_TRACE("\nFilterAndUpdate OfflineTransform Bar Count");
    // A bar's ticks; a time signature giving no sensible bar (none, or beyond 2^20 ticks) skips the count.
    const double barTicks =
        iDenominator > 0 ? static_cast<double>(iNumerator) * 4.0 / iDenominator * 1920.0 : 0.0;
    // For example, 4/4 gives 4 * 4 / 4 * 1920 = 7680 ticks, and 6/8 gives 5760.
    const int64_t bar = barTicks >= 1.0 && barTicks <= 1048576.0 ? static_cast<int64_t>(barTicks) : 0;
    if (barCount != 0.0f && M > 30 && bar >= 1)
    {
        // u counts bars: Bar_Count 0.125 gives 4, and 4 gives 128.
        const float u = barCount * 32.0f;
        int64_t W = (M / bar) * bar;
        // A pattern shorter than one bar is first tiled up to a bar. For example, M 1920 in a 7680
        // bar queues copies at +1920, +3840 and +5760, each kept only where it lands before the
        // bar's end.
        if (W == 0)
        {
            const int32_t count = work.numEvents;
            for (int64_t j = 1; j <= bar / M; ++j)
                for (int32_t e = 0; e < count; ++e)
                {
                    const cMidiEvent& event = work.events[e];
                    if (event.fTime + j * M < bar)
                        work.AddEvent(static_cast<int>(event.fTime + j * M), event.fStatus, event.fData1,
                                      event.fData2);
                }
            M = static_cast<int32_t>(bar);
            work.lengthPPQ = M;
            work.Flatten(true, false);
            W = bar;
        }
        else
        {
            if (static_cast<float>(W) > static_cast<float>(bar) * u)
                W = static_cast<int64_t>(u) * bar;
            while (work.numEvents > 0 && work.events[work.numEvents - 1].fTime >= W)
                --work.numEvents;
        }
        // For example, 4/4 with M 15360 and u 4: W is 15360, the length becomes 30720 and repeats
        // is 8. Only the copies at +15360 land before 30720, so the two bars play twice.
        const int64_t newLength = static_cast<int64_t>(static_cast<float>(bar) * u);
        work.lengthPPQ = static_cast<int32_t>(newLength);
        const int64_t repeats = static_cast<int64_t>(static_cast<float>(W / bar) * u);
        const int32_t count = work.numEvents;
        for (int64_t j = 1; j <= repeats - 1; ++j)
            for (int32_t e = 0; e < count; ++e)
            {
                const cMidiEvent& event = work.events[e];
                if (event.fTime + j * W < newLength)
                    work.AddEvent(static_cast<int>(event.fTime + j * W), event.fStatus, event.fData1,
                                  event.fData2);
            }
        work.Flatten(true, true);
        M = static_cast<int32_t>(newLength);
    }

    QRV_TRACE("\nFilterAndUpdate OfflineTransform Humanize");
    if (f != 0.0f || p != 0.0f)
    {
        // The amounts, scaled by 2^29, seed the hashes, so the same settings and ticks always give
        // the same variation.
        const int32_t sv = SaturatingFloatToInt(p * 536870912.0f);
        const int32_t sp = SaturatingFloatToInt(f * 536870912.0f);
        for (int32_t i = 0; i < work.numEvents; ++i)
        {
            cMidiEvent& event = work.events[i];
            if (p != 0.0f && kind(event) == kNoteOn)
            {
                // The seed is the note's tick before the position moves it, plus sv. Notes sharing
                // a tick therefore get the same velocity offset, clamped afterwards to 1..127.
                const uint32_t r =
                    JenkinsHash(static_cast<uint32_t>(event.fTime) + static_cast<uint32_t>(sv));
                const float z = HashToSigned(r);
                event.fData2 = static_cast<uint8_t>(std::clamp(
                    SaturatingFloatToInt(z * (p * 127.0f) + static_cast<float>(event.fData2) + 0.5f), 1,
                    127));
            }
            if (f != 0.0f)
            {
                const int32_t noise =
                    static_cast<int32_t>(static_cast<uint32_t>(event.fTime) + static_cast<uint32_t>(sp));
                // The noise shifts the time by HashNoise times f * 480 ticks, and the clamp keeps
                // it within 0..M. Nothing re-sorts the events afterwards.
                const int64_t moved =
                    int64_t{event.fTime} - SaturatingFloatToInt(HashNoise(noise) * (f * -480.0f));
                event.fTime = limitTime(moved, M);
            }
        }
    }

    ioEvents.assign(work.events, work.events + work.numEvents);
    ioLength = static_cast<float>(M);
}
