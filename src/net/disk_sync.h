#pragma once

class QFileDevice;

// Writes what the system holds of the open file out to the disk, so that a record counting
// its bytes can follow. False when the system refuses.
bool SyncToDisk(QFileDevice &file);
