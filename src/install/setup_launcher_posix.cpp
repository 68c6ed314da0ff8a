/*
 * Outside Windows, starts the setup program: an executable file as a detached process, anything
 * else through the desktop's default handler; the held-file wait goes unused.
 */
#include "setup_launcher.h"

#include "failure.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

bool StartsDirectly(const QString &path)
{
    return QFileInfo(path).isExecutable();
}

void OpenSetupProgram(const QString &path, const HeldFileWait &)
{
    if (StartsDirectly(path)) {
        QProcess process;
        process.setProgram(path);
        if (!process.startDetached())
            throw Failure(FailureKind::OSError, process.errorString());
    } else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        throw Failure(FailureKind::OSError, QStringLiteral("No application opens \"%1\"").arg(path));
    }
}
