#include "shell/QtFontWarmup.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <dlfcn.h>
#endif

namespace zorva {

QtFontWarmup::QtFontWarmup() {
#ifdef Q_OS_LINUX
    // Qt's own fontconfig, loaded with Qt: the program needs no headers or
    // library of its own for one call.
    using Init = int (*)();
    if (auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit")))
        thread_ = std::thread(init);
#endif
}

} // namespace zorva
