// packtool sign-exe and verify-exe: Authenticode signatures on the program file, made and
// checked by osslsigncode, with the package the file carries kept where the installer reads it.

#include "commands.h"
#include "package_reader.h"
#include "pe_layout.h"

#include <QCommandLineParser>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Runs osslsigncode with its output passed through; its exit status, or -1 when it did not run.
int RunOsslsigncode(const QStringList &arguments)
{
    // The tool is looked up on PATH on every call. When it is absent, the problem is printed here,
    // so a caller that gets -1 knows the message is already out and only has to fail.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("osslsigncode"));
    if (tool.isEmpty()) {
        Refuse(QStringLiteral("osslsigncode is not installed (Debian package osslsigncode)"));
        return -1;
    }
    QProcess process;
    // ForwardedChannels sends osslsigncode's own output and error text straight to this process's
    // streams. The code never reads either stream itself.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(tool, arguments);
    // The wait has no time limit. A failure to start and a crash both end up here as -1 with a
    // printed reason. A normal exit with a nonzero code is passed back for the caller to report.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) {
        Refuse(QStringLiteral("osslsigncode did not finish: %1").arg(process.errorString()));
        return -1;
    }
    return process.exitCode();
}

// The layout of a program file and what it carries after its image.
struct Carried {
    // The layout as ReadPeLayout found it; its Signed() tells whether a signature is present.
    PeLayout layout;
    // The bytes from imageEnd up to contentEnd, that is, the package the file carries. They are
    // empty when the two offsets are equal, which verify-exe reports as no package inside.
    QByteArray bytes;
};

// Gives nullopt when the file cannot be opened, is not accepted by ReadPeLayout, or cannot be
// positioned at imageEnd.
std::optional<Carried> ReadCarried(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<PeLayout> layout = ReadPeLayout(file);
    if (!layout || !file.seek(layout->imageEnd))
        return std::nullopt;
    return Carried{*layout, file.read(layout->contentEnd - layout->imageEnd)};
}

} // namespace

int RunSignExe(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("pkcs12"), {}, QStringLiteral("file")});
    parser.addOption({QStringLiteral("password-file"), {}, QStringLiteral("file")});
    parser.addOption({QStringLiteral("timestamp"), {}, QStringLiteral("url")});
    parser.addOption({{"o", "output"}, {}, QStringLiteral("file")});
    // QCommandLineParser::parse takes the first element as the program name, so the command's own
    // name is put in front of its arguments.
    if (!parser.parse(QStringList{QStringLiteral("packtool sign-exe")} + arguments))
        return UsageError(parser.errorText());
    if (!parser.isSet(QStringLiteral("pkcs12")) || !parser.isSet(QStringLiteral("o")) ||
        parser.positionalArguments().size() != 1)
        return UsageError(QStringLiteral("sign-exe takes --pkcs12, -o and one program file"));
    const QString input = parser.positionalArguments().first();
    const QString output = parser.value(QStringLiteral("o"));

    // This snapshot of the carried bytes is compared with the signed result further down.
    const std::optional<Carried> before = ReadCarried(input);
    if (!before)
        return Refuse(QStringLiteral("\"%1\" is not a Windows program file").arg(input));
    if (before->layout.Signed())
        return Refuse(QStringLiteral("\"%1\" is signed already: sign the unsigned file").arg(input));

    // -h sha256 makes osslsigncode sign with a SHA-256 digest.
    QStringList sign{QStringLiteral("sign"), QStringLiteral("-pkcs12"),
                     parser.value(QStringLiteral("pkcs12")), QStringLiteral("-h"), QStringLiteral("sha256")};
    if (parser.isSet(QStringLiteral("password-file")))
        sign << QStringLiteral("-readpass") << parser.value(QStringLiteral("password-file"));
    // RFC 3161, which every current time-stamping service speaks.
    if (parser.isSet(QStringLiteral("timestamp")))
        sign << QStringLiteral("-ts") << parser.value(QStringLiteral("timestamp"));
    // Signed beside the output and put in place only once the package is found where it was.
    const QString partial = output + QStringLiteral(".signing");
    // A leftover partial file from an earlier run is cleared first, so the check below never reads
    // stale output.
    QFile::remove(partial);
    sign << QStringLiteral("-in") << input << QStringLiteral("-out") << partial;
    const int status = RunOsslsigncode(sign);
    if (status != 0) {
        QFile::remove(partial);
        // A negative status was already reported by RunOsslsigncode, so it only becomes exit
        // status 1. A positive status gets its own message through Refuse, which also returns 1.
        return status < 0 ? 1 : Refuse(QStringLiteral("osslsigncode could not sign \"%1\"").arg(input));
    }
    const std::optional<Carried> after = ReadCarried(partial);
    // The signed file must parse, carry a signature, and hold the same carried bytes as before,
    // compared byte for byte. If any of these fails, the partial file is deleted and the output is
    // left untouched.
    if (!after || !after->layout.Signed() || after->bytes != before->bytes) {
        QFile::remove(partial);
        return Refuse(QStringLiteral("signing moved the package of \"%1\" away from where the installer "
                                     "reads it: write it with packtool write --into, then sign")
                          .arg(input));
    }
    // QFile::rename does not replace an existing file, so an old output is removed first.
    QFile::remove(output);
    if (!QFile::rename(partial, output)) {
        QFile::remove(partial);
        return Refuse(QStringLiteral("cannot write \"%1\"").arg(output));
    }
    return 0;
}

int RunVerifyExe(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("ca-file"), {}, QStringLiteral("file")});
    if (!parser.parse(QStringList{QStringLiteral("packtool verify-exe")} + arguments))
        return UsageError(parser.errorText());
    if (parser.positionalArguments().size() != 1)
        return UsageError(QStringLiteral("verify-exe takes one program file"));
    const QString input = parser.positionalArguments().first();
    const std::optional<Carried> carried = ReadCarried(input);
    if (!carried)
        return Refuse(QStringLiteral("\"%1\" is not a Windows program file").arg(input));
    // An unsigned file is refused before osslsigncode is started.
    if (!carried->layout.Signed())
        return Refuse(QStringLiteral("\"%1\" is not signed").arg(input));

    QStringList verify{QStringLiteral("verify")};
    if (parser.isSet(QStringLiteral("ca-file")))
        verify << QStringLiteral("-CAfile") << parser.value(QStringLiteral("ca-file"));
    verify << QStringLiteral("-in") << input;
    const int status = RunOsslsigncode(verify);
    // osslsigncode has already printed its reasons through the forwarded channels, so only the
    // status is passed on.
    if (status != 0)
        return 1;
    // Everything between the image and the certificate table is hashed with the image.
    Print(stdout,
          carried->bytes.isEmpty()
              ? QStringLiteral("packtool: no package inside\n")
              : QStringLiteral("packtool: the package inside (%1 bytes) is covered by the signature\n")
                    .arg(carried->bytes.size()));
    return 0;
}
