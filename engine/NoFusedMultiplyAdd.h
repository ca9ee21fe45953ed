#pragma once

// Included by the units with AVX-512 forms, after their other headers:
// AVX-512 carries fused multiply-adds, which the compiler would otherwise
// form from a product and a sum. Products and sums must stay apart for every
// vector form to give the bits of its narrow form.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC optimize("fp-contract=off")
#elif defined(__clang__)
 #pragma clang fp contract(off)
#endif
