/*
 * Tests what becomes of failures thrown from event handlers, and what closing the window does.
 * HandlerFailureTest posts a User event to a FailingHandler and pumps events, so the throw happens
 * inside event dispatch, and then checks the box that results. RunningWindowTest runs a real
 * TForm2 with an action dispatched 50 ms into its loop, to see that the program survives a failing
 * handler and what a close or a FailAndQuit does to the archive. FormCloseTest calls FormClose, or
 * sends a close event, on a form that was never run.
 */
#include "application.h"
#include "failure.h"
#include "form2.h"
#include "package_fixture.h"
#include "package_reader.h"
#include "window_fixture.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>

namespace {

// Any event sent to it fails, as a handler would.
class FailingHandler : public QObject {
public:
    std::function<void()> fail;

protected:
    bool event(QEvent *event) override
    {
        // Only a User event triggers the failure; every other event is handled as usual.
        if (event->type() == QEvent::User)
            fail();
        return QObject::event(event);
    }
};

class HandlerFailureTest : public WindowTest {
protected:
    // The failure runs from the event loop, not from the test body, so only the application's
    // handling of escaped failures stands between the throw and the test.
    void Dispatch(std::function<void()> fail)
    {
        handler.fail = std::move(fail);
        // postEvent takes ownership of the event.
        QCoreApplication::postEvent(&handler, new QEvent(QEvent::User));
        PumpEvents();
    }
    FailingHandler handler;
};

TEST_F(HandlerFailureTest, EscapedFailureGoesToTheErrorBox)
{
    Dispatch([] {
        throw Failure(FailureKind::FCreateError,
                      "Cannot create file \"/x/a.zip.tmp\". No such file or directory");
    });
    ASSERT_EQ(boxes.size(), 1u);
    // A handler failure gets a box titled "Error" that is not top-level, unlike the start-up
    // "Application Error" box, and its message gains a final period.
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text, "Cannot create file \"/x/a.zip.tmp\". No such file or directory.");
    EXPECT_TRUE(boxes[0].errorIcon);
    EXPECT_FALSE(boxes[0].topLevel);
}

TEST_F(HandlerFailureTest, WrappedFailureShowsTheInnermostMessage)
{
    Dispatch([] {
        try {
            throw Failure(FailureKind::ZipException, "Invalid central directory");
        } catch (...) {
            // With nested failures, the innermost non-empty message is the one shown.
            std::throw_with_nested(Failure(FailureKind::ZipException, "Extraction failed"));
        }
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Invalid central directory.");
}

TEST_F(HandlerFailureTest, WrappedFailureWithEmptyInnerMessageKeepsTheOuter)
{
    Dispatch([] {
        try {
            throw Failure(FailureKind::ZipException, "");
        } catch (...) {
            std::throw_with_nested(Failure(FailureKind::ZipException, "Extraction failed"));
        }
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Extraction failed.");
}

TEST_F(HandlerFailureTest, OutOfMemoryIsReportedByName)
{
    // A failed allocation is reported under a fixed name rather than by its what().
    Dispatch([] { throw std::bad_alloc(); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Out of memory.");
}

TEST_F(HandlerFailureTest, PumpingHandlerResumesAfterAFailureInsideItsPump)
{
    FailingHandler pumping;
    bool resumed = false;
    size_t boxesBeforeResume = 0;
    // This handler pumps events itself through Dispatch. The inner failure must be boxed inside
    // that pump, and control must come back here to run the rest of the handler.
    pumping.fail = [&] {
        Dispatch([] { throw Failure(FailureKind::InvalidOperation, "inner handler"); });
        boxesBeforeResume = boxes.size();
        resumed = true;
    };
    QCoreApplication::postEvent(&pumping, new QEvent(QEvent::User));
    PumpEvents();
    EXPECT_TRUE(resumed);
    EXPECT_EQ(boxesBeforeResume, 1u);
}

class RunningWindowTest : public WindowTest {
protected:
    RunningWindowTest()
    {
        WriteWellFormedPackage();
        Watchdog();
        // A file whose deletion or survival the close tests check.
        archive = folder() + "setup.zip";
        WriteFile(archive, "PK archive");
    }
    // Runs the window with `during` dispatched by the event loop.
    int RunWith(std::function<void(TForm2 &)> during)
    {
        // Runs the action only if the window exists by then.
        QTimer::singleShot(50, qApp, [during] {
            if (TForm2 *form = MainWindow())
                during(*form);
        });
        return RunMainWindow<TForm2>();
    }
    QString archive;
};

TEST_F(RunningWindowTest, FailureInAHandlerKeepsTheProgramRunning)
{
    bool laterEventRan = false;
    const int status = RunWith([&](TForm2 &form) {
        // A throw at 0 ms, then a later timer at 20 ms that checks the form is still visible and
        // closes it; the run must still end with 0 and exactly one box.
        QTimer::singleShot(0, qApp, [] { throw Failure(FailureKind::InvalidOperation, "handler broke"); });
        QTimer::singleShot(20, qApp, [&laterEventRan, &form] {
            laterEventRan = form.isVisible();
            form.close();
        });
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(laterEventRan);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text, "handler broke.");
}

TEST_F(RunningWindowTest, UserCloseDeletesTheArchiveAndEnds)
{
    bool visibleAfterClose = false;
    const int status = RunWith([&](TForm2 &form) {
        form.Session.ArchivePath = archive;
        form.close();
        // The close is ignored and a quit requested instead, so the window is still visible right
        // after close, while the archive is deleted.
        visibleAfterClose = form.isVisible();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(visibleAfterClose) << "the window stays on screen until the program ends";
    EXPECT_FALSE(QFile::exists(archive));
}

TEST_F(RunningWindowTest, FailAndQuitFromAHandlerKeepsTheArchive)
{
    const int status = RunWith([&](TForm2 &form) {
        form.Session.ArchivePath = archive;
        // FailAndQuit ends the run with 0 as well, but leaves the archive in place.
        FailAndQuit(QStringLiteral("下载成功，软件包找不到，请点击上方图片进入网站联系客服反馈处理"));
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(QFile::exists(archive));
    ASSERT_EQ(boxes.size(), 1u);
}

TEST_F(RunningWindowTest, HandlerThatRequestsQuitRunsToItsEnd)
{
    bool ranToEnd = false;
    const int status = RunWith([&](TForm2 &) {
        // Requesting a quit and pumping must not cut the handler short.
        RequestQuit();
        PumpEvents();
        ranToEnd = true;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ranToEnd);
}

class FormCloseTest : public WindowTest {
protected:
    void SetUp() override
    {
        WriteWellFormedPackage();
        form = std::make_unique<TForm2>();
    }
    std::unique_ptr<TForm2> form;
};

TEST_F(FormCloseTest, WithoutArchivePathDeletesNothing)
{
    // The folder listing before and after must match, so nothing was removed.
    const QStringList before = QDir(folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    form->FormClose();
    EXPECT_EQ(QDir(folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
}

TEST_F(FormCloseTest, DeletesTheArchive)
{
    form->Session.ArchivePath = folder() + "setup.zip";
    WriteFile(form->Session.ArchivePath, "PK");
    form->FormClose();
    EXPECT_FALSE(QFile::exists(form->Session.ArchivePath));
}

TEST_F(FormCloseTest, MissingArchiveIsSilent)
{
    form->Session.ArchivePath = folder() + "gone.zip";
    // Deleting an archive that does not exist must raise no box.
    form->FormClose();
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FormCloseTest, ArchivePathNamingAFolderLeavesItAlone)
{
    // An address ending in "/" makes ArchivePath the download folder itself.
    ASSERT_TRUE(QDir(folder()).mkdir("download"));
    WriteFile(folder() + "download/kept.txt", "x");
    // The path ends in "/", so the folder and the file in it must survive.
    form->Session.ArchivePath = folder() + "download/";
    form->FormClose();
    EXPECT_TRUE(QFile::exists(folder() + "download/kept.txt"));
}

TEST_F(FormCloseTest, CloseCancelsWhatTheFlowRuns)
{
    EXPECT_FALSE(form->Closed().IsCancelled());
    QCloseEvent close;
    // The event is sent straight to a form that was never shown. It cancels Closed(), is left
    // unaccepted and requests a quit instead.
    QCoreApplication::sendEvent(form.get(), &close);
    EXPECT_TRUE(form->Closed().IsCancelled());
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(QuitRequested());
}

TEST_F(FormCloseTest, CreationKeepsWhatTheReaderLeftOnVersionMismatch)
{
    // A version-mismatching package is written over the fixture's package. The constructor still
    // keeps the package id and address triple it read, leaves BannerAddress empty, sets
    // ServiceNumber and shows one notice.
    WriteFile(PackagePath(folder()), PackageFile(WellFormedText("a,b")));
    TForm2 mismatched;
    EXPECT_EQ(mismatched.Settings.PackageId, "pid-42");
    EXPECT_EQ(mismatched.Settings.AddressTriple, "a,b");
    EXPECT_TRUE(mismatched.Settings.BannerAddress.isEmpty());
    EXPECT_FALSE(mismatched.Session.ServiceNumber.isEmpty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("数据包和主程序版本不匹配"));
}

} // namespace
