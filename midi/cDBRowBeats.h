#pragma once
// One groove of the beats database: names from its file name and measures of its first bar, with the
// 16-step hit patterns of hi-hat, snare and kick; and the type names the GUI and the query use.
#include <cstdint>
#include <string>

struct cDBRowBeats
{
    std::string fileName; // the resource name as listed, ".mid" included
    std::string group;
    std::string variant; // empty for the main variation
    std::string library; // empty for rows built from files
    std::string category;
    std::string timeSign; // such as "4/4"
    float tempo = 0.0f;
    bool isBeat = true;
    bool isFill = false;
    float swing = 0.5f;
    float complexity = 0.0f;
    float intensity = 0.0f;
    int32_t hhType = 0;
    int32_t snType = 0;
    int32_t hhVelocityPattern = 0;
    int32_t snVelocityPattern = 0;
    int32_t kkVelocityPattern = 0;
    bool isFavorite = false;
};

// Hi-hat types 0 "HH", 1 "OpenHH", 2 "Ride", 3 "NoData"; snare types 0 "Snare", 1 "SideStick",
// 2 "NoData". Names to ids give -1 for any other text, ids to names the empty text for any other number.
const char* HHTypeIdToName(int iId);
int HHTypeNameToId(const std::string& iName);
const char* SNTypeIdToName(int iId);
int SNTypeNameToId(const std::string& iName);
// Grid modes "Search" 0, "Replace" 1, "Ignore" 2; swing modes "Any" 0, "Straight" 1, "Swing" 2.
int GridModeNameToId(const std::string& iName);
int GridSwingNameToId(const std::string& iName);

constexpr int kHHType_NoData = 3;
constexpr int kSNType_NoData = 2;
// The 16 bits a hit pattern can use (steps 0..15 on bits 23, 21, 20, 18, ... 0).
constexpr int32_t kHitPatternMask = 0xB6DB6D;
