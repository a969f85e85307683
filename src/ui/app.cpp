#include "ui/app.h"

#include <cstdio>

namespace ergovant {

// The window arrives with the desktop-program work; until then the program says so plainly.
int run_desktop_app(int, char**) {
    std::fputs("桌面界面尚未构建。\n", stderr);
    return 1;
}

}  // namespace ergovant
