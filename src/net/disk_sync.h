#pragma once

class QFileDevice;

// Writes what the system holds of a file out to the disk, so that a record counting its bytes
// can follow. False when the system refuses.
// On the file's own thread: what Qt holds of it is handed to the system first.
bool SyncToDisk(QFileDevice &file);
// On any thread, beside writes of others: the file by its descriptor (QFileDevice::handle()),
// for bytes that their writes handed to the system already.
bool SyncDescriptorToDisk(int descriptor);
