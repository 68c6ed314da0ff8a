#include "progress_display.h"

#include "install_view.h"
#include "progress_math.h"
#include "session_state.h"

#include <chrono>

namespace {

const QString Reconnecting = QStringLiteral("网络中断，正在重新连接（第 %1 次）…");

qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void ProgressDisplay::onWorkBegin(qint64 total)
{
    // An unknown length (0) gives the range 0..0, which the bar shows as busy.
    barMaximum_ = BarUnits(total);
    view_.SetBarRange(barMaximum_);
    session_.TotalBytes = total;
    rate_.Start(total);
    view_.SetRateText({});
}

void ProgressDisplay::onWork(qint64 done)
{
    if (session_.TotalBytes == 0) {
        view_.SetPercentText(ReadableSize(done));
        return;
    }
    view_.SetPercentText(QString::number(WholePercent(done, session_.TotalBytes)) + u'%');
    // The bar ignores values outside its range; it is meant to show them at its ends.
    view_.SetBarPosition(qBound(0, BarUnits(done), barMaximum_));
    if (const std::optional<QString> rate = rate_.Update(done, NowMs()))
        view_.SetRateText(*rate);
}

void ProgressDisplay::onReconnect(int number)
{
    view_.SetRateText(Reconnecting.arg(number));
}

void ProgressDisplay::onUnpacked(quint64 written, quint64 total)
{
    if (total == 0)
        return; // nothing to write: the bar stays as the download left it
    const qint64 all = static_cast<qint64>(total);
    const qint64 done = static_cast<qint64>(qMin(written, total));
    barMaximum_ = BarUnits(all);
    view_.SetBarRange(barMaximum_);
    view_.SetBarPosition(qBound(0, BarUnits(done), barMaximum_));
    view_.SetPercentText(QString::number(WholePercent(done, all)) + u'%');
}
