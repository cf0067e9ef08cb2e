// The dynamic loader's list of loaded images, on Linux's dl_iterate_phdr.
// Index 0 is the main program; the others follow in load order. An image's
// "header" is the address where its ELF header is mapped, so a module finds
// itself in the list by comparing with &_mh_bundle_header.
// Threads: any; the list is read afresh on every call (the answers are a
// snapshot), and names handed out stay valid for the life of the process.
#pragma once
#include <MacTypes.h>

struct mach_header; // opaque: the image's mapped ELF header

UInt32 _dyld_image_count(void);
// NULL / NULL for an index at or beyond the count.
const struct mach_header *_dyld_get_image_header(UInt32 image_index);
const char *_dyld_get_image_name(UInt32 image_index);

// Stand-in: the linker names the start of the module being linked
// __ehdr_start, as it names a bundle's header _mh_bundle_header on the
// platform. Each module that uses it gets its own.
extern "C" const struct mach_header __ehdr_start __attribute__((visibility("hidden")));
#define _mh_bundle_header __ehdr_start
