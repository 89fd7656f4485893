#include "viewing/GlDriverPin.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace kv::viewing {

void keepGlDriverLoaded() {
#if defined(__SANITIZE_ADDRESS__)
  std::vector<std::string> modules;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("_dri.so") != std::string::npos ||
            name.find("libgallium") != std::string::npos ||
            name.find("libGLX_mesa") != std::string::npos ||
            name.find("libEGL_mesa") != std::string::npos) {
          static_cast<std::vector<std::string>*>(data)->push_back(name);
        }
        return 0;
      },
      &modules);
  // RTLD_NOLOAD: only modules already loaded; RTLD_NODELETE keeps them to the end. The handle's
  // extra reference is deliberately never released.
  for (const auto& m : modules) dlopen(m.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace kv::viewing
