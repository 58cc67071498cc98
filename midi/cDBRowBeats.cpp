#include "midi/cDBRowBeats.h"

#include <iterator>

namespace
{

// An id is its index in these tables, so the order must stay in step with kHHType_NoData,
// kSNType_NoData and the mode ids the query compares.
constexpr const char* kHHTypeNames[] = {"HH", "OpenHH", "Ride", "NoData"};
constexpr const char* kSNTypeNames[] = {"Snare", "SideStick", "NoData"};
constexpr const char* kGridModeNames[] = {"Search", "Replace", "Ignore"};
constexpr const char* kGridSwingNames[] = {"Any", "Straight", "Swing"};

template <size_t N> const char* nameOf(const char* const (&iNames)[N], int iId)
{
    // Negative or too-large ids give the empty text rather than reading outside the table.
    return iId >= 0 && static_cast<size_t>(iId) < N ? iNames[iId] : "";
}

template <size_t N> int idOf(const char* const (&iNames)[N], const std::string& iName)
{
    // The comparison is exact and case-sensitive, and the first match wins.
    for (size_t i = 0; i < N; ++i)
        if (iName == iNames[i])
            return static_cast<int>(i);
    return -1;
}

} // namespace

const char* HHTypeIdToName(int iId)
{
    return nameOf(kHHTypeNames, iId);
}

int HHTypeNameToId(const std::string& iName)
{
    return idOf(kHHTypeNames, iName);
}

const char* SNTypeIdToName(int iId)
{
    return nameOf(kSNTypeNames, iId);
}

int SNTypeNameToId(const std::string& iName)
{
    return idOf(kSNTypeNames, iName);
}

int GridModeNameToId(const std::string& iName)
{
    return idOf(kGridModeNames, iName);
}

int GridSwingNameToId(const std::string& iName)
{
    return idOf(kGridSwingNames, iName);
}
