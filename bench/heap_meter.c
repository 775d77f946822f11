/* heap_meter: counts the live heap bytes of a process and their peak, for the memory mode of the
 * benchmark. Loaded with LD_PRELOAD so that every malloc of the process, GLib's included, comes
 * here; kept out of the benchmark binary itself so that the time and instruction figures do not
 * pay for the counting.
 *
 * A block counts with its usable size (what the allocator really set aside for it), so the figures
 * include the allocator's rounding. Not thread-safe beyond what relaxed atomics give: the
 * benchmark runs on one thread. */
#define _GNU_SOURCE
#include <errno.h>
#include <malloc.h>
#include <stddef.h>
#include <unistd.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *block, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void *block);

/* Signed: a block the loader allocated before this meter was in place may be freed through it,
 * which takes the count below what it started from, but never breaks the comparisons. */
static long live_bytes;
static long peak_bytes;

static void *counted(void *block) {
  if (block != NULL) {
    const long live =
        __atomic_add_fetch(&live_bytes, (long) malloc_usable_size(block), __ATOMIC_RELAXED);
    if (live > __atomic_load_n(&peak_bytes, __ATOMIC_RELAXED))
      __atomic_store_n(&peak_bytes, live, __ATOMIC_RELAXED);
  }
  return block;
}

static void uncount(void *block) {
  if (block != NULL)
    __atomic_sub_fetch(&live_bytes, (long) malloc_usable_size(block), __ATOMIC_RELAXED);
}

void *malloc(size_t size) { return counted(__libc_malloc(size)); }

void *calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }

void free(void *block) {
  uncount(block);
  __libc_free(block);
}

void *realloc(void *block, size_t size) {
  const size_t old_size = block != NULL ? malloc_usable_size(block) : 0;
  void *moved = __libc_realloc(block, size);
  /* A failed realloc leaves the old block in place; realloc (block, 0) frees it. */
  if (moved == NULL && size != 0)
    return NULL;
  __atomic_sub_fetch(&live_bytes, (long) old_size, __ATOMIC_RELAXED);
  return counted(moved);
}

void *memalign(size_t alignment, size_t size) {
  return counted(__libc_memalign(alignment, size));
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **ret_block, size_t alignment, size_t size) {
  if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
    return EINVAL;
  void *block = memalign(alignment, size);
  if (block == NULL)
    return ENOMEM;
  *ret_block = block;
  return 0;
}

void *valloc(size_t size) { return memalign((size_t) sysconf(_SC_PAGESIZE), size); }

/* Starts a new peak from what is live now, and returns that baseline. */
long heap_meter_reset_peak(void) {
  const long live = __atomic_load_n(&live_bytes, __ATOMIC_RELAXED);
  __atomic_store_n(&peak_bytes, live, __ATOMIC_RELAXED);
  return live;
}

long heap_meter_peak(void) { return __atomic_load_n(&peak_bytes, __ATOMIC_RELAXED); }
