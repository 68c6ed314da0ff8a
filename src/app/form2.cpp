#include "form2.h"

#include "default_banner.h"
#include "install_flow.h"
#include "opening_load.h"
#include "package_reader.h"
#include "shell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFrame>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QUrl>

namespace {

QFrame *MakePanel(QWidget *parent, const QRect &placement)
{
    auto *panel = new QFrame(parent);
    panel->setGeometry(placement);
    panel->setAutoFillBackground(true);
    return panel;
}

QLabel *MakeLabel(QWidget *parent, const QRect &placement, const QString &text, Qt::Alignment alignment)
{
    auto *label = new QLabel(text, parent);
    // label1 shows the service's notice as it stands, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(placement);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

} // namespace

TForm2::TForm2()
{
    setWindowTitle(QStringLiteral("软件在线安装"));
    // Single border: fixed size, close and minimize only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);

    Panel1 = MakePanel(this, {0, 0, ClientWidth, 477});
    Image2ad = new BannerImage(Panel1);
    Image2ad->setGeometry(Panel1->rect());
    Image2ad->SetPicture(DefaultBanner());

    Panel3 = MakePanel(this, {0, 477, ClientWidth, ClientHeight - 477});
    Button1 = new QPushButton(QStringLiteral("点击现在安装"), Panel3);
    Button1->setGeometry(717, 48, 129, 33);
    Button1->setCursor(Qt::PointingHandCursor);
    // Pressed by Return and Enter as well as Space once it has the focus, as desktop buttons are.
    Button1->setAutoDefault(true);
    ComboBox1 = new QComboBox(Panel3);
    ComboBox1->setGeometry(133, 56, 153, 22);
    // A child of ComboBox1 at (-64, 4) would be clipped away; the same place in Panel3.
    Label3 = MakeLabel(Panel3, {69, 60, 61, 17}, QStringLiteral("选择版本"), Qt::AlignLeft);

    // Created last so that, once shown, it covers the version list and the install button.
    Panel2 = MakePanel(Panel3, Panel3->rect());
    Panel2->hide();
    label1 = MakeLabel(Panel2, {152, 40, 657, 17}, QStringLiteral("正在获取软件安装程序，请耐心等待......"),
                       Qt::AlignHCenter);
    loading = new QProgressBar(Panel2);
    loading->setGeometry(184, 64, 585, 20);
    loading->setOrientation(Qt::Horizontal);
    loading->setRange(0, 100);
    loading->setValue(0);
    loading->setTextVisible(false);
    bfb = MakeLabel(Panel2, {416, 89, 120, 18}, QStringLiteral("0.00%"), Qt::AlignHCenter);
    rateLabel = MakeLabel(Panel2, {184, 110, 585, 18}, QString(), Qt::AlignHCenter);

    setTabOrder(Button1, ComboBox1);

    connect(Image2ad, &BannerImage::Click, this, &TForm2::Image2adClick);
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connect(ComboBox1, &QComboBox::activated, this, &TForm2::ComboBox1Change);

    SetNoticeObserver([this](const QString &text) { runLog_.Note(QStringLiteral("notice: ") + text); });
    runLog_.Note(QStringLiteral("Installer %1 started").arg(QLatin1String(INSTALLER_VERSION)));

    FormCreate();
}

TForm2::~TForm2()
{
    SetNoticeObserver({});
}

void TForm2::FormCreate()
{
    const QString path = PackagePath(ProgramFolder());
    const PackageLoad load = LoadProgramPackage(path, QCoreApplication::applicationFilePath());
    Settings = load.Settings;
    Session.ServiceNumber = load.ServiceNumber;
    if (load.Outcome != PackageOutcome::Loaded)
        FailAndQuit(PackageNotice(load.Outcome, path));
}

void TForm2::FormClose()
{
    // The outcome is of no interest: a missing archive or one that cannot go is left alone.
    if (!Session.ArchivePath.isEmpty())
        QFile::remove(Session.ArchivePath);
}

void TForm2::FormShow()
{
    // Drawn first, so it is never blank while the services answer.
    repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    LoadOpening(*this, ProgramFolder(), Settings, Session, runLog_, closed_);
}

void TForm2::Image2adClick()
{
    QDesktopServices::openUrl(QUrl(Settings.AdAddress));
}

void TForm2::Button1Click()
{
    if (installing_)
        return; // a press by keyboard while a run is under way
    installing_ = true;
    const auto ended = qScopeGuard([this] { installing_ = false; });
    RunInstall(*this, Settings, Session, runLog_, closed_);
}

void TForm2::ComboBox1Change() {}

void TForm2::closeEvent(QCloseEvent *event)
{
    event->ignore();
    closed_.Cancel();
    FormClose();
    ::RequestQuit();
}

QImage TForm2::BannerPicture() const
{
    return Image2ad->Picture();
}

void TForm2::SetBannerPicture(const QImage &picture)
{
    Image2ad->SetPicture(picture);
}

void TForm2::SetBusy(bool busy)
{
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
    Button1->setEnabled(!busy);
    ComboBox1->setEnabled(!busy);
}

void TForm2::SetVersions(const QVector<VersionEntry> &versions)
{
    ComboBox1->clear();
    for (const VersionEntry &entry : versions)
        ComboBox1->addItem(entry.text, entry.id);
    ComboBox1->setCurrentIndex(-1);
}

std::optional<VersionEntry> TForm2::ChosenVersion() const
{
    if (ComboBox1->currentIndex() < 0)
        return std::nullopt;
    return VersionEntry{ComboBox1->currentData().toString(), ComboBox1->currentText()};
}

void TForm2::ShowProgressPanel()
{
    Panel2->show();
    Panel2->raise();
    // Covered from now on; the keyboard must not reach them either.
    Button1->setEnabled(false);
    ComboBox1->setEnabled(false);
}

void TForm2::SetStatusText(const QString &text)
{
    label1->setText(text);
}

void TForm2::SetBarRange(int maximum)
{
    loading->setRange(0, maximum);
}

void TForm2::SetBarPosition(int position)
{
    loading->setValue(position);
}

void TForm2::SetPercentText(const QString &text)
{
    bfb->setText(text);
}

void TForm2::SetRateText(const QString &text)
{
    rateLabel->setText(text);
}

void TForm2::ShowNotice(const QString &text)
{
    ::ShowNotice(text);
}

void TForm2::RequestQuit()
{
    ::RequestQuit();
}

void TForm2::PumpEvents()
{
    ::PumpEvents();
}
