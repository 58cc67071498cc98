#pragma once
// Alert box, text-edit window and key state of the whole process, and the runtime library's lenient
// number conversions.
#include <cstdint>

// The leading number of the text (strtod in the "C" locale), 0 when there is none.
double AsciiToDouble(const char* iText); // [any]

// The leading decimal integer of the text (leading blanks, an optional sign, digits), 0 when there is
// none; out-of-range values are clamped to 32 bits.
int32_t AsciiToInt(const char* iText); // [any]
