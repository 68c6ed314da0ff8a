/*
 * Keeps the process-wide helpers the windows share: the program folder (overridable), a title
 * taken from the executable's name, and the way notices reach the user. Each notice goes first to
 * an optional observer, then through a replaceable presenter that by default opens a modal,
 * plain-text message box. PresentMessage refuses to run off the application's thread, so both
 * ShowNotice and FailAndQuit must be called from there.
 */
#include "shell.h"

#include "failure.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace {

// When not empty, ProgramFolder returns this instead of the executable's folder.
QString programFolderOverride;
// Empty by default, and then ShowNotice only presents the message.
std::function<void(const QString &)> noticeObserver;

void ShowMessageBox(const MessageBox &box)
{
    // A top-level box gets no owner; otherwise the active window owns it, or nothing when no
    // window is active.
    QWidget *owner = box.topLevel ? nullptr : QApplication::activeWindow();
    QMessageBox dialog(box.errorIcon ? QMessageBox::Critical : QMessageBox::NoIcon, box.title, box.text,
                       QMessageBox::Ok, owner);
    // Texts from services and paths are shown as they stand, never read as markup.
    dialog.setTextFormat(Qt::PlainText);
    dialog.exec();
}

MessagePresenter &Presenter()
{
    // A function-local static, so the default is in place on first use, whatever order static
    // objects are built in.
    static MessagePresenter presenter = ShowMessageBox;
    return presenter;
}

} // namespace

QString ProgramFolder()
{
    if (!programFolderOverride.isEmpty())
        return programFolderOverride;
    // Ends in a slash, so a file name can be appended directly.
    return QCoreApplication::applicationDirPath() + u'/';
}

void SetProgramFolder(const QString &folder)
{
    programFolderOverride = folder;
}

QString ApplicationTitle()
{
    return ApplicationTitleFor(QCoreApplication::applicationFilePath());
}

QString ApplicationTitleFor(const QString &programPath)
{
    // For "/opt/x/MYSETUP.v2.exe" this keeps "MYSETUP.v2.exe", the dot cut gives "MYSETUP" and the
    // result is "Mysetup"; with no slash, lastIndexOf gives -1 and the whole path is kept.
    QString name = programPath.mid(programPath.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    // A first character outside the BMP takes two UTF-16 units, and both stay as they are; only
    // the rest is lowered.
    const qsizetype head = name.size() > 1 && name[0].isHighSurrogate() ? 2 : 1;
    return name.left(head) + name.mid(head).toLower();
}

void SetNoticeObserver(std::function<void(const QString &text)> observer)
{
    noticeObserver = std::move(observer);
}

void ShowNotice(const QString &text)
{
    // The observer runs before the box, so the notice is noted even while the modal box waits.
    if (noticeObserver)
        noticeObserver(text);
    PresentMessage({ApplicationTitle(), text});
}

void FailAndQuit(const QString &text)
{
    ShowNotice(text);
    RequestQuit();
}

void PumpEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void SetMessagePresenter(MessagePresenter presenter)
{
    // A null presenter restores the default box, so PresentMessage always has something to call.
    Presenter() = presenter ? std::move(presenter) : MessagePresenter(ShowMessageBox);
}

void PresentMessage(const MessageBox &box)
{
    const QCoreApplication *application = QCoreApplication::instance();
    // With no application instance the thread check is skipped.
    if (application && QThread::currentThread() != application->thread())
        throw Failure(FailureKind::InvalidOperation, "Messages must be shown in the main UI thread.");
    Presenter()(box);
}
