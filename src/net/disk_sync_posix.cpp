/*
 * Forces file data to the disk with fsync, after Qt's own buffer is flushed.
 */
#include "disk_sync.h"

#include <QFileDevice>
#include <unistd.h>

bool SyncToDisk(QFileDevice &file)
{
    return file.flush() && SyncDescriptorToDisk(file.handle());
}

bool SyncDescriptorToDisk(int descriptor)
{
    return ::fsync(descriptor) == 0;
}
