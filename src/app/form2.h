#pragma once

#include "cancellation.h"
#include "install_view.h"
#include "package_settings.h"
#include "run_log.h"
#include "session_state.h"

#include <QImage>
#include <QLabel>
#include <QWidget>

class QComboBox;
class QFrame;
class QProgressBar;
class QPushButton;

// The banner: shows its picture stretched over the whole control, without keeping the
// aspect ratio, and reports clicks.
class BannerImage : public QLabel {
    Q_OBJECT
public:
    explicit BannerImage(QWidget *parent);
    const QImage &Picture() const { return picture_; }
    void SetPicture(const QImage &picture);

signals:
    void Click();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage picture_;
};

// The one window. It shows what the install flow asks it to (InstallView) and hands the flow
// the package's settings, the run's values and the close of the window.
class TForm2 : public QWidget, public InstallView {
    Q_OBJECT
public:
    // Builds every control of the layout, then runs FormCreate.
    TForm2();
    ~TForm2() override;

    static constexpr int ClientWidth = 965;
    static constexpr int ClientHeight = 612;

    // Controls, with their designer names.
    QFrame *Panel1;
    BannerImage *Image2ad;
    QFrame *Panel3;
    QPushButton *Button1;
    QComboBox *ComboBox1; // every item carries its version id as item data
    QLabel *Label3;
    QFrame *Panel2;
    QLabel *label1;
    QProgressBar *loading;
    QLabel *bfb;
    QLabel *rateLabel; // under the percentage: speed and time left, or a reconnect under way

    PackageSettings Settings;
    SessionState Session;

    // Handlers, named after their events.
    void FormCreate();
    // Run once by the start-up sequence (RunMainWindow), after the window became visible.
    void FormShow();
    void FormClose();
    void Image2adClick();
    void Button1Click();
    void ComboBox1Change();

    // An install run is under way (the button is not taken again meanwhile).
    bool Installing() const { return installing_; }
    // Set by the window's close: what the flow runs ends.
    const Cancellation &Closed() const { return closed_; }

    // InstallView
    QImage BannerPicture() const override;
    void SetBannerPicture(const QImage &picture) override;
    void SetBusy(bool busy) override;
    void SetVersions(const QVector<VersionEntry> &versions) override;
    std::optional<VersionEntry> ChosenVersion() const override;
    void ShowProgressPanel() override;
    void SetStatusText(const QString &text) override;
    void SetBarRange(int maximum) override;
    void SetBarPosition(int position) override;
    void SetPercentText(const QString &text) override;
    void SetRateText(const QString &text) override;
    void ShowNotice(const QString &text) override;
    void RequestQuit() override;
    void PumpEvents() override;

protected:
    // A close by the user runs FormClose, cancels whatever the flow waits for, and ends the
    // program; the window stays on screen until then.
    void closeEvent(QCloseEvent *event) override;

private:
    RunLog runLog_;
    Cancellation closed_;
    bool installing_ = false;
};
