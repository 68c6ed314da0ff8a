// packtool: the publisher's tool for the installer's data package, pack.db.

#include "commands.h"

#include <QCoreApplication>
#include <iterator>

namespace {

// One subcommand: the name as typed after packtool, the function that runs it, and the usage text
// that UsageError prints under it.
struct Command {
    const char *name;
    int (*run)(const QStringList &arguments);
    const char *usage;
};

// The order of these entries is both the order the usage lines are printed in and the order main
// tries names in.
const Command commands[] = {
    {"write", RunWrite,
     "write --pid ID --launcher FILE --banner URL --ad URL --notice URL --versions URL\n"
     "        [--public-key FILE.pub] [--connections N]\n"
     "        (-o pack.db | --into Installer.exe [-o OUT] | --append-to FILE [-o OUT] | --bundle FOLDER)\n"
     "      Writes a package. --into puts it inside a copy of the Windows program, written to\n"
     "      OUT or, without -o, over the program itself: the program then needs no pack.db\n"
     "      (a package it carried before is replaced; a signature is dropped: sign the copy\n"
     "      with sign-exe). --append-to puts it at the end of a copy of FILE; --bundle writes\n"
     "      FOLDER/pack.db, making FOLDER if needed, for scripts/bundle.sh FOLDER to ship.\n"
     "      Files are replaced atomically. With --public-key the installer accepts only\n"
     "      archives signed with that minisign key. --connections: how many connections a\n"
     "      download may use at once, 1 to 8 (default 4)."},
    {"show", RunShow,
     "show (pack.db | Installer.exe)\n"
     "      Prints the package's fields as the installer reads them, or the error it would meet;\n"
     "      from a program file, the package it carries, signed or not."},
    {"check", RunCheck,
     "check [--download] pack.db\n"
     "      Fetches the banner, notice, version list and address lookups as the installer would and\n"
     "      says what it makes of each; --download also downloads, verifies (when the package has\n"
     "      a public key) and test-unpacks every archive."},
    {"keygen", RunKeygen,
     "keygen -o NAME\n"
     "      Writes a new minisign key pair: NAME.pub and NAME.key (no password; keep it safe)."},
    {"sign", RunSign,
     "sign (--key NAME.key | --signature FILE.minisig [--public-key FILE.pub]) ARCHIVE [-o OUT]\n"
     "      Puts a signature of ARCHIVE into its ZIP comment, writing OUT or ARCHIVE itself:\n"
     "      made with the secret key (a key with a password reads it from standard input),\n"
     "      or one made by `minisign -S` on ARCHIVE (checked first when --public-key is given).\n"
     "      ARCHIVE must have no comment."},
    {"verify", RunVerify,
     "verify --public-key FILE.pub ARCHIVE\n"
     "      Checks a signed archive as the installer does; prints its trusted comment."},
    {"sign-exe", RunSignExe,
     "sign-exe --pkcs12 CERT.p12 [--password-file FILE] [--timestamp URL] Installer.exe -o OUT\n"
     "      Signs the Windows program (Authenticode, SHA-256, through osslsigncode) with the\n"
     "      code-signing certificate and key in CERT.p12, time-stamped by the RFC 3161 service\n"
     "      at URL if given. The package inside stays where the installer reads it."},
    {"verify-exe", RunVerifyExe,
     "verify-exe [--ca-file CA.pem] Installer.exe\n"
     "      Checks the program's Authenticode signature (osslsigncode verify; trusted\n"
     "      certificates from CA.pem or the system's) and says whether it covers a package."},
};

} // namespace

void Print(std::FILE *stream, const QString &text)
{
    // The text goes out as UTF-8 with no newline added; every caller ends its own text with one.
    std::fputs(text.toUtf8().constData(), stream);
}

int Refuse(const QString &problem)
{
    // Every refusal shares exit status 1, the status of a failed command.
    Print(stderr, QStringLiteral("packtool: %1\n").arg(problem));
    return 1;
}

int UsageError(const QString &problem)
{
    // An empty problem, as main passes when no subcommand is given, prints only the usage list.
    if (!problem.isEmpty())
        Print(stderr, QStringLiteral("packtool: %1\n").arg(problem));
    Print(stderr, QStringLiteral("usage:\n"));
    // Each usage text is printed after "packtool ", so its first line reads as a full command
    // line.
    for (const Command &command : commands)
        Print(stderr, QStringLiteral("  packtool %1\n").arg(QString::fromUtf8(command.usage)));
    // Status 2 marks bad arguments and keeps them apart from status 1, which Refuse returns for a
    // failed command.
    return 2;
}

int main(int argc, char *argv[])
{
    // The application object is built first because QCoreApplication::arguments reads the
    // arguments stored in it.
    QCoreApplication application(argc, argv);
    // mid(1) drops the program path. What is left is the subcommand name followed by its
    // arguments.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return UsageError({});
    // The name is taken off the list, so each subcommand receives only the arguments after it.
    const QString name = arguments.takeFirst();
    for (const Command &command : commands) {
        // Names are matched exactly and case-sensitively, so "Write" is reported as an unknown
        // command.
        if (name == QLatin1String(command.name))
            return command.run(arguments);
    }
    return UsageError(QStringLiteral("unknown command \"%1\"").arg(name));
}
