#pragma once

#include "package_settings.h"

#include <QString>

// Reading pack.db. The reader knows no widgets: it gives an outcome, and the window turns the
// outcomes other than Loaded into notices that end the program.

enum class PackageOutcome {
    Loaded,
    Missing,         // no file at the path (a folder of that name does not count)
    Damaged,         // the decoded text does not hold exactly 32 fields
    VersionMismatch, // AddressTriple does not hold exactly three addresses
};

struct PackageLoad {
    PackageOutcome Outcome = PackageOutcome::Missing;
    // Missing: all empty. Damaged: all empty. VersionMismatch: everything but the three
    // addresses. Loaded: everything.
    PackageSettings Settings;
    // Set once the file is known to exist.
    QString ServiceNumber;
};

// The connection count a package's field gives: the default unless it is a whole number
// from 1 to the maximum.
int ConnectionCount(const QString &field);

// programFolder ends with its separator.
QString PackagePath(const QString &programFolder);

// Reads the package at packagePath. A file that cannot be opened, read or decoded fails with
// EFOpenError, EReadError, EOutOfMemory or EConvertError.
PackageLoad LoadPackage(const QString &packagePath);

// Reads the package a Windows program file carries after its image (and before its signature,
// when signed) by the same rules, as if the file ended where the package does. Missing when the
// file is not a PE file or carries nothing after its image.
PackageLoad LoadCarriedPackage(const QString &programPath);

// The program's own package: the file at packagePath when there is one, otherwise the one the
// program file carries; Missing (its notice naming packagePath) when neither is there.
PackageLoad LoadProgramPackage(const QString &packagePath, const QString &programPath);

// The notice that ends the program for an outcome other than Loaded; empty for Loaded.
QString PackageNotice(PackageOutcome outcome, const QString &packagePath);
