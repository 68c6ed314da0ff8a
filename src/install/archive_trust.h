#pragma once

#include "signed_archive.h"

#include <QFile>
#include <QString>

class Cancellation;

// What the install flow shows when a package carries a public key and the downloaded archive
// is unsigned, signed by another key or altered: the archive is deleted and nothing of it is
// unpacked or started.
inline constexpr char16_t TamperedArchiveNotice[] =
    u"安装包校验失败，可能已被篡改，请点击上方图片进入网站联系客服反馈处理";

// Whether the downloaded archive is accepted, with what the run log says of it.
struct ArchiveVerdict {
    bool ok = false;
    QString keyId;          // the expected key's id in hex, empty without a key or when it is malformed
    QString trustedComment; // the signer's trusted comment, when ok
    QString reason;         // why not, when not ok
};

// The step of the install flow after the archive is in place, read through the file the flow
// unpacks next: without a key (an unsigned product) the archive is accepted as it is; with one
// it must verify. Refusing deletes nothing: the flow closes the file, then deletes it. Raises
// only the cancelled failure. The hash taken during the download, when given, spares reading
// the archive again.
ArchiveVerdict AcceptDownloadedArchive(QFile &archive, const QString &publicKey, const Cancellation &cancel,
                                       StreamedArchiveHash *streamedHash = nullptr);

// One line for the run log: the key id and the outcome with its trusted comment or reason.
QString ArchiveVerdictText(const ArchiveVerdict &verdict);
