// The window's opening load against a scripted server.
#include "default_banner.h"
#include "jpeg_fixture.h"
#include "shell.h"
#include "url_recorder.h"
#include "window_fixture.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

namespace {

// Encodes a solid dark-green image of the given size as PNG bytes in memory, through a QBuffer
// writing into the returned array.
QByteArray Png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

// The three outcomes a banner reply can have: the built-in DefaultBanner, a fully transparent
// picture of the default banner's size, or the served picture.
enum class Banner { Default, Transparent, Replaced };

struct BannerCase {
    const char *name;
    ScriptServer::Reply reply;
    Banner expected;
};

class BannerTest : public WindowTest, public testing::WithParamInterface<BannerCase> {};

// /elsewhere.png is served as a real PNG, so the redirect case expects the default banner even
// though its target is a valid picture.
TEST_P(BannerTest, FollowsThePictureRules)
{
    server.On("/banner", GetParam().reply);
    server.On("/elsewhere.png", ScriptServer::Ok(Png(10, 10)));
    Open();
    const QImage &picture = form->Image2ad->Picture();
    switch (GetParam().expected) {
    case Banner::Default:
        EXPECT_EQ(picture, DefaultBanner());
        break;
    // An empty body gives a blank picture: it has the default banner's size, and both a corner
    // pixel and an inner pixel have alpha 0.
    case Banner::Transparent:
        EXPECT_EQ(picture.size(), DefaultBanner().size());
        EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(picture.pixel(480, 240)), 0);
        break;
    case Banner::Replaced:
        // Wider than the banner: decoded straight at the banner's size, as it is shown.
        EXPECT_EQ(picture.size(), QSize(965, 477));
        // The pixel's colour shows that the served content is the one on screen, not the default.
        EXPECT_EQ(QColor(picture.pixel(5, 5)), QColor(Qt::darkGreen));
        break;
    }
    // None of the banner outcomes, failed replies included, may raise a notice.
    EXPECT_TRUE(notices.isEmpty());
}

// Only the full 1200x300 PNG replaces the banner. The empty body gives the transparent picture. A
// redirect, a 404, the fixture JPEG, a three-byte body, HTML and a PNG cut to 100 bytes all keep
// the default.
INSTANTIATE_TEST_SUITE_P(
    Table, BannerTest,
    testing::Values(BannerCase{"png", ScriptServer::Ok(Png(1200, 300), "image/png"), Banner::Replaced},
                    BannerCase{"empty", ScriptServer::Ok({}), Banner::Transparent},
                    BannerCase{"redirect",
                               ScriptServer::Status("HTTP/1.1 302 Found", "Location: /elsewhere.png\r\n"),
                               Banner::Default},
                    BannerCase{"missing", ScriptServer::Status("HTTP/1.1 404 Not Found"), Banner::Default},
                    BannerCase{"jpegDb", ScriptServer::Ok(BlueJpegWithoutJfif(), "image/jpeg"), Banner::Default},
                    BannerCase{"short", ScriptServer::Ok("GIF"), Banner::Default},
                    BannerCase{"html", ScriptServer::Ok("<html>Sorry</html>", "text/html"), Banner::Default},
                    BannerCase{"cutPng", ScriptServer::Ok(Png(1200, 300).left(100)), Banner::Default}),
    [](const auto &info) { return std::string(info.param.name); });

// The body is served at /notice; kept is the text Session.NoticeText must hold afterwards.
struct NoticeCase {
    const char *name;
    QByteArray body;
    const char16_t *kept;
};

class NoticeTest : public WindowTest, public testing::WithParamInterface<NoticeCase> {};

TEST_P(NoticeTest, IsKeptOnlyWithThePhrase)
{
    server.On("/notice", ScriptServer::Ok(GetParam().body, "text/plain"));
    Open();
    EXPECT_EQ(form->Session.NoticeText, QString::fromUtf16(GetParam().kept));
}

// Surrounding blanks and line breaks are trimmed. A body without the phrase is dropped. So is one
// that has the phrase but is not valid UTF-8, such as the 0xFF-led body or the GBK-encoded phrase.
INSTANTIATE_TEST_SUITE_P(
    Table, NoticeTest,
    testing::Values(NoticeCase{"trimmed", " \r\n有问题请加客服QQ 1234\r\n ", u"有问题请加客服QQ 1234"},
                    NoticeCase{"withoutPhrase", "欢迎使用", u""}, NoticeCase{"notUtf8", "\xFF请加客服", u""},
                    NoticeCase{"gbk", "\xC7\xEB\xBC\xD3\xBF\xCD\xB7\xFE", u""}, // 请加客服 in GBK
                    NoticeCase{"empty", "", u""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WindowTest, NoticeOfAFailedRequestIsEmpty)
{
    // With no route scripted the server answers 404, and the notice stays empty rather than
    // holding the error body.
    Open(); // nothing scripted: 404
    EXPECT_TRUE(form->Session.NoticeText.isEmpty());
}

struct ListCase {
    const char *name;
    // The reply bytes are GBK. Each expected item pairs the combo box text with the id stored as
    // its item data.
    QByteArray reply;                                                 // GBK
    std::vector<std::pair<const char16_t *, const char16_t *>> items; // text, id
};

class VersionListTest : public WindowTest, public testing::WithParamInterface<ListCase> {};

TEST_P(VersionListTest, ListsEveryWellFormedEntryInOrder)
{
    server.On(ListTarget, ScriptServer::Ok(GetParam().reply, "text/plain; charset=gbk"));
    Open();
    const auto &items = GetParam().items;
    ASSERT_EQ(form->ComboBox1->count(), int(items.size()));
    for (int i = 0; i < int(items.size()); ++i) {
        EXPECT_EQ(form->ComboBox1->itemText(i), QString::fromUtf16(items[i].first)) << i;
        EXPECT_EQ(form->ComboBox1->itemData(i).toString(), QString::fromUtf16(items[i].second)) << i;
    }
    // No version is preselected: index -1. The user has to choose one.
    EXPECT_EQ(form->ComboBox1->currentIndex(), -1);
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_FALSE(QuitRequested());
}

// Entries are split on '|' and read as id`text. A third field is ignored. Empty ids and texts are
// kept. Entries without a backtick and empty entries are skipped, so a trailing or doubled bar
// adds nothing. Line breaks are not stripped, so "\r\n2" becomes an id.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionListTest,
    testing::Values(ListCase{"empty", "", {}}, ListCase{"blanks", " \r\n ", {}},
                    ListCase{"two", "11`\xB0\xE6\xB1\xBE\xD2\xBB|12`B", {{u"版本一", u"11"}, {u"B", u"12"}}},
                    ListCase{"thirdFieldIgnored", "1`A`x", {{u"A", u"1"}}},
                    ListCase{"emptyIdAndText", "`A|2`", {{u"A", u""}, {u"", u"2"}}},
                    ListCase{"lineBreakJoinsTheId", "1`A|\r\n2`B\r\n", {{u"A", u"1"}, {u"B", u"\r\n2"}}},
                    ListCase{"trailingBar", "1`A|2`B|", {{u"A", u"1"}, {u"B", u"2"}}},
                    ListCase{"withoutBacktick", "1`A|junk|3`C", {{u"A", u"1"}, {u"C", u"3"}}},
                    ListCase{"doubleBar", "1`A||3`C", {{u"A", u"1"}, {u"C", u"3"}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WindowTest, VersionListQueryEncodesThePackageId)
{
    packageId = QStringLiteral("demo pack&x=1");
    Open();
    ASSERT_FALSE(server.Requests().isEmpty());
    // Space, '&' and '=' are percent-encoded, so "demo pack&x=1" stays one pid value and cannot
    // add a query field: "demo%20pack%26x%3D1".
    EXPECT_TRUE(server.Requests().contains("/versions?pid=demo%20pack%26x%3D1&act=list&fee=1"));
}

TEST_F(WindowTest, DownloadFolderIsCreatedBesideTheProgram)
{
    Open();
    EXPECT_EQ(form->Session.DownloadFolder, Download());
    EXPECT_TRUE(QFileInfo(Download()).isDir());
}

// A download folder that cannot be made beside the program (a file holds its name here) gives
// way to the user's own folder of the package, without a message; the run log says so.
TEST_F(WindowTest, DownloadFolderThatCannotBeCreatedGivesWayToTheUsersFolder)
{
    // Unique, so that the folder made on Windows is this test's own.
    packageId = QStringLiteral("folder-test-") + QUuid::createUuid().toString(QUuid::Id128);
    // UserDownload() ends in ".../<id>/download/"; appending ".." and cleaning gives ".../<id>".
    // That whole package folder is removed even when an assertion fails.
    const auto removeFolder = qScopeGuard(
        [this] { QDir(QDir::cleanPath(UserDownload() + QStringLiteral(".."))).removeRecursively(); });
    // A plain file named download keeps the folder from being made beside the program. It is
    // closed before Open so only its name is in the way.
    QFile blocker(Folder() + QStringLiteral("download"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Open();
    EXPECT_EQ(form->Session.DownloadFolder, UserDownload());
    EXPECT_TRUE(QFileInfo(UserDownload()).isDir());
    EXPECT_FALSE(QFileInfo(Download()).isDir());
    EXPECT_TRUE(notices.isEmpty());
    // The run log goes into the fallback folder, and the path it names uses the platform's native
    // separators.
    QFile log(UserDownload() + QStringLiteral("installer.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("is not writable: downloading into ") +
                              QDir::toNativeSeparators(UserDownload())))
        << text.toStdString();
}

// Records how many requests the server had seen when the banner was first painted.
class FirstPaint : public QObject {
public:
    // Only a reference is kept, so the server must outlive the filter.
    explicit FirstPaint(const ScriptServer &server) : server_(server) {}
    // Stays -1 until the first paint is seen.
    qsizetype requestsSeen = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the first paint is recorded; later paints leave the count unchanged.
        if (event->type() == QEvent::Paint && requestsSeen < 0)
            requestsSeen = server_.Requests().size();
        // Passes the event on, so the picture is still painted.
        return QObject::eventFilter(watched, event);
    }

private:
    const ScriptServer &server_;
};

TEST_F(WindowTest, TheWindowIsPaintedBeforeItsRequests)
{
    // Create builds the window without loading it, so the filter can be installed before any paint
    // or request.
    Create();
    FirstPaint paint(server);
    form->Image2ad->installEventFilter(&paint);
    form->show();
    form->FormShow();
    // A count of 0 means the banner was painted before FormShow sent anything. By the time
    // FormShow returns, all three requests have reached the server.
    EXPECT_EQ(paint.requestsSeen, 0);
    EXPECT_EQ(server.Requests().size(), 3); // banner, notice, version list
}

// Each reply waits until the server has seen all three requests: requests made one after
// another would each wait 10 s and the server would never answer two at once.
TEST_F(WindowTest, BannerNoticeAndListAreRequestedAtOnce)
{
    // Takes the reply by value and holds its answer back until three requests are open.
    const auto together = [](ScriptServer::Reply reply) {
        reply.afterRequests = 3;
        return reply;
    };
    server.On("/banner", together(ScriptServer::Ok(Png(10, 10), "image/png")));
    server.On("/notice", together(ScriptServer::Ok("请加客服QQ 1", "text/plain")));
    server.On(ListTarget, together(ScriptServer::Ok("7`Seven")));
    Open();
    // A count of 3 confirms that all three requests were outstanding at the same time.
    EXPECT_EQ(server.MostAtOnce(), 3);
    EXPECT_EQ(QColor(form->Image2ad->Picture().pixel(5, 5)), QColor(Qt::darkGreen));
    EXPECT_EQ(form->Session.NoticeText, QStringLiteral("请加客服QQ 1"));
    ASSERT_EQ(form->ComboBox1->count(), 1);
    EXPECT_EQ(form->ComboBox1->itemData(0).toString(), "7");
}

TEST_F(WindowTest, BannerClickOpensTheAdvertisement)
{
    // Records http URLs the program asks to open instead of starting a browser. One click must
    // open exactly the /ad address of the scripted server.
    UrlRecorder browser(QStringLiteral("http"));
    Open();
    form->Image2adClick();
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened[0], QUrl(Address("/ad")));
}

} // namespace
