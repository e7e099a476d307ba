// SPDX-License-Identifier: Apache-2.0
// A QApplication for the whole test program, as a client with a GUI runs
// one: made before the first test and ended after the last, on the main
// thread.  Link support/qt_environment.cpp for the plain one; a test that
// needs the application made otherwise registers a derived one itself.
#ifndef KESTA_TEST_QT_ENVIRONMENT_H
#define KESTA_TEST_QT_ENVIRONMENT_H

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace kesta::test {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Qt keeps argc and argv for the application's life.
        static int argc = 1;
        static char name[] = "kesta-test";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app.reset(); }

private:
    std::unique_ptr<QApplication> app;
};

}  // namespace kesta::test

#endif
