#pragma once
// Whether this build runs under a sanitizer whose allocator stands in for the C library's: it
// keeps freed memory in quarantine and has heaps of its own, so resident sizes and heap releases
// say nothing about the program there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARNELA_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARNELA_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifndef VARNELA_SANITIZER_ALLOCATOR
#define VARNELA_SANITIZER_ALLOCATOR 0
#endif
