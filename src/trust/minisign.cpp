/*
 * Reads and writes minisign public keys, secret keys and signatures, and signs and verifies with
 * libsodium's Ed25519 and BLAKE2b. Keys and signatures are base64 of a two-byte algorithm tag, the
 * 8-byte key id and the raw key or signature bytes; each parser checks the decoded size and tag
 * before splitting at fixed offsets. Each path that reaches libsodium calls InitSodium before its
 * first libsodium call. Parsing and checking failures throw Failure of the SignatureError kind
 * with a reason, except the two public key parsers, which return nothing. DataHash keeps an
 * incremental BLAKE2b-512 state behind a pointer, so its header names no libsodium type.
 */
#include "minisign.h"

#include "failure.h"

#include <QList>
#include <QtEndian>
#include <sodium.h>

namespace {

// Plain arrays, not QByteArray objects: other files' static data may be made with these.
constexpr char PrehashedAlgorithm[] = "ED";
constexpr char LegacyAlgorithm[] = "Ed";
constexpr char ChecksumAlgorithm[] = "B2";
constexpr char ScryptKdf[] = "Sc";
// minisign asks for 1 GiB; a key file asking for far more is refused rather than obeyed.
constexpr quint64 LargestKdfMemory = quint64(4) << 30;
constexpr char UntrustedPrefix[] = "untrusted comment: ";
constexpr char TrustedPrefix[] = "trusted comment: ";
constexpr qsizetype TrustedPrefixSize = sizeof TrustedPrefix - 1;
// Decoded public key data is 2 + 8 + 32 = 42 bytes and signature data 2 + 8 + 64 = 74 bytes; any
// other size is refused.
constexpr int PublicKeyDataSize = 2 + KeyIdSize + crypto_sign_PUBLICKEYBYTES;
constexpr int SignatureDataSize = 2 + KeyIdSize + crypto_sign_BYTES;
constexpr int SaltSize = 32;
constexpr int ChecksumSize = 32;
// algorithm, kdf, checksum algorithm, salt, opslimit, memlimit, key id, secret key, checksum
constexpr int SecretKeyDataSize =
    2 + 2 + 2 + SaltSize + 8 + 8 + KeyIdSize + crypto_sign_SECRETKEYBYTES + ChecksumSize;

[[noreturn]] void Refuse(const QString &why)
{
    throw Failure(FailureKind::SignatureError, why);
}

[[noreturn]] void Malformed(const char *why)
{
    Refuse(QStringLiteral("the signature is malformed: ") + QLatin1String(why));
}

void InitSodium()
{
    // The static local runs sodium_init once per process, also when first calls race; a failure
    // ends the process, since nothing here can work without it.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        qFatal("libsodium cannot be initialised");
}

std::optional<QByteArray> FromBase64(const QByteArray &line)
{
    // With AbortOnBase64DecodingErrors a character outside the alphabet fails the decode instead
    // of being skipped, so a line with stray bytes does not parse as a key.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(line, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

QByteArray Blake2b(const QByteArray &data, int size)
{
    InitSodium();
    QByteArray out(size, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), size_t(size),
                       reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()),
                       nullptr, 0);
    return out;
}

QByteArray SecretKeyChecksum(const SecretKey &key)
{
    // Covers the tag "Ed", the key id and the secret key, so a decryption with the wrong password,
    // or a changed id, fails the comparison in ParseSecretKeyFile.
    return Blake2b(QByteArray(LegacyAlgorithm) + key.id + key.key, ChecksumSize);
}

QByteArray Ed25519Sign(const QByteArray &secretKey, const QByteArray &message)
{
    InitSodium();
    QByteArray out(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(out.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()),
                         quint64(message.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    return out;
}

bool Ed25519Verify(const QByteArray &publicKey, const QByteArray &signature, const QByteArray &message)
{
    InitSodium();
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(message.constData()),
                                       quint64(message.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData())) == 0;
}

// The text's lines, each of which must have ended with "\n".
std::optional<QList<QByteArray>> EndedLines(const QByteArray &text)
{
    // A text whose last line lacks its break is refused; the split then leaves one empty piece
    // after the final "\n", which removeLast drops, so "a\nb\n" gives two lines.
    if (!text.endsWith('\n'))
        return std::nullopt;
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast();
    return lines;
}

} // namespace

QString KeyIdHex(const QByteArray &id)
{
    if (id.size() != KeyIdSize)
        return {};
    // The 8 bytes are read little-endian and padded to 16 hex digits; e.g. bytes 01 00 00 00 00 00
    // 00 00 print as 0000000000000001.
    return QStringLiteral("%1")
        .arg(qFromLittleEndian<quint64>(id.constData()), 16, 16, QChar(u'0'))
        .toUpper();
}

std::optional<PublicKey> ParsePublicKeyLine(const QByteArray &line)
{
    const std::optional<QByteArray> data = FromBase64(line.trimmed());
    // Only the "Ed" tag is accepted for keys, and the exact 42-byte size leaves no room for
    // trailing data; bytes 2 to 9 are the id, the last 32 the key.
    if (!data || data->size() != PublicKeyDataSize || !data->startsWith(LegacyAlgorithm))
        return std::nullopt;
    return PublicKey{data->mid(2, KeyIdSize), data->mid(2 + KeyIdSize)};
}

std::optional<PublicKey> ParsePublicKeyFile(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    // The comment line is optional; only the line after it is parsed, and anything that follows is
    // ignored.
    if (!lines.isEmpty() && lines.first().startsWith("untrusted comment:"))
        lines.removeFirst();
    return lines.isEmpty() ? std::nullopt : ParsePublicKeyLine(lines.first());
}

QByteArray PublicKeyLine(const PublicKey &key)
{
    return (QByteArray(LegacyAlgorithm) + key.id + key.key).toBase64();
}

QByteArray PublicKeyFile(const PublicKey &key)
{
    return QByteArray(UntrustedPrefix) + "minisign public key " + KeyIdHex(key.id).toLatin1() + '\n' +
           PublicKeyLine(key) + '\n';
}

bool SecretKeyNeedsPassword(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    // Answers true only when the second line decodes to a full 158-byte secret key whose kdf field
    // is "Sc"; anything malformed gives false and is left for ParseSecretKeyFile to refuse.
    const std::optional<QByteArray> data = lines.size() < 2 ? std::nullopt : FromBase64(lines[1].trimmed());
    return data && data->size() == SecretKeyDataSize && data->mid(2, 2) == ScryptKdf;
}

SecretKey ParseSecretKeyFile(const QByteArray &text, const QByteArray *password)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 2 || !lines[0].startsWith("untrusted comment:"))
        Refuse("not a minisign secret key file");
    const std::optional<QByteArray> data = FromBase64(lines[1].trimmed());
    if (!data || data->size() != SecretKeyDataSize || !data->startsWith(LegacyAlgorithm))
        Refuse("not a minisign secret key file");
    const QByteArray kdf = data->mid(2, 2);
    // The kdf field is either two zero bytes, for a key stored without a password, or "Sc" for
    // scrypt.
    if (kdf != QByteArray(2, '\0') && kdf != ScryptKdf)
        Refuse("the secret key names an unknown password scheme");
    if (data->mid(4, 2) != ChecksumAlgorithm)
        Refuse("the secret key names an unknown checksum");
    const int at = 6 + SaltSize + 8 + 8;
    // Offset 54 skips the three tags, the salt and the two limits; the remaining 104 bytes are id,
    // key and checksum, encrypted when a password protects them.
    QByteArray secret = data->mid(at); // key id, secret key, checksum
    if (kdf == ScryptKdf) {
        if (!password)
            Refuse("the secret key is protected by a password");
        // Both limits follow the 32-byte salt, which itself starts at offset 6, as little-endian
        // 64-bit values.
        const quint64 opsLimit = qFromLittleEndian<quint64>(data->constData() + 6 + SaltSize);
        const quint64 memLimit = qFromLittleEndian<quint64>(data->constData() + 6 + SaltSize + 8);
        // Checked before deriving, so a key file asking for more than 4 GiB is refused rather than
        // making scrypt try to allocate it.
        if (memLimit > LargestKdfMemory)
            Refuse("the secret key's password scheme asks for more memory than is allowed");
        InitSodium();
        QByteArray stream(secret.size(), Qt::Uninitialized);
        // scrypt turns the password and salt into a 104-byte keystream; XOR with it decrypts id,
        // key and checksum in one pass, and the stream is wiped afterwards.
        if (crypto_pwhash_scryptsalsa208sha256(reinterpret_cast<unsigned char *>(stream.data()),
                                               quint64(stream.size()), password->constData(),
                                               quint64(password->size()),
                                               reinterpret_cast<const unsigned char *>(data->constData() + 6),
                                               opsLimit, size_t(memLimit)) != 0)
            throw Failure(FailureKind::OutOfMemory,
                          QStringLiteral("the password cannot be applied (out of memory?)"));
        for (qsizetype i = 0; i < secret.size(); ++i)
            secret[i] = char(secret[i] ^ stream[i]);
        sodium_memzero(stream.data(), size_t(stream.size()));
    }
    SecretKey key{secret.left(KeyIdSize), secret.mid(KeyIdSize, crypto_sign_SECRETKEYBYTES)};
    const QByteArray checksum = secret.mid(KeyIdSize + crypto_sign_SECRETKEYBYTES);
    // A wrong password decrypts to bytes whose checksum does not match, which is how the password
    // is judged.
    if (checksum == SecretKeyChecksum(key))
        return key;
    // `minisign -G -W` leaves the checksum of a key without a password all zero.
    if (kdf != ScryptKdf && checksum == QByteArray(ChecksumSize, '\0'))
        return key;
    Refuse(kdf == ScryptKdf ? "the password is wrong (or the key file is damaged)"
                            : "the secret key's checksum does not match: the file is damaged");
}

QByteArray SecretKeyFile(const SecretKey &key)
{
    // Writes the unprotected form: zero kdf, zeroed salt and limits and a real checksum, so
    // ParseSecretKeyFile reads it back without a password.
    QByteArray data = QByteArray(LegacyAlgorithm) + QByteArray(2, '\0') + ChecksumAlgorithm;
    data += QByteArray(SaltSize + 8 + 8, '\0'); // no password: no salt or limits
    data += key.id + key.key + SecretKeyChecksum(key);
    return QByteArray(UntrustedPrefix) + "minisign secret key (no password)\n" + data.toBase64() + '\n';
}

std::pair<PublicKey, SecretKey> GenerateKeyPair()
{
    InitSodium();
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    QByteArray id(KeyIdSize, Qt::Uninitialized);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                        reinterpret_cast<unsigned char *>(secretKey.data()));
    // The key id is random and is not derived from the key; it only tells keys apart.
    randombytes_buf(id.data(), size_t(id.size()));
    return {PublicKey{id, publicKey}, SecretKey{id, secretKey}};
}

Signature ParseSignature(const QByteArray &text)
{
    for (const char c : text) {
        // Any byte below 0x20 other than newline and tab is refused, carriage returns included, so
        // text with CRLF line ends fails here.
        if (quint8(c) < 0x20 && c != '\n' && c != '\t')
            Malformed("it holds control bytes");
    }
    const std::optional<QList<QByteArray>> lines = EndedLines(text);
    if (!lines || lines->size() != 4)
        Malformed("it is not four lines, each ended by a line break");
    if (!(*lines)[0].startsWith(UntrustedPrefix))
        Malformed("the first line is not an untrusted comment");
    if (!(*lines)[2].startsWith(TrustedPrefix))
        Malformed("the third line is not a trusted comment");
    // The second line must decode to tag, key id and 64-byte signature, 74 bytes in all.
    const std::optional<QByteArray> data = FromBase64((*lines)[1]);
    if (!data || data->size() != SignatureDataSize)
        Malformed("the second line is not a signature");
    Signature signature;
    const QByteArray algorithm = data->left(2);
    if (algorithm != PrehashedAlgorithm && algorithm != LegacyAlgorithm)
        Malformed("the signature names an unknown algorithm");
    // "ED" means the signature covers a BLAKE2b-512 hash, so the caller must pass that hash, not
    // the data, to CheckSignature.
    signature.prehashed = algorithm == PrehashedAlgorithm;
    signature.keyId = data->mid(2, KeyIdSize);
    signature.signature = data->mid(2 + KeyIdSize);
    // Kept as the raw bytes after the prefix, since the global signature covers exactly these
    // bytes.
    signature.trustedComment = (*lines)[2].mid(TrustedPrefixSize);
    const std::optional<QByteArray> global = FromBase64((*lines)[3]);
    if (!global || global->size() != crypto_sign_BYTES)
        Malformed("the fourth line is not a signature");
    signature.globalSignature = *global;
    return signature;
}

QByteArray SignatureText(const Signature &signature, const QByteArray &untrustedComment)
{
    const QByteArray algorithm(signature.prehashed ? PrehashedAlgorithm : LegacyAlgorithm);
    return UntrustedPrefix + untrustedComment + '\n' +
           (algorithm + signature.keyId + signature.signature).toBase64() + '\n' + TrustedPrefix +
           signature.trustedComment + '\n' + signature.globalSignature.toBase64() + '\n';
}

Signature SignMessage(const SecretKey &key, const QByteArray &message, bool prehashed,
                      const QByteArray &trustedComment)
{
    Signature signature;
    signature.prehashed = prehashed;
    signature.keyId = key.id;
    signature.signature = Ed25519Sign(key.key, message);
    signature.trustedComment = trustedComment;
    // The global signature covers the signature bytes followed by the trusted comment, binding the
    // comment to this signature.
    signature.globalSignature = Ed25519Sign(key.key, signature.signature + trustedComment);
    return signature;
}

void CheckSignature(const PublicKey &key, const Signature &signature, const QByteArray &message)
{
    // Differing key ids are refused before any Ed25519 check, with both ids in the message.
    if (signature.keyId != key.id) {
        Refuse(QStringLiteral("the archive is signed by key %1, not by key %2")
                   .arg(KeyIdHex(signature.keyId), KeyIdHex(key.id)));
    }
    if (!Ed25519Verify(key.key, signature.signature, message))
        Refuse("the signature does not match the archive: it was altered after signing");
    // Checks the trusted comment, which callers such as VerifySignedArchive return, against the
    // global signature over signature plus comment.
    if (!Ed25519Verify(key.key, signature.globalSignature, signature.signature + signature.trustedComment))
        Refuse("the trusted comment does not match its signature: it was altered after signing");
}

struct DataHash::State {
    crypto_generichash_state hash;
};

DataHash::DataHash() : state_(std::make_unique<State>())
{
    InitSodium();
    // No key and crypto_generichash_BYTES_MAX, 64 bytes, give plain BLAKE2b-512 as prehashed
    // signatures use.
    crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

DataHash::~DataHash() = default;

void DataHash::Add(const char *data, qsizetype size)
{
    crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char *>(data), quint64(size));
}

QByteArray DataHash::Result()
{
    // Finalises the state into a 64-byte digest of everything passed to Add.
    QByteArray out(crypto_generichash_BYTES_MAX, Qt::Uninitialized);
    crypto_generichash_final(&state_->hash, reinterpret_cast<unsigned char *>(out.data()),
                             size_t(out.size()));
    return out;
}
