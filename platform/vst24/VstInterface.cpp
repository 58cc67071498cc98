/*
 * Copies text into host buffers, at most iCapacity - 1 bytes followed by a zero; a null text
 * yields an empty string.
 */
#include "platform/vst24/VstInterface.h"

#include <cstring>

namespace vst24
{
void copyString(char* oBuffer, const char* iText, size_t iCapacity)
{
    if (oBuffer == nullptr || iCapacity == 0)
        return;
    const size_t length = iText ? strnlen(iText, iCapacity - 1) : 0;
    if (length > 0)
        memcpy(oBuffer, iText, length);
    oBuffer[length] = 0;
}
} // namespace vst24
