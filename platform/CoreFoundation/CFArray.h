// Ordered collections of values.
#pragma once
#include "CFBase.h"

// A CFMutableArrayRef converts implicitly to CFArrayRef, so the read calls below accept either
// kind of array, while the calls that change an array take only the mutable type.
typedef const struct __CFArray *CFArrayRef;
typedef struct __CFArray *CFMutableArrayRef;

// Retain and release receive the array's allocator along with the value, so a callback could tie a
// value's lifetime to that allocator.
typedef const void *(*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void *value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void *value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void *value);
typedef Boolean (*CFArrayEqualCallBack)(const void *value1, const void *value2);
// Per-array value hooks passed at creation; any of the function pointers may be set, and
// kCFTypeArrayCallBacks is the ready-made set for CF objects.
struct CFArrayCallBacks {
  CFIndex version;
  CFArrayRetainCallBack retain;
  CFArrayReleaseCallBack release;
  CFArrayCopyDescriptionCallBack copyDescription;
  CFArrayEqualCallBack equal;
};
// Values are CF objects: retained, released, compared with CFEqual.
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

// The context pointer given to CFArrayApplyFunction arrives here unchanged as the second argument.
typedef void (*CFArrayApplierFunction)(const void *value, void *context);

CFTypeID CFArrayGetTypeID(void);
CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void **values, CFIndex numValues,
                         const CFArrayCallBacks *callBacks);
CFArrayRef CFArrayCreateCopy(CFAllocatorRef alloc, CFArrayRef theArray);
// Unlike CFArrayCreate, no initial values are given; a capacity and the callbacks are the only
// inputs.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                       const CFArrayCallBacks *callBacks);
CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                           CFArrayRef theArray);
CFIndex CFArrayGetCount(CFArrayRef theArray);
// NULL when idx is out of range.
const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
// The read calls from here to CFArrayApplyFunction select their elements with a CFRange of
// location and length rather than with a single index.
void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void **values);
Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void *value);
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void *value);
void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier,
                          void *context);
// From here on, each call needs a mutable array and changes it in place.
void CFArrayAppendValue(CFMutableArrayRef theArray, const void *value);
void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void *value);
void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void *value);
void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx);
void CFArrayRemoveAllValues(CFMutableArrayRef theArray);
