#pragma once

#include "package_reader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Runs the built packtool as a publisher would, and the settings the tests write with it.

struct ToolRun {
    int status = -1;
    QString out;
    QString err;
};

ToolRun Packtool(const QStringList &arguments);

QByteArray ReadFile(const QString &path);

// The launcher name SettingArguments gives: not ASCII, so the GBK conversion is exercised.
extern const QString launcher;

QStringList SettingArguments();

class PacktoolTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString file(const QString &name) const { return dir.filePath(name); }

    // Whether a load holds exactly what SettingArguments wrote.
    static void ExpectWrittenSettings(const PackageLoad &load);
    static void ExpectWrittenSettings(const QString &path) { ExpectWrittenSettings(LoadPackage(path)); }
};
