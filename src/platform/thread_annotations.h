// Clang's thread-safety attributes, so that the compiler checks which lock guards what and who
// must hold it (-Wthread-safety). Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define QV_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QV_THREAD_ATTRIBUTE(x)
#endif

#define QV_CAPABILITY(name) QV_THREAD_ATTRIBUTE(capability(name))
#define QV_SCOPED_CAPABILITY QV_THREAD_ATTRIBUTE(scoped_lockable)
#define QV_GUARDED_BY(mutex) QV_THREAD_ATTRIBUTE(guarded_by(mutex))
#define QV_PT_GUARDED_BY(mutex) QV_THREAD_ATTRIBUTE(pt_guarded_by(mutex))
#define QV_REQUIRES(...) QV_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define QV_EXCLUDES(...) QV_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define QV_ACQUIRE(...) QV_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define QV_RELEASE(...) QV_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define QV_TRY_ACQUIRE(...) QV_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define QV_RETURN_CAPABILITY(x) QV_THREAD_ATTRIBUTE(lock_returned(x))
#define QV_ASSERT_CAPABILITY(x) QV_THREAD_ATTRIBUTE(assert_capability(x))
#define QV_NO_THREAD_SAFETY_ANALYSIS QV_THREAD_ATTRIBUTE(no_thread_safety_analysis)
