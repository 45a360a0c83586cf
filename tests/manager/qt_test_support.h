// For the manager's Qt tests: one QApplication for the whole test program
// (on the offscreen platform under ctest), and screenshots kept in the build
// tree as test artefacts.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace qv70::test {

inline QApplication& QtApp() {
    static int argc = 1;
    static char name[] = "qv70-qt-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv); // lives until the process ends
    return *app;
}

// Fixtures whose members are widgets: the application exists before them.
class QtFixture : public ::testing::Test {
protected:
    QtFixture() { QtApp(); }
};

// A QCoreApplication::exit() leaves every later event loop ending at once;
// running the main loop once clears that.
inline void ClearQuitState() {
    QTimer::singleShot(0, &QtApp(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// Saves the widget as build/<preset>/test-tmp/screenshots/<name>.png; returns the path.
inline std::string SaveScreenshot(QWidget& widget, const std::string& name) {
    const QString folder = QString(QV70_TEST_TMP) + "/screenshots";
    QDir().mkpath(folder);
    const QString path = folder + "/" + QString::fromStdString(name) + ".png";
    widget.grab().save(path);
    return path.toStdString();
}

} // namespace qv70::test
