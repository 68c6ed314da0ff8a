// The httpfetch tool as a user runs it.
#include "qt_print.h"
#include "scripted_server.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ToolRun {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

ToolRun HttpFetch(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(HTTPFETCH_PATH), arguments);
    process.waitForFinished(20000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

TEST(HttpFetchTool, DownloadsFollowsAndReports)
{
    ScriptedServer server(
        {{Step::ExpectRequest(),
          Step::Reply("HTTP/1.1 301 Moved\r\nLocation: /f.zip\r\nContent-Length: 0\r\n\r\n"),
          Step::ExpectRequest(), Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nPK\x03\x04")}});
    QTemporaryDir dir;
    const QString file = dir.filePath("f.zip");
    const ToolRun run = HttpFetch({server.Url("/r"), "-o", file, "--follow", "--verbose"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("PK\x03\x04"));
    EXPECT_TRUE(run.err.contains("> GET /f.zip HTTP/1.1\n")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("OnWorkBegin wmRead 4\nOnWork wmRead 4\nOnWorkEnd wmRead\n"))
        << run.err.toStdString();
}

TEST(HttpFetchTool, PrintsTheBodyOrTheFailure)
{
    ScriptedServer server(
        {{Step::ExpectRequest(), Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\xC4\xE3\xBA\xC3"),
          Step::CloseOrderly()},
         {Step::ExpectRequest(), Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\xC4\xE3\xBA\xC3"),
          Step::CloseOrderly()},
         {Step::ExpectRequest(), Step::Reply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")}});
    ToolRun run = HttpFetch({server.Url("/t")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QByteArray("\xC4\xE3\xBA\xC3"));
    run = HttpFetch({server.Url("/t"), "--text", "gbk"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(run.out), u"你好"_qs);
    run = HttpFetch({server.Url("/t")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "HTTP/1.1 404 Not Found\n");
}

TEST(HttpFetchTool, GoesThroughTheProxyItIsGivenUnlessTheListExemptsTheHost)
{
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    ScriptedServer proxy({{Step::ExpectRequest(), Step::Reply(ok), Step::CloseOrderly()}});
    ScriptedServer origin({{Step::ExpectRequest(), Step::Reply(ok), Step::CloseOrderly()}});
    const QString proxyAddress = QStringLiteral("http://u:secret@127.0.0.1:%1").arg(proxy.Port());
    ToolRun run = HttpFetch({"http://origin.example/f", "--proxy", proxyAddress, "--verbose"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, "ok");
    EXPECT_TRUE(run.err.contains(
        QStringLiteral("* GET http://origin.example/f (proxy 127.0.0.1:%1)\n").arg(proxy.Port()).toUtf8()))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("> Proxy-Authorization: Basic <hidden>\n")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("secret"));
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_TRUE(proxy.Requests()[0].startsWith("GET http://origin.example/f HTTP/1.1\r\n"));

    run = HttpFetch({origin.Url("/f"), "--proxy", proxyAddress, "--noproxy", "127.0.0.1", "--verbose"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("* GET %1 (no proxy)\n").arg(origin.Url("/f")).toUtf8()))
        << run.err.toStdString();
    ASSERT_EQ(origin.Requests().size(), 1u);
    EXPECT_TRUE(origin.Requests()[0].startsWith("GET /f HTTP/1.1\r\n"));
}

// The first address down, the mirror serves; the run log says which address served.
TEST(HttpFetchTool, FallsBackToTheMirrorsInTheirOrder)
{
    ScriptedServer down({{Step::ExpectRequest(), Step::Reply("HTTP/1.1 503 Service Unavailable\r\n"
                                                             "Content-Length: 0\r\n\r\n")}});
    ScriptedServer mirror({{Step::ExpectRequest(), Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nPK\x03\x04"),
                            Step::CloseOrderly()}});
    ScriptedServer unused({});
    const ToolRun run = HttpFetch(
        {down.Url("/f.zip"), "--mirror", mirror.Url("/f.zip"), "--mirror", unused.Url("/f.zip"), "--verbose"});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QByteArray("PK\x03\x04"));
    EXPECT_EQ(down.Requests().size(), 1u);
    EXPECT_EQ(mirror.Requests().size(), 1u);
    EXPECT_TRUE(unused.Requests().empty());
    EXPECT_TRUE(run.err.contains(("* the body came from " + mirror.Url("/f.zip")).toUtf8())) << run.err.toStdString();
}

TEST(HttpFetchTool, RefusesBadUsage)
{
    for (const QStringList &arguments :
         {QStringList{}, QStringList{"http://h/", "--text", "latin1"}, QStringList{"http://h/", "--bogus"},
          QStringList{"http://h/", "-o"}, QStringList{"http://h/", "--mirror"},
          QStringList{"http://h/", "--text", "gbk", "--mirror", "http://m/"}}) {
        const ToolRun run = HttpFetch(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.startsWith("usage: httpfetch")) << run.err.toStdString();
    }
}

} // namespace
