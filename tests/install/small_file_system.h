#pragma once

#include <QString>

// A file system of its own, of the given size, mounted on a folder (root only, in a mount
// namespace of the test process's own), so that a full disk can be met for real. False where
// the system cannot (small_file_system_*.cpp); the test then skips.
bool MountSmallFileSystem(const QString &folder, int mebibytes);
// Makes the folder read-only where it stands, its files kept (a read-only mount of itself, root
// only, in the same private namespace), so that even root can write nothing there. False where
// the system cannot. UnmountSmallFileSystem undoes it.
bool MountReadOnly(const QString &folder);
void UnmountSmallFileSystem(const QString &folder);

// Takes every byte still free on the file system that holds the folder into a file there, as
// another program filling the disk would; false where it cannot.
bool FillFileSystem(const QString &filePath);
