// Built without Qt: every start is headless.
#include "platform/ui/backend.h"

namespace ui {

std::unique_ptr<Backend> MakeQtBackend(Application&, const char*) { return nullptr; }
bool DisplayAvailable() { return false; }

}  // namespace ui
