#pragma once

#include <QtGlobal>
#include <optional>

class QIODevice;

// The parts of a Windows program file (PE/COFF) that decide where a package can ride along:
// what follows the image travels with the file, and Authenticode hashes it too, as long as it
// lies before the certificate table that signing appends at the end.
struct PeLayout {
    // The end of the headers, of every section's raw data and of the COFF symbol and string
    // tables: the bytes the program itself is made of.
    qint64 imageEnd = 0;
    // The certificate table; offset and size 0 when the file is not signed.
    qint64 certificateOffset = 0;
    qint64 certificateSize = 0;
    // The file offset of the certificate table's data directory entry (8 bytes), or 0 when the
    // optional header has no room for it.
    qint64 certificateEntry = 0;
    // Where what rides along ends: the certificate table when it closes the file, else the
    // file's end.
    qint64 contentEnd = 0;

    bool Signed() const { return certificateSize > 0; }
    bool CarriesData() const { return contentEnd > imageEnd; }
};

// Reads the layout from the headers; nothing when the device does not hold a PE file or its
// headers point outside it. Leaves the device's position anywhere.
std::optional<PeLayout> ReadPeLayout(QIODevice &file);
