#include "platform/common/Alert.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace
{

// Number text is read in the "C" locale whatever locale the host has set.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

} // namespace

double AsciiToDouble(const char* iText)
{
    return iText ? strtod_l(iText, nullptr, cLocale()) : 0.0;
}

int32_t AsciiToInt(const char* iText)
{
    if (!iText)
        return 0;
    const long long value = strtoll_l(iText, nullptr, 10, cLocale());
    return int32_t(std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max()));
}
