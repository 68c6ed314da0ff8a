#include "disk_sync.h"

#include <QFileDevice>
#include <io.h>
#include <windows.h>

bool SyncToDisk(QFileDevice &file)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return file.flush() && handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}
