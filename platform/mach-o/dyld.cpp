// Loaded-image list on dl_iterate_phdr: the main program first, then every
// shared object in load order, each with the address of its ELF header.
#include <mach-o/dyld.h>

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

struct Image {
  const mach_header *header;
  const char *name;
};

std::mutex gLock;             // guards the interned names
std::set<std::string> gNames; // every name handed out, kept for the process's life

const char *Intern(const std::string &s) { return gNames.insert(s).first->c_str(); }

std::vector<Image> Snapshot() {
  std::vector<Image> images;
  std::lock_guard<std::mutex> lock(gLock);
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *out) {
        const mach_header *header = nullptr;
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_offset == 0) {
            header =
                reinterpret_cast<const mach_header *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            break;
          }
        std::string name = info->dlpi_name ? info->dlpi_name : "";
        auto *list = static_cast<std::vector<Image> *>(out);
        if (list->empty() && name.empty()) { // the main program has no name here
          char path[PATH_MAX];
          ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
          name.assign(path, n > 0 ? size_t(n) : 0);
        }
        list->push_back({header, Intern(name)});
        return 0;
      },
      &images);
  return images;
}

} // namespace

UInt32 _dyld_image_count(void) { return UInt32(Snapshot().size()); }

const struct mach_header *_dyld_get_image_header(UInt32 image_index) {
  std::vector<Image> images = Snapshot();
  return image_index < images.size() ? images[image_index].header : nullptr;
}

const char *_dyld_get_image_name(UInt32 image_index) {
  std::vector<Image> images = Snapshot();
  return image_index < images.size() ? images[image_index].name : nullptr;
}
