/*
 * Preloaded in the leak-checking pass: dlclose keeps Mesa's and LLVM's
 * modules loaded, so the leak checker can still name what they leak when the
 * process ends. Every other library, our plug-ins among them, is closed for
 * real, so unloading them stays checked.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

static int isDriver(const char* name) {
    static const char* const DRIVERS[] = {"_dri.so", "libLLVM", "libgallium", "libglapi", "libEGL_mesa", "libGLX_mesa"};
    for (size_t i = 0; name != NULL && i < sizeof DRIVERS / sizeof DRIVERS[0]; ++i) {
        if (strstr(name, DRIVERS[i]) != NULL) return 1;
    }
    return 0;
}

int dlclose(void* handle) {
    struct link_map* map = NULL;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != NULL && isDriver(map->l_name)) {
        return 0;
    }
    int (*realDlclose)(void*) = (int (*)(void*))dlsym(RTLD_NEXT, "dlclose");
    return realDlclose(handle);
}
