// SE_SANITIZER_BUILD is 1 when this translation unit is compiled with a
// sanitizer that brings its own allocator (address, thread, memory): the
// validator then counts allocations through the sanitizer's hooks instead of
// defining malloc itself.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SE_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define SE_SANITIZER_BUILD 1
#endif
#endif
#ifndef SE_SANITIZER_BUILD
#define SE_SANITIZER_BUILD 0
#endif
