/*
 * Stands in for the installer's window in tests. Each setter appends one line naming the call and
 * its argument to calls, so a test can compare the whole sequence the flow showed. The getters
 * answer with no picture and no chosen version. PumpEvents only counts, so a flow that pumps
 * events runs without any event loop.
 */
#pragma once

#include "install_view.h"

#include <QStringList>
#include <atomic>

// An InstallView that keeps what it was asked to show, one line per call, and counts its pumps.
class RecordingView : public InstallView {
public:
    QStringList calls;
    // Atomic, unlike calls, so reading the count from one thread while another pumps is no data
    // race.
    std::atomic<int> pumps{0};

    QImage BannerPicture() const override { return {}; }
    void SetBannerPicture(const QImage &) override { calls << QStringLiteral("banner"); }
    void SetBusy(bool busy) override { calls << QStringLiteral("busy %1").arg(busy); }
    void SetVersions(const QVector<VersionEntry> &versions) override
    {
        calls << QStringLiteral("versions %1").arg(versions.size());
    }
    std::optional<VersionEntry> ChosenVersion() const override { return std::nullopt; }
    void ShowProgressPanel() override { calls << QStringLiteral("panel"); }
    void SetStatusText(const QString &text) override { calls << QStringLiteral("status ") + text; }
    void SetBarRange(int maximum) override { calls << QStringLiteral("range %1").arg(maximum); }
    void SetBarPosition(int position) override { calls << QStringLiteral("bar %1").arg(position); }
    void SetPercentText(const QString &text) override { calls << QStringLiteral("percent ") + text; }
    void SetRateText(const QString &text) override { calls << QStringLiteral("rate ") + text; }
    void ShowNotice(const QString &text) override { calls << QStringLiteral("notice ") + text; }
    void RequestQuit() override { calls << QStringLiteral("quit"); }
    void PumpEvents() override { ++pumps; }
};
