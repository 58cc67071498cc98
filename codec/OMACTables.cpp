#include "codec/OMACTables.h"

#include <cmath>

namespace
{
float sStepTable[256];
float sStartTable[256];

void Build()
{
    for (int i = 0; i < 256; ++i)
    {
        // Double exponent, converted to single before the reciprocal, so entries match stored files bit for
        // bit.
        const double x = (i - 30) * 0.1;
        const float p = static_cast<float>(std::exp2(x));
        sStepTable[i] = 1.0f / p;
    }
    const double kExponentFactor = 0.12598425196850394; // 16/127
    sStartTable[0] = 0.0f;
    for (int i = 1; i < 128; ++i)
        sStartTable[i] = static_cast<float>(-std::exp2((128 - i) * kExponentFactor) * std::exp2(-16.0));
    for (int i = 128; i < 256; ++i)
        sStartTable[i] = static_cast<float>(std::exp2((i - 128) * kExponentFactor) * std::exp2(-16.0));
}
} // namespace

const float kOMACTypeFactor[kOMACNumTypes] = {0.0f,         1.0f / 16.0f, 1.0f / 64.0f,  1.0f / 256.0f,
                                              1.0f / 16.0f, 1.0f / 64.0f, 1.0f / 256.0f, 1.0f / 16.0f,
                                              1.0f / 64.0f, 1.0f / 256.0f};

const float (&kOMACStepTable)[256] = sStepTable;
const float (&kOMACStartTable)[256] = sStartTable;

void BuildOMACTables()
{
    // A function-local static rather than std::call_once, whose inline code reads the C++ runtime's
    // thread-locals (see the TLS model in the top CMakeLists.txt).
    static const bool built = (Build(), true);
    (void)built;
}
