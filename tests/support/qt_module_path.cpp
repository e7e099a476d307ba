// Linked into every test program: the library's objects are linked in, so the
// loader would look for the Qt module next to the test; it takes the module
// the build made instead, through the same loader a client's library runs.
#include "platform/qt_module.h"

namespace {
[[maybe_unused]] const bool kModulePathSet = (kesta::SetQtModulePath(KESTA_TEST_QT_MODULE), true);
}
