// httpfetch: one Get the way the installer performs it, for trying addresses and measuring.
#include "proxy_rules.h"
#include "resuming_download.h"
#include "text_fetcher.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <cstdio>

namespace {

// Printed on standard error whenever ParseOptions refuses the arguments, and main then exits with
// 2.
const char Usage[] = "usage: httpfetch URL [-o FILE] [--follow] [--retry N] [--connections N]\n"
                     "                    [--mirror URL]... [--verbose | --progress]\n"
                     "                    [--proxy URL] [--noproxy LIST]\n"
                     "       httpfetch URL --text gbk|utf8 [--proxy URL] [--noproxy LIST]\n"
                     "  -o FILE      write the body into FILE instead of standard output\n"
                     "  --follow     follow redirects\n"
                     "  --retry N    try a download that failed on the way again, up to N failures in a\n"
                     "               row, resuming where the server allows it (default 0)\n"
                     "  --connections N\n"
                     "               fetch a large body that the server offers in ranges over N (1 to 8)\n"
                     "               connections at once, as the installer does (default 1)\n"
                     "  --mirror URL another address of the same file, tried in the order given once\n"
                     "               those before it failed, as the installer tries a lookup reply's lines\n"
                     "  --verbose    print every request, the proxy it went through, its head and every\n"
                     "               progress event on standard error\n"
                     "  --proxy URL  the proxy for every request, instead of the system's (\"\": none)\n"
                     "  --noproxy L  hosts that go direct (comma-separated, as no_proxy)\n"
                     "  --progress   count the progress events and print the totals on standard error\n"
                     "  --text CP    print the body decoded as the text fetcher does (never fails)\n";

// The parsed command line; proxy and noProxy stay unset unless given, so main can tell an explicit
// empty --proxy from none at all.
struct Options {
    QString address;
    QStringList mirrors;
    QString output;
    QString text;
    bool follow = false;
    int retries = 0;
    int connections = 1;
    std::optional<QString> proxy;
    std::optional<QString> noProxy;
    bool verbose = false;
    bool progress = false;
};

// Returns nothing for any argument it cannot use, and for any combination of options that do not
// go together, so one bad word shows the usage instead of being ignored.
std::optional<Options> ParseOptions(const QStringList &arguments)
{
    Options options;
    // Starts at 1 to skip the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // An option that needs a value matches only when one follows it; given last, it falls
        // through to the final branch and is refused, since it starts with a dash.
        if (argument == u"-o" && i + 1 < arguments.size())
            options.output = arguments[++i];
        else if (argument == u"--text" && i + 1 < arguments.size())
            options.text = arguments[++i];
        else if (argument == u"--proxy" && i + 1 < arguments.size())
            options.proxy = arguments[++i];
        else if (argument == u"--noproxy" && i + 1 < arguments.size())
            options.noProxy = arguments[++i];
        else if (argument == u"--mirror" && i + 1 < arguments.size())
            options.mirrors.append(arguments[++i]);
        else if (argument == u"--follow")
            options.follow = true;
        else if (argument == u"--retry" && i + 1 < arguments.size()) {
            // A value that is not a number, or a negative one, is refused rather than read as 0.
            bool ok = false;
            options.retries = arguments[++i].toInt(&ok);
            if (!ok || options.retries < 0)
                return std::nullopt;
        } else if (argument == u"--connections" && i + 1 < arguments.size()) {
            bool ok = false;
            // Only 1 to 8 connections pass; "--connections 0" or "--connections 9" shows the
            // usage.
            options.connections = arguments[++i].toInt(&ok);
            if (!ok || options.connections < 1 || options.connections > 8)
                return std::nullopt;
        } else if (argument == u"--verbose")
            options.verbose = true;
        else if (argument == u"--progress")
            options.progress = true;
        else if (!argument.startsWith(u'-') && options.address.isEmpty())
            options.address = argument;
        else
            return std::nullopt;
    }
    // Text mode takes only a code page and the proxy options: any download option with it is
    // refused, as is --verbose together with --progress.
    const bool textMode = !options.text.isEmpty();
    if (options.address.isEmpty() || (options.verbose && options.progress) ||
        (textMode && (options.text != u"gbk" && options.text != u"utf8")) ||
        (textMode && (!options.output.isEmpty() || options.follow || options.retries > 0 || options.verbose ||
                      options.progress || options.connections > 1 || !options.mirrors.isEmpty())))
        return std::nullopt;
    return options;
}

// Every mode other than wmRead is shown as wmWrite.
const char *ModeName(TWorkMode mode)
{
    return mode == wmRead ? "wmRead" : "wmWrite";
}

// Counts of progress events for --progress; lastCount keeps the count of the latest OnWork event
// only.
struct Totals {
    qint64 begins = 0, works = 0, ends = 0, lastCount = 0;
};

void PrintLogLine(const QString &line)
{
    std::fprintf(stderr, "* %s\n", line.toUtf8().constData());
}

// With --verbose every observer prints as it is called; with --progress the three work events only
// add to totals; with neither, no observer is set. totals is captured by reference, so it has to
// outlive the client, as it does in Fetch.
void AttachObservers(ResumingDownload &client, const Options &options, Totals &totals)
{
    if (options.verbose) {
        client.Log = PrintLogLine;
        // Prints the request head with each CRLF turned into a line break, so each header line
        // starts with "> ".
        client.OnRequestHead = [](HttpClient &, const QByteArray &head) {
            QByteArray shown = head;
            // Credentials stay off the screen.
            static const QRegularExpression authorization(QStringLiteral("(Proxy-Authorization: \\S+ )\\S+"));
            // Keeps the scheme and hides the rest: "Proxy-Authorization: Basic abc" is shown as
            // "Proxy-Authorization: Basic <hidden>".
            shown =
                QString::fromLatin1(shown).replace(authorization, QStringLiteral("\\1<hidden>")).toLatin1();
            std::fprintf(stderr, "> %s\n", shown.replace("\r\n", "\n> ").constData());
        };
        client.OnWorkBegin = [](HttpClient &, TWorkMode mode, qint64 max) {
            std::fprintf(stderr, "OnWorkBegin %s %lld\n", ModeName(mode), static_cast<long long>(max));
        };
        client.OnWork = [](HttpClient &, TWorkMode mode, qint64 count) {
            std::fprintf(stderr, "OnWork %s %lld\n", ModeName(mode), static_cast<long long>(count));
        };
        client.OnWorkEnd = [](HttpClient &, TWorkMode mode) {
            std::fprintf(stderr, "OnWorkEnd %s\n", ModeName(mode));
        };
        client.OnRetry = [](int retry, const QString &reason, int waitMs) {
            std::fprintf(stderr, "retry %d in %d ms after: %s\n", retry, waitMs, reason.toUtf8().constData());
        };
    } else if (options.progress) {
        client.OnWorkBegin = [&totals](HttpClient &, TWorkMode, qint64) { ++totals.begins; };
        client.OnWork = [&totals](HttpClient &, TWorkMode, qint64 count) {
            ++totals.works;
            totals.lastCount = count;
        };
        client.OnWorkEnd = [&totals](HttpClient &, TWorkMode) { ++totals.ends; };
    }
}

// Sends the body to the output file, or gathers it in memory when no -o is given. Standard output
// gets the body only after the whole Get has succeeded, so a failed fetch prints nothing there.
// Returns 1 on any failure and 0 otherwise.
int Fetch(const Options &options)
{
    ResumingDownload client;
    client.HandleRedirects = options.follow;
    client.Retries = options.retries;
    client.Connections = options.connections;
    Totals totals;
    AttachObservers(client, options, totals);

    QFile file(options.output);
    QBuffer buffer;
    // Without -o the body goes to an in-memory buffer rather than straight to standard output.
    QIODevice &device = options.output.isEmpty() ? static_cast<QIODevice &>(buffer) : file;
    // Truncate empties an existing output file before anything is written into it.
    if (!device.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        std::fprintf(stderr, "httpfetch: cannot open %s: %s\n", qPrintable(options.output),
                     qPrintable(file.errorString()));
        return 1;
    }
    ByteSink sink(device);
    try {
        // The address is tried first and the mirrors after it, in the order they were given.
        client.Get(QStringList{options.address} + options.mirrors, sink, Cancellation::Never());
    } catch (const Failure &failure) {
        std::fprintf(stderr, "%s\n", failure.Message().toUtf8().constData());
        return 1;
    }
    if (options.progress)
        std::fprintf(stderr, "OnWorkBegin %lld, OnWork %lld, OnWorkEnd %lld, last count %lld\n",
                     static_cast<long long>(totals.begins), static_cast<long long>(totals.works),
                     static_cast<long long>(totals.ends), static_cast<long long>(totals.lastCount));
    if (options.output.isEmpty())
        std::fwrite(buffer.data().constData(), 1, static_cast<size_t>(buffer.data().size()), stdout);
    return 0;
}

} // namespace

// Exits with 2 on bad arguments, 1 when the fetch fails, and 0 otherwise.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const std::optional<Options> options = ParseOptions(application.arguments());
    if (!options) {
        std::fputs(Usage, stderr);
        return 2;
    }
    // The process proxy rules are set before any request is made. --proxy fixes one proxy for
    // every request, with --noproxy as its exemptions; --noproxy alone only adds exemptions to the
    // rules the process already has.
    if (options->proxy)
        SetProcessProxyRules(ProxyRules::Fixed(*options->proxy, options->noProxy.value_or(QString())));
    else if (options->noProxy)
        SetProcessProxyRules(ProcessProxyRules().Exempting(*options->noProxy));
    // Text mode prints the decoded body as UTF-8 and always exits with 0.
    if (!options->text.isEmpty()) {
        const CodePage codePage = options->text == u"gbk" ? CodePage::Gbk : CodePage::Utf8;
        const QByteArray text = FetchText(options->address, codePage, Cancellation::Never()).toUtf8();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        return 0;
    }
    return Fetch(*options);
}
