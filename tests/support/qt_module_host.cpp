// For the tests that link the Qt module's objects as a unit (the preview
// dialog, the Qt device context): those objects get the library's table as
// the module's entry would hand it to them.
#include "platform/qt/host.h"
#include "platform/qt_module.h"

namespace {
[[maybe_unused]] const bool kHostSet = (kesta::qt::SetHost(&kesta::QtModuleHost()), true);
}
