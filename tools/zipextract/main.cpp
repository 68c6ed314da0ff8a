// zipextract [--threads N] ARCHIVE FOLDER: unpacks ARCHIVE into FOLDER with GBK names, as the
// installer does, writing entries on N threads (default as the installer: one per core, at most
// 8). Silent on success; on failure prints the message and exits with status 1.
#include "failure.h"
#include "zip_extract.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: zipextract [--threads N] ARCHIVE FOLDER\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    ExtractOptions options;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--threads") == 0) {
        char *end = nullptr;
        const long threads = argc > 2 ? std::strtol(argv[2], &end, 10) : 0;
        if (argc <= 2 || *end != '\0' || threads < 1 || threads > 1024)
            return Usage();
        options.threads = int(threads);
        first = 3;
    }
    if (argc - first != 2)
        return Usage();
    try {
        ExtractZipFile(QString::fromLocal8Bit(argv[first]), QString::fromLocal8Bit(argv[first + 1]), 936,
                       Cancellation::Never(), options);
    } catch (const Failure &error) {
        std::fprintf(stderr, "%s\n", error.Message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
