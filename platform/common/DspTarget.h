#pragma once
// QRV_DSP_TARGET_BEGIN("avx") ... QRV_DSP_TARGET_END: every function defined between them, the inline ones
// of headers included there too, is compiled for that instruction set (called only where the processor
// runs it). g++ takes a target for the region; clang takes the same attribute on each function in it.
#define QRV_DSP_PRAGMA(iText) _Pragma(#iText)
#if defined(__clang__)
#define QRV_DSP_TARGET_BEGIN(iTarget)                                                                        \
    QRV_DSP_PRAGMA(clang attribute push(__attribute__((target(iTarget))), apply_to = function))
#define QRV_DSP_TARGET_END QRV_DSP_PRAGMA(clang attribute pop)
#else
#define QRV_DSP_TARGET_BEGIN(iTarget) QRV_DSP_PRAGMA(GCC push_options) QRV_DSP_PRAGMA(GCC target(iTarget))
#define QRV_DSP_TARGET_END QRV_DSP_PRAGMA(GCC pop_options)
#endif
