// TAMBER_MALLOC_WRAPPED is 1 where a test program of its own may wrap malloc to watch the
// requests, 0 under AddressSanitizer, which owns malloc in its builds.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TAMBER_MALLOC_WRAPPED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAMBER_MALLOC_WRAPPED 0
#endif
#endif
#ifndef TAMBER_MALLOC_WRAPPED
#define TAMBER_MALLOC_WRAPPED 1
#endif
