/*
 * Fetches the bound string into the wrap's buffer and returns a pointer into it.
 */
#include "platform/common/Model/cStringWrap.h"

namespace Model
{

const char* cStringWrap::get()
{
    fStore->getString(fId, fText);
    return fText.c_str();
}

} // namespace Model
