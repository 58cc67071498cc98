#pragma once
// Whether this processor runs AVX: the vector kernels that have an AVX form (a per-function target) pick it
// by this, asked once at load.
#if defined(__GNUC__) && defined(__x86_64__)
#define QRV_DSP_HAS_AVX 1
#else
#define QRV_DSP_HAS_AVX 0
#endif

namespace OmxDsp
{

#if QRV_DSP_HAS_AVX
// __builtin_cpu_init first: this may run before the constructors that would have called it. // [any]
inline bool CpuHasAvx()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
#else
inline bool CpuHasAvx()
{
    return false;
}
#endif

// Read by the kernels' dispatch; false until the library's constructors ran, so a kernel called before
// them takes its baseline form (the same results).
inline const bool kCpuHasAvx = CpuHasAvx();

} // namespace OmxDsp
