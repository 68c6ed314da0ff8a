#include "small_file_system.h"

// Windows mounts no file system of a chosen size on a folder without a disk image driver.
bool MountSmallFileSystem(const QString &, int)
{
    return false;
}

// Nor does it deny writes to a folder for its owner without changing its access list for good.
bool MountReadOnly(const QString &)
{
    return false;
}

void UnmountSmallFileSystem(const QString &) {}

bool FillFileSystem(const QString &)
{
    return false;
}
