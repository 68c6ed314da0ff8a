/*
 * Checks how banner data becomes the image that is shown. PictureFormatOf names a format from the
 * first four bytes only, and LoadBannerPicture decodes the data as that format or throws Failure.
 * Empty data clears the banner to a transparent image at the current banner's size. Decoded
 * pictures keep their own size up to the banner's, and larger ones come back at BannerSize. Some
 * inputs are built byte by byte: a big-endian TIFF, a two-frame GIF, and a 9000 x 8000 PNG
 * streamed through zlib. QCoreApplication is created in main before any test runs.
 */
#include "banner_picture.h"

#include "failure.h"
#include "jpeg_fixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QtEndian>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// Encodes through Qt's writer for the format, so the test data come from Qt's own encoders.
QByteArray Encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

QImage Filled(int width, int height, Qt::GlobalColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

struct LeadCase {
    QByteArray lead;
    const char *format;
};

// Each case pairs four or fewer leading bytes with the format name expected, an empty name meaning
// not recognised.
class LeadingBytes : public testing::TestWithParam<LeadCase> {};

TEST_P(LeadingBytes, NameTheFormat)
{
    EXPECT_EQ(PictureFormatOf(GetParam().lead), QByteArray(GetParam().format));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LeadingBytes,
    testing::Values(LeadCase{"GIF8", "gif"}, LeadCase{QByteArray("BM\0\0", 4), "bmp"},
                    LeadCase{"\x89PNG", "png"}, LeadCase{QByteArray("II*\0", 4), "tiff"},
                    LeadCase{QByteArray("MM*\0", 4), "tiff"}, LeadCase{"\xFF\xD8\xFF\xE0", "jpeg"},
                    LeadCase{"\xFF\xD8\xFF\xE1", "jpeg"}, LeadCase{"\xFF\xD8\xFF\xDB", ""},
                    LeadCase{"GIF", ""}, // fewer than 4 bytes
                    LeadCase{"BM", ""}, LeadCase{"<htm", ""}, LeadCase{QByteArray("MM\0*", 4), "tiff"}));

TEST(BannerPicture, EmptyDataMakesTheBannerTransparentAtItsSize)
{
    // The current banner is 965 x 477 and red; the result must drop its colour yet keep its size.
    const QImage current = Filled(965, 477, Qt::red);
    const QImage clear = LoadBannerPicture({}, current);
    EXPECT_EQ(clear.size(), current.size());
    EXPECT_TRUE(clear.hasAlphaChannel());
    // Both corners are fully transparent, not only the first pixel.
    EXPECT_EQ(qAlpha(clear.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(clear.pixel(964, 476)), 0);
}

TEST(BannerPicture, RecognisedPicturesReplaceTheBannerSizeIncluded)
{
    const QImage current = Filled(965, 477, Qt::red);
    const QImage blue = Filled(40, 20, Qt::blue);
    // Each recognised format is checked through the same load; the JPEG comes from the fixture.
    for (const auto &[format, data] : {std::pair{"png", Encoded(blue, "png")}, {"bmp", Encoded(blue, "bmp")},
                                       {"tiff", Encoded(blue, "tiff")}, {"jpeg", BlueJpeg()}}) {
        const QImage picture = LoadBannerPicture(data, current);
        // A 40 x 20 picture lies within the banner and keeps its own size, not the current
        // banner's.
        EXPECT_EQ(picture.size(), QSize(40, 20)) << format;
        EXPECT_GE(qBlue(picture.pixel(10, 10)), 250) << format; // JPEG is lossy
    }
}

TEST(BannerPicture, BigEndianTiffWithItsRealHeaderIsShown)
{
    // A 4 x 3 blue picture as ImageMagick writes it with tiff:endian=msb: "MM", 0, 42.
    const QByteArray tiff = QByteArray::fromHex(
        "4d4d002a0000002c0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff0000ff000f0100"
        "000300000001000400000101000300000001000300000102000300000003000000e60103000300000001000100000106"
        "00030000000100020000010a000300000001000100000111000400000001000000080112000300000001000100000115"
        "00030000000100030000011600030000000100030000011700040000000100000024011c000300000001000100000129"
        "00030000000200000001013e0005000000020000011c013f000500000006000000ec000000000008000800080051eb85"
        "0080000000a8f5c302000000004ccccd01000000004ccccd00800000004ccccd0200000000f5c28f1000000000a01a37"
        "02000000000a872b00200000");
    // An empty current image: the result must come from the data alone.
    const QImage picture = LoadBannerPicture(tiff, QImage());
    ASSERT_EQ(picture.size(), QSize(4, 3));
    EXPECT_EQ(QColor(picture.pixel(2, 1)), QColor(Qt::blue));
}

TEST(BannerPicture, OnlyTheFirstGifFrameIsTaken)
{
    // Two 4 x 3 frames: red, then blue.
    static const unsigned char twoFrames[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x04, 0x00, 0x03, 0x00, 0xf0, 0x00, 0x00, 0xff, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xff, 0x0b, 0x4e, 0x45,
        0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2e, 0x30, 0x03, 0x01, 0x00, 0x00, 0x00, 0x2c, 0x00,
        0x00, 0x00, 0x00, 0x04, 0x00, 0x03, 0x00, 0x00, 0x02, 0x03, 0x84, 0x8f, 0x56, 0x00, 0x21, 0xf9,
        0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x03, 0x00, 0x80,
        0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x02, 0x03, 0x84, 0x8f, 0x56, 0x00, 0x3b};
    const QImage picture =
        LoadBannerPicture(QByteArray(reinterpret_cast<const char *>(twoFrames), sizeof twoFrames), QImage());
    ASSERT_EQ(picture.size(), QSize(4, 3));
    EXPECT_EQ(QColor(picture.pixel(1, 1)), QColor(Qt::red));
}

// Decides by the leading bytes, not by what the data really holds.
TEST(BannerPicture, RejectsWhatTheLeadingBytesDoNotName)
{
    // The fixture's JPEG with the E0 lead is the one that loads above; the one without it leads
    // with DB.
    ASSERT_TRUE(BlueJpeg().startsWith("\xFF\xD8\xFF\xE0"));
    const QByteArray jpeg = BlueJpegWithoutJfif();
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8\xFF\xDB"));
    // Qt decodes the DB-led JPEG, so the throw below comes from the leading-byte check, not from
    // the data.
    ASSERT_FALSE(QImage::fromData(jpeg, "jpeg").isNull());
    EXPECT_THROW(LoadBannerPicture(jpeg, QImage()), Failure);

    // Two bytes are fewer than the four the check reads.
    EXPECT_THROW(LoadBannerPicture("BM", QImage()), Failure);
    EXPECT_THROW(LoadBannerPicture("<html>not a picture</html>", QImage()), Failure);
}

TEST(BannerPicture, TheFormatIsForcedByTheLeadingBytes)
{
    // A PNG behind "BM": named BMP, and a BMP it is not.
    QByteArray png = Encoded(Filled(8, 8, Qt::green), "png");
    // Named BMP by its first bytes and decoded as BMP, so the PNG behind them is not found.
    EXPECT_THROW(LoadBannerPicture("BM" + png, QImage()), Failure);
    // The first 60 bytes of a sound PNG name the format but cannot be decoded.
    EXPECT_THROW(LoadBannerPicture(png.left(60), QImage()), Failure); // cut short
}

TEST(BannerPicture, HugePicturesAreDecodedAtTheBannerSize)
{
    // 32768 x 4 is wider than the banner, so the result comes back at BannerSize.
    const QImage wide = Filled(32768, 4, Qt::blue);
    const QImage picture = LoadBannerPicture(Encoded(wide, "png"), QImage());
    EXPECT_EQ(picture.size(), BannerSize);
    EXPECT_EQ(QColor(picture.pixel(480, 240)), QColor(Qt::blue));
}

// An 8-bit RGB PNG, left half red and right half blue, written row by row so that the test
// never holds the whole picture: a decoder that does must allocate width x height x 4 bytes.
QByteArray HalvesPng(int width, int height)
{
    // A PNG chunk: the data's length as a big-endian 32-bit number, then type and data, then
    // zlib's CRC-32 of type and data.
    const auto chunk = [](const char *type, const QByteArray &data) {
        QByteArray bytes(4, 0);
        qToBigEndian<quint32>(quint32(data.size()), bytes.data());
        const QByteArray body = QByteArray(type) + data;
        QByteArray crc(4, 0);
        qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()),
                                            uInt(body.size()))),
                              crc.data());
        return bytes + body + crc;
    };
    // The 13-byte image header: width and height as big-endian 32-bit numbers, then bit depth and
    // colour type; the last three bytes stay zero.
    QByteArray header(13, 0);
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 8; // bits per sample
    header[9] = 2; // RGB

    // One row for every line of the picture: 1 + 3 * width bytes, 27001 for a width of 9000.
    QByteArray row(1 + 3 * width, 0); // filter type 0, then the pixels
    for (int x = 0; x < width; ++x)
        row[1 + 3 * x + (x < width / 2 ? 0 : 2)] = char(0xFF);
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, Z_BEST_SPEED), Z_OK);
    QByteArray compressed;
    char out[65536];
    for (int y = 0; y < height; ++y) {
        stream.next_in = reinterpret_cast<Bytef *>(row.data());
        stream.avail_in = uInt(row.size());
        // Z_FINISH only with the last row, so the whole picture forms a single deflate stream.
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out);
            stream.avail_out = sizeof out;
            deflate(&stream, flush);
            compressed.append(out, qsizetype(sizeof out - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    // The eight-byte PNG signature, then the header, the single data chunk and an empty end chunk.
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", compressed) + chunk("IEND", {});
}

// Decoded at full size, 9000 x 8000 would take 288 MB, more than Qt allows one image.
TEST(BannerPicture, LargeValidPictureIsShownAtTheBannerSize)
{
    const QImage picture = LoadBannerPicture(HalvesPng(9000, 8000), QImage());
    ASSERT_EQ(picture.size(), BannerSize);
    // At x = 100 and x = 860 the pixels lie in the left and the right half, so both halves survive
    // the reduction.
    EXPECT_EQ(QColor(picture.pixel(100, 240)), QColor(Qt::red));
    EXPECT_EQ(QColor(picture.pixel(860, 240)), QColor(Qt::blue));
}

TEST(BannerPicture, PicturesWithinTheBannerKeepTheirSize)
{
    // Exactly the banner's size, and sizes under it in one direction only, all come back
    // unchanged.
    for (const QSize size : {QSize(965, 477), QSize(965, 100), QSize(10, 477)}) {
        const QImage picture = LoadBannerPicture(Encoded(Filled(size.width(), size.height(), Qt::blue), "png"),
                                                 QImage());
        EXPECT_EQ(picture.size(), size);
    }
    // One pixel wider or taller than 965 x 477 gives BannerSize, in PNG and in BMP alike.
    EXPECT_EQ(LoadBannerPicture(Encoded(Filled(966, 10, Qt::blue), "png"), QImage()).size(), BannerSize);
    EXPECT_EQ(LoadBannerPicture(Encoded(Filled(10, 478, Qt::blue), "bmp"), QImage()).size(), BannerSize);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // for the image format plugins
    // Runs after QCoreApplication exists, so each test can reach the image format plugins.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
