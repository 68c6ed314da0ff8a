#include "disk_sync.h"

#include <QFileDevice>
#include <unistd.h>

bool SyncToDisk(QFileDevice &file)
{
    return file.flush() && ::fsync(file.handle()) == 0;
}
