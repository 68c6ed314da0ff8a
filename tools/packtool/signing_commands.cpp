// packtool keygen, sign and verify: the publisher's minisign key pair and signed archives.

#include "cancellation.h"
#include "commands.h"
#include "failure.h"
#include "hidden_input.h"
#include "minisign.h"
#include "signed_archive.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include <cstdio>

namespace {

// Opening failures become a FOpenError Failure that carries the path and the system's reason.
// Every caller passes such a Failure up to Refuse.
QByteArray ReadWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Failure(FailureKind::FOpenError,
                      QStringLiteral("cannot read \"%1\": %2").arg(path, file.errorString()));
    }
    return file.readAll();
}

PublicKey ReadPublicKey(const QString &path)
{
    // Text that ParsePublicKeyFile rejects becomes a SignatureError that names the file.
    const std::optional<PublicKey> key = ParsePublicKeyFile(ReadWhole(path));
    if (!key) {
        throw Failure(FailureKind::SignatureError,
                      QStringLiteral("\"%1\" is not a minisign public key file").arg(path));
    }
    return *key;
}

void WriteAtomically(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    // QSaveFile writes to a temporary file and replaces path only on commit(). A failure at any
    // step, including a short write, therefore leaves an existing file at path as it was.
    QSaveFile output(path);
    if (!output.open(QIODevice::WriteOnly) || !output.setPermissions(permissions) ||
        output.write(bytes) != bytes.size() || !output.commit()) {
        throw Failure(FailureKind::WriteError,
                      QStringLiteral("cannot write \"%1\": %2").arg(path, output.errorString()));
    }
}

// One line from standard input, as minisign reads it; on a terminal it is asked for and not echoed.
QByteArray ReadPassword()
{
    HiddenInput hidden;
    // The prompt and the closing newline appear only on a terminal, so piped input adds nothing to
    // stderr.
    if (hidden.OnTerminal())
        Print(stderr, QStringLiteral("Password: "));
    QByteArray line;
    // Bytes are read up to a newline or end of input, and the newline is not kept. Empty input
    // yields an empty password.
    for (int c; (c = std::getchar()) != EOF && c != '\n';)
        line.append(char(c));
    if (hidden.OnTerminal())
        Print(stderr, QStringLiteral("\n"));
    // A trailing carriage return is dropped, so a password ending with CRLF reads the same as one
    // ending with LF.
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Parses options and the one archive argument; false after printing the usage.
bool ParseWithArchive(QCommandLineParser &parser, const char *command, const QStringList &arguments,
                      int *status)
{
    if (!parser.parse(QStringList{QStringLiteral("packtool ") + QLatin1String(command)} + arguments)) {
        *status = UsageError(parser.errorText());
        return false;
    }
    // Exactly one positional argument is required, so both no archive and two archives are usage
    // errors.
    if (parser.positionalArguments().size() != 1) {
        *status = UsageError(QStringLiteral("%1 takes one archive").arg(QLatin1String(command)));
        return false;
    }
    return true;
}

// text is the whole signature file as it will sit in the ZIP comment; keyId is the signer's key id
// in hex, for the closing message.
struct SignatureToEmbed {
    QByteArray text;
    QString keyId;
};

// A new signature of the archive made with the secret key file at keyPath.
SignatureToEmbed SignWithKey(const QString &keyPath, const QString &archive, const QString &output)
{
    const QByteArray keyText = ReadWhole(keyPath);
    QByteArray password;
    // Standard input is read only for a key that needs a password, so signing with a key that has
    // none never waits for input.
    const bool protectedKey = SecretKeyNeedsPassword(keyText);
    if (protectedKey)
        password = ReadPassword();
    // The guard zeroes the password buffer on every way out of this function, including a Failure
    // thrown while parsing the key.
    const auto forget = qScopeGuard([&password] { password.fill('\0'); });
    const SecretKey key = ParseSecretKeyFile(keyText, protectedKey ? &password : nullptr);
    // Both this call and SignMessage are passed true, so the message that gets signed is built the
    // same way the signature claims.
    const QByteArray message = UnsignedArchiveMessage(archive, true);
    // The trusted comment is "timestamp:" followed by the current Unix seconds, then a tab and
    // "file:" with the output's file name, then "\thashed". For example, -o out/game.zip gives
    // file:game.zip, the output name and not the input archive's name.
    const QByteArray trusted = "timestamp:" + QByteArray::number(QDateTime::currentSecsSinceEpoch()) +
                               "\tfile:" + QFileInfo(output).fileName().toUtf8() + "\thashed";
    return {SignatureText(SignMessage(key, message, true, trusted), "signature from packtool secret key"),
            KeyIdHex(key.id)};
}

// A signature made by `minisign -S` on the archive, read from signaturePath and checked
// against the public key file at publicKeyPath when one is given.
SignatureToEmbed ReadMinisignSignature(const QString &signaturePath, const QString &publicKeyPath,
                                       const QString &archive)
{
    // The file's text is embedded exactly as read. It is parsed only for its key id and its
    // prehashed flag.
    const QByteArray text = ReadWhole(signaturePath);
    const Signature signature = ParseSignature(text);
    // An empty path, which is what parser.value gives when --public-key is unset, embeds the
    // signature unchecked after a note on stderr.
    if (publicKeyPath.isEmpty()) {
        Print(stderr, QStringLiteral("packtool: note: the signature is not checked against a key; give "
                                     "--public-key FILE.pub to check it before it is embedded\n"));
        return {text, KeyIdHex(signature.keyId)};
    }
    const PublicKey key = ReadPublicKey(publicKeyPath);
    // The message is built according to the signature's own prehashed flag, so either kind of
    // minisign signature is checked against the matching bytes.
    const QByteArray message = UnsignedArchiveMessage(archive, signature.prehashed);
    try {
        CheckSignature(key, signature, message);
    } catch (const Failure &failure) {
        // The failure is rethrown with the same kind and an added note that no output was written.
        throw Failure(failure.Kind(), failure.Message() + QStringLiteral("; nothing is written"));
    }
    return {text, KeyIdHex(signature.keyId)};
}

} // namespace

int RunKeygen(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption({{"o", "output"}, {}, QStringLiteral("name")});
    if (!parser.parse(QStringList{QStringLiteral("packtool keygen")} + arguments))
        return UsageError(parser.errorText());
    // keygen takes no positional argument; the first unexpected one is named in the error.
    if (!parser.positionalArguments().isEmpty())
        return UsageError(
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    if (!parser.isSet(QStringLiteral("o")))
        return UsageError(QStringLiteral("give -o NAME"));
    const QString name = parser.value(QStringLiteral("o"));
    const QString publicPath = name + QStringLiteral(".pub");
    const QString secretPath = name + QStringLiteral(".key");
    // A lost secret key cannot sign updates for the copies already shipped with its public key.
    for (const QString &path : {publicPath, secretPath}) {
        if (QFileInfo::exists(path))
            return Refuse(QStringLiteral("\"%1\" exists already; it is not replaced").arg(path));
    }
    const auto [publicKey, secretKey] = GenerateKeyPair();
    try {
        // The secret key is readable and writable only by its owner. The public key written next
        // is also readable by the group and by others.
        WriteAtomically(secretPath, SecretKeyFile(secretKey), QFile::ReadOwner | QFile::WriteOwner);
        WriteAtomically(publicPath, PublicKeyFile(publicKey),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    } catch (const Failure &failure) {
        return Refuse(failure.Message());
    }
    Print(stdout, QStringLiteral("key id %1: public key in %2, secret key (no password) in %3\n")
                      .arg(KeyIdHex(publicKey.id), publicPath, secretPath));
    return 0;
}

int RunSign(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("key"), {}, QStringLiteral("file")});
    parser.addOption({QStringLiteral("signature"), {}, QStringLiteral("file")});
    parser.addOption({QStringLiteral("public-key"), {}, QStringLiteral("file")});
    parser.addOption({{"o", "output"}, {}, QStringLiteral("file")});
    int status = 0;
    if (!ParseWithArchive(parser, "sign", arguments, &status))
        return status;
    const bool withKey = parser.isSet(QStringLiteral("key"));
    // Equal values mean both --key and --signature were given, or neither, and either case is
    // refused.
    if (withKey == parser.isSet(QStringLiteral("signature")))
        return UsageError(QStringLiteral("give either --key or --signature"));
    const QString archive = parser.positionalArguments().first();
    // Without -o the signature is written into the archive itself.
    const QString output = parser.isSet(QStringLiteral("o")) ? parser.value(QStringLiteral("o")) : archive;
    try {
        const SignatureToEmbed signature =
            withKey ? SignWithKey(parser.value(QStringLiteral("key")), archive, output)
                    : ReadMinisignSignature(parser.value(QStringLiteral("signature")),
                                            parser.value(QStringLiteral("public-key")), archive);
        // Embedding starts only after a signature has been made or checked. Any Failure from
        // either step reaches Refuse and exit status 1.
        EmbedSignature(archive, signature.text, output);
        Print(stdout, QStringLiteral("%1: signed by key %2\n").arg(output, signature.keyId));
    } catch (const Failure &failure) {
        return Refuse(failure.Message());
    }
    return 0;
}

int RunVerify(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("public-key"), {}, QStringLiteral("file")});
    int status = 0;
    if (!ParseWithArchive(parser, "verify", arguments, &status))
        return status;
    if (!parser.isSet(QStringLiteral("public-key")))
        return UsageError(QStringLiteral("give --public-key FILE.pub"));
    try {
        const PublicKey key = ReadPublicKey(parser.value(QStringLiteral("public-key")));
        // The archive is opened inside the try, so a failure to open it and a failure to read the
        // key both end in Refuse with exit status 1.
        QFile archive(parser.positionalArguments().first());
        if (!archive.open(QIODevice::ReadOnly))
            return Refuse(QStringLiteral("cannot read the archive: ") + archive.errorString());
        const QString trustedComment = VerifySignedArchive(archive, key, Cancellation::Never());
        // The key id printed comes from the public key file, followed by the trusted comment that
        // VerifySignedArchive returned.
        Print(stdout, QStringLiteral("signature by key %1 holds\ntrusted comment: %2\n")
                          .arg(KeyIdHex(key.id), trustedComment));
    } catch (const Failure &failure) {
        return Refuse(failure.Message());
    }
    return 0;
}
