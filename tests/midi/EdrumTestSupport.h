#pragma once
// A mapping table for the e-drum tests and a filter driven by parameter names: entry k plays master
// note k (entry 1 plays 38), kit-piece slot Kick (entry 2 Hihat), choke note k + 60.
#include "midi/MidiEventUtils.h"
#include "midi/cZRMidiFilterEdrummingandCustomMapping.h"
#include "tests/midi/MidiBlockTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qrvtest
{

inline std::string edrumTable(int iNumEntries = 45)
{
    std::string text = "Pad,MasterMapNoteNr,KitPieceSlot,ChokeNoteNr\r\n(ignored),,,\r\n";
    for (int k = 0; k < iNumEntries; ++k)
        text += "pad" + std::to_string(k) + "," + std::to_string(k == 1 ? 38 : k) + "," +
                (k == 2 ? "KPS_Hihat" : "KPS_Kick") + "," + std::to_string(k + 60) + "\r\n";
    return text;
}

using tParams = std::vector<std::pair<const char*, float>>;

// The index of a parameter name, -1 when none.
inline int edrumParamIndex(iZRSlimSlaveParamInterface& iFilter, const std::string& iName)
{
    for (int i = 0; i < iFilter.getNumParams(); ++i)
    {
        char name[kZRParamNameBytes] = {};
        iFilter.getParamName(i, name);
        if (iName == name)
            return i;
    }
    return -1;
}

struct cEdrumFilter
{
    explicit cEdrumFilter(const std::string& iTable = edrumTable())
    {
        const cCsvTable table(iTable.c_str(), -1, ',', '"', '\r', '\n');
        fLoadResult = fFilter.loadMappingTable(table);
    }
    void set(const char* iName, float iValue)
    {
        const int index = edrumParamIndex(fFilter, iName);
        ASSERT_NE(index, -1) << iName;
        fFilter.setParam(index, iValue);
    }
    void set(const tParams& iParams)
    {
        for (const auto& [name, value] : iParams)
            set(name, value);
    }
    // One live block of 64 frames.
    std::vector<tEvent> block(const std::vector<tEvent>& iEvents)
    {
        std::vector<cMidiEvent> events;
        for (const tEvent& e : iEvents)
            events.push_back(makeMidiEvent(e[0], e[1], e[2], e[3]));
        fFilter.beginBlock(64);
        for (cMidiEvent& event : events)
            fFilter.processEvent(event, true);
        fFilter.endBlock();
        return eventsOf(static_cast<int>(events.size()), events.data());
    }

    cZRMidiFilterEdrummingandCustomMapping fFilter;
    int fLoadResult = -1;
};

} // namespace qrvtest
