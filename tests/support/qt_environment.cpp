// SPDX-License-Identifier: Apache-2.0
// Linked into the tests that draw with Qt or need its cursor.
#include "qt_environment.h"

namespace {

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new kesta::test::QtEnvironment);

}  // namespace
