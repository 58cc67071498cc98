// The plug factory: a constant table of the 22 type names, searched on every call, so the factory
// needs no lazily filled map and is safe from any thread.
#include "effects/cAEDelayPlug.h"
#include "effects/cAEFilterPlugs.h"
#include "effects/cAEGainPlug.h"
#include "effects/cAEPanWidthPlug.h"
#include "effects/ModernCompPlugIn.h"
#include "effects/OvexVerbPlugIn.h"
#include "effects/cAEMagicDistortion.h"
#include "effects/cAESaturatingLimiter.h"
#include "effects/cAESingleBandDistortion.h"
#include "effects/cAEExtendedVSTPlug.h"
#include "effects/iAEPlug.h"

#include <cstring>

namespace
{
using tMakePlug = std::shared_ptr<iAEPlug> (*)();

// Builds a default-constructed plug and returns it as the shared iAEPlug interface, so every class
// fits the one tMakePlug signature the table stores.
template <class tPlug> std::shared_ptr<iAEPlug> make()
{
    return std::make_shared<tPlug>();
}
// Passes kType to the plug's constructor, so one class can serve several names: "lp6" and "hp6"
// both build cAELHP6Plug, with 0 and 1.
template <class tPlug, int kType> std::shared_ptr<iAEPlug> makeTyped()
{
    return std::make_shared<tPlug>(kType);
}

struct cPlugType
{
    const char* fName;
    tMakePlug fMake; // null: a type whose plug is not built in this library yet
};

// Names are matched exactly and case-sensitively, and the first match wins, so a repeated name
// would hide every later entry of that name.
constexpr cPlugType kPlugTypes[] = {
    {"gain", make<cAEGainPlug>},
    {"zrgain", make<cAEZRGainPlug>},
    {"delay", make<cAEDelayPlug>},
    {"panWidth", make<cAEPanWidthPlug>},
    {"lp6", makeTyped<cAELHP6Plug, 0>},
    {"hp6", makeTyped<cAELHP6Plug, 1>},
    {"lp12", makeTyped<cAEBiQuadPlug, cAEBiQuadPlug::eType_LowPass>},
    {"bp12", makeTyped<cAEBiQuadPlug, cAEBiQuadPlug::eType_BandPass>},
    {"hp12", makeTyped<cAEBiQuadPlug, cAEBiQuadPlug::eType_HighPass>},
    {"notch12", makeTyped<cAEBiQuadPlug, cAEBiQuadPlug::eType_Notch>},
    {"lpShelf", makeTyped<cAEBiQuadPlug, cAEBiQuadPlug::eType_LowShelf>},
    {"hpShelf", makeTyped<cAEBiQuadPlug, cAEBiQuadPlug::eType_HighShelf>},
    {"bpPeak", makeTyped<cAEBiQuadPlug, cAEBiQuadPlug::eType_Peak>},
    {"satLimit", make<cAESaturatingLimiter>},
    {"distort", make<cAESingleBandDistortion>},
    {"modernSoftComp", make<ModernCompPlugIn>},
    {"tapeSat", MakeTapeSatPlug},
    {"roomVerb", makeTyped<OvexVerbPlugIn, 1>},
    {"hallVerb", makeTyped<OvexVerbPlugIn, 2>},
    {"plateVerb", makeTyped<OvexVerbPlugIn, 3>},
    {"ambienceVerb", makeTyped<OvexVerbPlugIn, 0>},
    {"magicDistort", make<cAEMagicDistortion>},
};
// Holds the table at the 22 types the opening comment names; adding a type means changing both.
static_assert(sizeof(kPlugTypes) / sizeof(kPlugTypes[0]) == 22);
} // namespace

// The store argument is unnamed and not used. An empty or unknown name matches no entry and yields
// null.
std::shared_ptr<iAEPlug> CreateAEPlug(const std::string& iTypeName, const std::shared_ptr<Model::iStore>&)
{
    for (const cPlugType& type : kPlugTypes)
        if (iTypeName == type.fName)
            return type.fMake ? type.fMake() : nullptr;
    return nullptr;
}
