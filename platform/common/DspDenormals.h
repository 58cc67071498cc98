#pragma once
// cScopedFlushDenormals: flush-to-zero and denormals-are-zero on this thread for one scope, the earlier
// mode restored after. For code whose loops carry no guards of their own (a hosted library) or whose
// results it leaves exact.
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

class cScopedFlushDenormals
{
public:
#if defined(__SSE__) || defined(__x86_64__)
    // MXCSR's flush-to-zero (bit 15) and denormals-are-zero (bit 6).
    static constexpr unsigned kFlags = 0x8040u;

    // [audio]
    cScopedFlushDenormals() : fSaved(_mm_getcsr())
    {
        _mm_setcsr(fSaved | kFlags);
    }
    ~cScopedFlushDenormals()
    {
        _mm_setcsr(fSaved);
    }
    // Whether both are on for this thread. // [any]
    static bool active()
    {
        return (_mm_getcsr() & kFlags) == kFlags;
    }

private:
    unsigned fSaved;
#else
    static bool active()
    {
        return false;
    }
#endif

public:
    cScopedFlushDenormals(const cScopedFlushDenormals&) = delete;
    cScopedFlushDenormals& operator=(const cScopedFlushDenormals&) = delete;
};
