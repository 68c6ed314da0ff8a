#pragma once

#include "service_replies.h"

#include <QImage>
#include <QString>
#include <QVector>
#include <optional>

// What the opening load, the install flow and the progress display show and ask of the window,
// and all they know of it. Every call comes from the window's thread.
class InstallView {
public:
    virtual ~InstallView() = default;

    // The banner picture, as it stands and once a downloaded one replaces it.
    virtual QImage BannerPicture() const = 0;
    virtual void SetBannerPicture(const QImage &picture) = 0;
    // While busy the window shows a busy cursor and holds the version list and the install
    // button back.
    virtual void SetBusy(bool busy) = 0;
    // Replaces the version list; nothing is chosen afterwards.
    virtual void SetVersions(const QVector<VersionEntry> &versions) = 0;
    virtual std::optional<VersionEntry> ChosenVersion() const = 0;

    // The progress panel: it covers the version list and the install button for good.
    virtual void ShowProgressPanel() = 0;
    virtual void SetStatusText(const QString &text) = 0;
    // The bar counts from 0 to maximum; a maximum of 0 shows it busy.
    virtual void SetBarRange(int maximum) = 0;
    virtual void SetBarPosition(int position) = 0;
    virtual void SetPercentText(const QString &text) = 0;
    // The line under the bar: speed and time left, or a reconnect under way.
    virtual void SetRateText(const QString &text) = 0;

    // The shell's conventions: a modal notice that returns once dismissed, an end of the program
    // that takes effect once the current handler is done, and the window's pending events
    // handled now (any of the window's handlers may run meanwhile, its close among them).
    virtual void ShowNotice(const QString &text) = 0;
    virtual void RequestQuit() = 0;
    virtual void PumpEvents() = 0;

    void FailAndQuit(const QString &text)
    {
        ShowNotice(text);
        RequestQuit();
    }
};
