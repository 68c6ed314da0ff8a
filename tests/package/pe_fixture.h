#pragma once

#include <QByteArray>

// Small Windows program files for the tests, laid out by hand from the PE/COFF format (not by
// the code under test): headers, one 512-byte code section, and what a linker or signing tool
// may put after it.
struct ProgramShape {
    bool pe32Plus = true; // PE32+ (64-bit) or PE32 optional header
    bool symbols =
        false; // a COFF symbol table and string table after the section, as unstripped MinGW output has
    bool padded = false; // with symbols: zeros after the string table up to the file alignment, as LLD leaves it
};

QByteArray ProgramFile(const ProgramShape &shape = {});

// A program file with a stand-in certificate table (not a real signature) appended after what
// it holds, and the security directory entry pointing at it, as signing leaves the file.
QByteArray WithCertificateTable(QByteArray program);
