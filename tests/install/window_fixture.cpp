/*
 * Prepares each window test with its own temporary program folder and cache folder, and records
 * the window's messages in notices. Create writes pack.db from the fixture's fields just before it
 * makes the window, so a test changes packageId, launcherName or publicKey before Create or Open.
 * Other helpers script the version list and lookup on the scripted server, mount a small or
 * read-only file system on the program folder, and poll for the file the setup program writes.
 * TearDown undoes SetUp in reverse, and the window goes first.
 */
#include "window_fixture.h"

#include "fixtures.h"
#include "quit_signal.h"
#include "shell.h"
#include "small_file_system.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

const QByteArray WindowTest::ListTarget = "/versions?pid=demo&act=list&fee=1";
const QByteArray WindowTest::LookupTarget = "/versions?pid=demo&act=down&vid=1&fee=1";

void WindowTest::SetUp()
{
    ASSERT_TRUE(folder_.isValid());
    ASSERT_TRUE(cache_.isValid());
    // No test writes into the real user's cache.
    savedCache_ = qgetenv("XDG_CACHE_HOME");
    // XDG_CACHE_HOME is saved here and put back in TearDown.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache_.path()));
    ResetQuit();
    SetProgramFolder(Folder());
    SetMessagePresenter([this](const MessageBox &box) { notices.append(box.text); });
}

void WindowTest::TearDown()
{
    // The window is destroyed before the folder is unmounted and before the presenter and program
    // folder are cleared.
    form.reset();
    if (mounted_)
        UnmountSmallFileSystem(folder_.path());
    qputenv("XDG_CACHE_HOME", savedCache_);
    SetMessagePresenter({});
    SetProgramFolder({});
    ResetQuit();
}

TForm2 &WindowTest::Create()
{
    // The three addresses are joined with commas into one field.
    WritePackage(folder_.path(), {packageId, launcherName,
                                  Address("/banner") + u',' + Address("/ad") + u',' + Address("/notice"),
                                  Address("/versions"), publicKey});
    form = std::make_unique<TForm2>();
    return *form;
}

TForm2 &WindowTest::Open()
{
    Create();
    form->show();
    form->FormShow();
    return *form;
}

void WindowTest::ServeVersion(const QByteArray &archiveTarget, const QByteArray &archive)
{
    server.On(ListTarget, ScriptServer::Ok("1`Version one"));
    server.On(LookupTarget, ScriptServer::Ok(Address(archiveTarget).toLatin1()));
    server.On(archiveTarget, ScriptServer::Ok(archive, "application/zip"));
}

bool WindowTest::SmallProgramFolder(int mebibytes)
{
    // mounted_ lets TearDown unmount only what was mounted. ReadOnlyProgramFolder sets the same
    // flag, and its mount is undone by the same unmount.
    mounted_ = MountSmallFileSystem(folder_.path(), mebibytes);
    return mounted_;
}

bool WindowTest::ReadOnlyProgramFolder()
{
    mounted_ = MountReadOnly(folder_.path());
    return mounted_;
}

QString WindowTest::UserDownload() const
{
#ifdef Q_OS_WIN
    const QString root = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
#else
    const QString root = cache_.path();
#endif
    return root + u'/' + packageId + QStringLiteral("/download/");
}

// Polls every 20 ms and processes events between checks, so the window keeps working while it
// waits. Returns false once more than the given milliseconds have passed.
bool WindowTest::AwaitFile(const QString &path, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(path)) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

#ifdef Q_OS_WIN
const QByteArray SetupName = "setup.cmd";

QByteArray MarkerScript()
{
    return "@echo ran> \"%~dp0ran.txt\"\r\n";
}
#else
const QByteArray SetupName = "setup.sh";

QByteArray MarkerScript()
{
    return "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran.txt\"\n";
}
#endif
