/*
 * Builds minimal Windows program images in memory for the packtool tests. Each image has an MZ
 * header pointing at the PE header at 0x40, a COFF header, and a PE32 or PE32+ optional header.
 * One .text section holds a single ret at 0x200. ProgramShape can add a COFF symbol table with a
 * string table, and zero padding up to the section size. WithCertificateTable appends an 8-aligned
 * stub certificate and points the optional header's certificate directory entry at it.
 */
#include "pe_fixture.h"

#include <QtEndian>

namespace {

constexpr int PeHeaderAt = 0x40;
constexpr int SectionAt = 0x200;
constexpr int SectionSize = 0x200;

void Put16(QByteArray &bytes, int at, quint16 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

void Put32(QByteArray &bytes, int at, quint32 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

// The PE signature (4 bytes) and the COFF header (20 bytes) come before the optional header, so it
// starts at 88.
int OptionalHeaderAt()
{
    return PeHeaderAt + 4 + 20;
}

int CertificateEntryAt(const QByteArray &program)
{
    const bool pe32Plus = qFromLittleEndian<quint16>(program.constData() + OptionalHeaderAt()) == 0x20B;
    // The data directories begin at 96 (PE32) or 112 (PE32+), and the certificate table is entry 4
    // of 8-byte entries. For PE32: 88 + 96 + 32 = 216.
    return OptionalHeaderAt() + (pe32Plus ? 112 : 96) + 4 * 8;
}

} // namespace

QByteArray ProgramFile(const ProgramShape &shape)
{
    // 96 or 112 bytes of fixed fields plus 16 directories of 8 bytes: 96 + 128 = 224 and 112 + 128
    // = 240.
    const int optionalSize = shape.pe32Plus ? 240 : 224;
    QByteArray bytes(SectionAt + SectionSize, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // Offset 0x3C of the MZ header holds the file offset of the PE header.
    Put32(bytes, 0x3C, PeHeaderAt);
    bytes.replace(PeHeaderAt, 4, QByteArray("PE\0\0", 4));
    const int coff = PeHeaderAt + 4;
    Put16(bytes, coff, shape.pe32Plus ? 0x8664 : 0x14C); // machine
    Put16(bytes, coff + 2, 1);                           // one section
    Put16(bytes, coff + 16, quint16(optionalSize));
    Put16(bytes, coff + 18, shape.pe32Plus ? 0x22 : 0x102); // executable image

    const int optional = OptionalHeaderAt();
    Put16(bytes, optional, shape.pe32Plus ? 0x20B : 0x10B);
    Put32(bytes, optional + 4, SectionSize); // size of code
    Put32(bytes, optional + 16, 0x1000);     // entry point
    Put32(bytes, optional + 20, 0x1000);     // base of code
    // PE32+ has an 8-byte image base at +24. PE32 keeps base-of-data at +24 and a 4-byte image
    // base at +28.
    if (shape.pe32Plus)
        qToLittleEndian<quint64>(0x140000000, bytes.data() + optional + 24);
    else
        Put32(bytes, optional + 28, 0x400000);
    Put32(bytes, optional + 32, 0x1000);    // section alignment
    Put32(bytes, optional + 36, 0x200);     // file alignment
    Put16(bytes, optional + 40, 6);         // operating system 6.0
    Put16(bytes, optional + 48, 6);         // subsystem 6.0
    Put32(bytes, optional + 56, 0x2000);    // size of image
    Put32(bytes, optional + 60, SectionAt); // size of headers
    Put16(bytes, optional + 68, 2);         // Windows GUI
    // PE32+ stack and heap sizes are 8 bytes each, which moves the directory count from +92 to
    // +108. Both formats declare 16 directories.
    if (shape.pe32Plus) {
        qToLittleEndian<quint64>(0x100000, bytes.data() + optional + 72);
        qToLittleEndian<quint64>(0x1000, bytes.data() + optional + 80);
        qToLittleEndian<quint64>(0x100000, bytes.data() + optional + 88);
        qToLittleEndian<quint64>(0x1000, bytes.data() + optional + 96);
        Put32(bytes, optional + 108, 16);
    } else {
        Put32(bytes, optional + 72, 0x100000);
        Put32(bytes, optional + 76, 0x1000);
        Put32(bytes, optional + 80, 0x100000);
        Put32(bytes, optional + 84, 0x1000);
        Put32(bytes, optional + 92, 16);
    }

    // The section header follows the optional header directly, for example 88 + 224 = 312 for
    // PE32.
    const int section = optional + optionalSize;
    bytes.replace(section, 5, ".text");
    Put32(bytes, section + 8, 1);       // virtual size
    Put32(bytes, section + 12, 0x1000); // virtual address
    Put32(bytes, section + 16, SectionSize);
    Put32(bytes, section + 20, SectionAt);
    Put32(bytes, section + 36, 0x60000020); // code, executable, readable
    bytes[SectionAt] = char(0xC3);          // ret

    if (shape.symbols) {
        // The symbol table starts at the current end of the file (0x400) and holds two 18-byte
        // records.
        Put32(bytes, coff + 8, quint32(bytes.size()));
        Put32(bytes, coff + 12, 2);
        QByteArray symbols(2 * 18, '\0');
        symbols.replace(0, 5, ".text");
        symbols.replace(18 + 4, 4, QByteArray("\x04\0\0\0", 4)); // a long name at string offset 4
        // The string table opens with its own size, those 4 bytes included.
        const QByteArray strings = QByteArrayLiteral("a_name_longer_than_eight\0");
        QByteArray table(4, '\0');
        // The string table's size counts its own 4 bytes plus 25 string bytes (24 characters and
        // the explicit \0): 29.
        qToLittleEndian<quint32>(quint32(4 + strings.size()), table.data());
        bytes += symbols + table + strings;
        if (shape.padded)
            bytes += QByteArray((SectionSize - bytes.size() % SectionSize) % SectionSize, '\0');
    }
    return bytes;
}

QByteArray WithCertificateTable(QByteArray program)
{
    // Aligns the certificate to 8 bytes; for example, 1089 bytes gain 7 zeros and 1536 bytes gain
    // none.
    program.append(QByteArray((8 - program.size() % 8) % 8, '\0'));
    // WIN_CERTIFICATE: length, revision 2.0, type PKCS#7, then the (here meaningless) data.
    QByteArray certificate(24, '\x5A');
    Put32(certificate, 0, quint32(certificate.size()));
    Put16(certificate, 4, 0x200);
    Put16(certificate, 6, 2);
    const int entry = CertificateEntryAt(program);
    // The certificate directory holds a file offset and a size, and the offset here is the aligned
    // end of the program.
    Put32(program, entry, quint32(program.size()));
    Put32(program, entry + 4, quint32(certificate.size()));
    return program + certificate;
}
