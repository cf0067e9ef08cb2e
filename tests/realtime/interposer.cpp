// Interposes the calls a real-time thread must not make, for the whole test
// program: the program's own definitions take precedence over the C
// library's, for the effect, the platform library and the C++ runtime alike.
// Each forwards to the C library (the allocator through its __libc_ entries,
// everything else through the next definition) and counts the call while the
// calling thread is inside a RealtimeWatch. Nothing here allocates.
#include "interposer.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

extern "C" {
// The C library's own allocator entries, declared here so that the replacements below forward to
// them directly instead of looking up the next definition through Next.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace rtwatch {
namespace {

// Both are per thread, so a watch counts only calls made by the thread it was constructed on, and
// calls from other threads never reach its counts.
thread_local bool tWatching = false;
thread_local Counts tCounts;

// Every wrapper shares this one helper by passing a pointer to the member to bump. For example,
// Note(&Counts::locks) adds one to tCounts.locks, but only while this thread's flag is set.
inline void Note(long Counts::*field) {
  if (tWatching)
    ++(tCounts.*field);
}

// The next definition of `name` after this program's: the C library's.
template <class F> F Next(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

} // namespace

// Constructing a watch zeroes this thread's counts before counting starts. A second watch on the
// same thread therefore discards the first one's totals, and its Stop also ends counting for the
// first.
RealtimeWatch::RealtimeWatch() {
  tCounts = Counts{};
  tWatching = true;
}

RealtimeWatch::~RealtimeWatch() { Stop(); }

// Only the first call ends counting. Later calls, including the one from the destructor, return
// the same thread-local counts unchanged, and these stay as they are until the next watch on this
// thread resets them.
const Counts &RealtimeWatch::Stop() {
  if (running_) {
    tWatching = false;
    running_ = false;
  }
  return tCounts;
}

} // namespace rtwatch

using rtwatch::Counts;
using rtwatch::Next;
using rtwatch::Note;

extern "C" {

// ------------------------------------------------------------- allocation

void *malloc(size_t n) {
  Note(&Counts::allocations);
  return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
  Note(&Counts::allocations);
  return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
  Note(&Counts::allocations);
  return __libc_realloc(p, n);
}
// free(nullptr) is still forwarded but is not counted, since it releases nothing.
void free(void *p) {
  if (p)
    Note(&Counts::frees);
  __libc_free(p);
}
void *aligned_alloc(size_t align, size_t n) {
  Note(&Counts::allocations);
  return __libc_memalign(align, n);
}
void *memalign(size_t align, size_t n) {
  Note(&Counts::allocations);
  return __libc_memalign(align, n);
}
int posix_memalign(void **out, size_t align, size_t n) {
  Note(&Counts::allocations);
  // Refuses an alignment that is not a power of two or not a multiple of the pointer size, leaving
  // *out untouched. For example, 24 fails because 24 & 23 is 16. The call is already counted even
  // when refused.
  if (align % sizeof(void *) != 0 || (align & (align - 1)) != 0)
    return 22; // EINVAL
  void *p = __libc_memalign(align, n);
  if (!p)
    return 12; // ENOMEM
  *out = p;
  return 0;
}

// ------------------------------------------------------------------ locks

int pthread_mutex_lock(pthread_mutex_t *m) {
  // Each wrapper resolves its next definition once, on its first call, through a function-local
  // static. Later calls reuse that pointer, and C++ makes the first initialisation safe across
  // threads.
  static auto next = Next<int (*)(pthread_mutex_t *)>("pthread_mutex_lock");
  Note(&Counts::locks);
  return next(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t *l) {
  static auto next = Next<int (*)(pthread_rwlock_t *)>("pthread_rwlock_rdlock");
  Note(&Counts::locks);
  return next(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t *l) {
  static auto next = Next<int (*)(pthread_rwlock_t *)>("pthread_rwlock_wrlock");
  Note(&Counts::locks);
  return next(l);
}
// A condition wait blocks like a lock, so it is counted among the locks.
int pthread_cond_wait(pthread_cond_t *c, pthread_mutex_t *m) {
  static auto next = Next<int (*)(pthread_cond_t *, pthread_mutex_t *)>("pthread_cond_wait");
  Note(&Counts::locks);
  return next(c, m);
}

// ----------------------------------------------------------------- sleeps

int nanosleep(const struct timespec *t, struct timespec *rest) {
  static auto next = Next<int (*)(const struct timespec *, struct timespec *)>("nanosleep");
  Note(&Counts::sleeps);
  return next(t, rest);
}
int clock_nanosleep(clockid_t c, int flags, const struct timespec *t, struct timespec *rest) {
  static auto next =
      Next<int (*)(clockid_t, int, const struct timespec *, struct timespec *)>("clock_nanosleep");
  Note(&Counts::sleeps);
  return next(c, flags, t, rest);
}
int usleep(useconds_t us) {
  static auto next = Next<int (*)(useconds_t)>("usleep");
  Note(&Counts::sleeps);
  return next(us);
}
unsigned sleep(unsigned s) {
  static auto next = Next<unsigned (*)(unsigned)>("sleep");
  Note(&Counts::sleeps);
  return next(s);
}

// ----------------------------------------------------------------- writes

ssize_t write(int fd, const void *p, size_t n) {
  static auto next = Next<ssize_t (*)(int, const void *, size_t)>("write");
  Note(&Counts::writes);
  return next(fd, p, n);
}
ssize_t writev(int fd, const struct iovec *v, int n) {
  static auto next = Next<ssize_t (*)(int, const struct iovec *, int)>("writev");
  Note(&Counts::writes);
  return next(fd, v, n);
}
ssize_t pwrite(int fd, const void *p, size_t n, off_t at) {
  static auto next = Next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
  Note(&Counts::writes);
  return next(fd, p, n, at);
}
// The C library's stdio writes reach the kernel without passing through
// `write` above, so the writers themselves are watched too.
size_t fwrite(const void *p, size_t size, size_t n, FILE *f) {
  static auto next = Next<size_t (*)(const void *, size_t, size_t, FILE *)>("fwrite");
  Note(&Counts::writes);
  return next(p, size, n, f);
}
int fputs(const char *s, FILE *f) {
  static auto next = Next<int (*)(const char *, FILE *)>("fputs");
  Note(&Counts::writes);
  return next(s, f);
}
int puts(const char *s) {
  static auto next = Next<int (*)(const char *)>("puts");
  Note(&Counts::writes);
  return next(s);
}
int fputc(int c, FILE *f) {
  static auto next = Next<int (*)(int, FILE *)>("fputc");
  Note(&Counts::writes);
  return next(c, f);
}
int putchar(int c) {
  static auto next = Next<int (*)(int)>("putchar");
  Note(&Counts::writes);
  return next(c);
}
int vfprintf(FILE *f, const char *format, va_list args) {
  static auto next = Next<int (*)(FILE *, const char *, va_list)>("vfprintf");
  Note(&Counts::writes);
  return next(f, format, args);
}
int fprintf(FILE *f, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // fprintf and printf go through the vfprintf wrapper above rather than through Next. Each call
  // is thus counted exactly once as a write; printf passes stdout.
  const int n = vfprintf(f, format, args);
  va_end(args);
  return n;
}
int printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vfprintf(stdout, format, args);
  va_end(args);
  return n;
}
// Every fopen counts as a write whatever its mode, so opening a file only for reading on a watched
// thread still shows up.
FILE *fopen(const char *path, const char *mode) {
  static auto next = Next<FILE *(*)(const char *, const char *)>("fopen");
  Note(&Counts::writes);
  return next(path, mode);
}

} // extern "C"
