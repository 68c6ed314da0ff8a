#include "program_folder_claim.h"

#include "shell.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>
#include <QWidget>

namespace {

const QString AlreadyRunning = QStringLiteral("安装程序已经在运行中，请在已打开的窗口中继续安装");

// How long a later start waits for the running copy: both may have been started at once, and
// the first listens only once it holds the lock.
constexpr int AnswerWaitMs = 5000;

QString NameOf(const QString &programFolder)
{
    const QByteArray digest =
        QCryptographicHash::hash(FolderLock::Identity(programFolder).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("Installer-") + QString::fromLatin1(digest.toHex().left(32));
}

// On Linux the name lives in the abstract namespace, so no socket file is written anywhere.
template <class Endpoint>
void KeepOffDisk(Endpoint &endpoint)
{
#ifdef Q_OS_LINUX
    endpoint.setSocketOptions(Endpoint::AbstractNamespaceOption);
#else
    Q_UNUSED(endpoint);
#endif
}

void Raise(QWidget &window)
{
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.raise();
    window.activateWindow();
}

// The main window, then a box open over it, so that the box ends up on top with the focus.
void BringWindowsToFront()
{
    QWidget *modal = QApplication::activeModalWidget();
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window != modal && !window->windowFlags().testFlag(Qt::Popup))
            Raise(*window);
    }
    if (modal)
        Raise(*modal);
}

} // namespace

ProgramFolderClaim::ProgramFolderClaim(const QString &programFolder)
    : name_(NameOf(programFolder)), lock_(programFolder, name_)
{
    if (lock_.Status() != FolderLock::State::Held)
        return;
    KeepOffDisk(server_);
    // Without it this copy still runs; a later start then shows the notice.
    server_.listen(name_);
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
        while (QLocalSocket *caller = server_.nextPendingConnection()) {
            BringWindowsToFront();
            caller->write("1");
            caller->flush();
            QObject::connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
        }
    });
}

void ProgramFolderClaim::CallRunningCopy()
{
    FolderLock::LetHolderComeForward();
    const QDeadlineTimer deadline(AnswerWaitMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        KeepOffDisk(socket);
        socket.connectToServer(name_);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime())) &&
            (socket.bytesAvailable() > 0 ||
             socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))))
            return;
        QThread::msleep(50);
    }
    ShowNotice(AlreadyRunning);
}
