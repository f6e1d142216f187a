// What the processor offers beyond baseline x86-64, asked once per process. The inner loops of the
// forward models carry further builds of their code for AVX2 (and, for the EM61 model and
// inversion, AVX-512) and choose one at run time with this; every build gives the same numbers to
// the last bit.
#pragma once

namespace odx_physics {

// True when the processor runs AVX2 instructions; always false off x86-64.
bool ProcessorHasAVX2();
// True when the processor runs AVX-512F instructions and the system keeps their registers; always
// false off x86-64.
bool ProcessorHasAVX512();

}  // namespace odx_physics

// Function attributes of the builds: ODX_TARGET_AVX2 and ODX_TARGET_AVX512 (the latter with the
// compiler asked to use the full 512-bit registers, which it otherwise avoids). Defined only where
// the compiler can build them (x86-64 with GCC or Clang).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ODX_HAS_WIDE_BUILDS 1
#define ODX_TARGET_AVX2 __attribute__((target("avx2")))
#if defined(__clang__)
#define ODX_TARGET_AVX512 __attribute__((target("avx512f"), min_vector_width(512)))
#else
#define ODX_TARGET_AVX512 __attribute__((target("avx512f,prefer-vector-width=512")))
#endif
#endif
