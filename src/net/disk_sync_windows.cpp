/*
 * Forces file data to the disk on Windows, mapping the C runtime descriptor to its system handle
 * and calling FlushFileBuffers.
 */
#include "disk_sync.h"

#include <QFileDevice>
#include <io.h>
#include <windows.h>

bool SyncToDisk(QFileDevice &file)
{
    return file.flush() && SyncDescriptorToDisk(file.handle());
}

bool SyncDescriptorToDisk(int descriptor)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}
