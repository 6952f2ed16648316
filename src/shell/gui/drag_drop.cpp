#include "shell/gui/shell.h"

namespace corvala::shell {

void Shell::install_drag_and_drop() {}

}  // namespace corvala::shell
