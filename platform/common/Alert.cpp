#include "platform/common/Alert.h"

#include "platform/common/StringUtils.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

double AsciiToDouble(const char* iText)
{
    return iText ? strtod_l(iText, nullptr, GetCLocale()) : 0.0;
}

int32_t AsciiToInt(const char* iText)
{
    if (!iText)
        return 0;
    const long long value = strtoll_l(iText, nullptr, 10, GetCLocale());
    return int32_t(std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max()));
}
