#include "core/date_time.h"

#include <QDateTime>
#include <QRegularExpression>

#include <chrono>

namespace veltrin {

namespace {
constexpr qint64 kMicrosPerSecond = 1'000'000;
constexpr qint64 kMicrosPerDay = 86'400 * kMicrosPerSecond;

qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
} // namespace

DateTime DateTime::nowUtc() {
    using namespace std::chrono;
    return {duration_cast<microseconds>(system_clock::now().time_since_epoch()).count(), true};
}

qint64 DateTime::unixMicros() const {
    if (utc)
        return micros;
    const qint64 secs = floorDiv(micros, kMicrosPerSecond);
    const qint64 frac = micros - secs * kMicrosPerSecond;
    const QDateTime wall = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
    const QDateTime local(wall.date(), wall.time(), Qt::LocalTime);
    return local.toSecsSinceEpoch() * kMicrosPerSecond + frac;
}

QString DateTime::toIso() const {
    const qint64 days = floorDiv(micros, kMicrosPerDay);
    const qint64 inDay = micros - days * kMicrosPerDay;
    const QDate date = QDate(1970, 1, 1).addDays(days);
    const qint64 secs = inDay / kMicrosPerSecond;
    const qint64 us = inDay % kMicrosPerSecond;
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                       .arg(date.year(), 4, 10, QLatin1Char('0'))
                       .arg(date.month(), 2, 10, QLatin1Char('0'))
                       .arg(date.day(), 2, 10, QLatin1Char('0'))
                       .arg(secs / 3600, 2, 10, QLatin1Char('0'))
                       .arg(secs / 60 % 60, 2, 10, QLatin1Char('0'))
                       .arg(secs % 60, 2, 10, QLatin1Char('0'))
                       .arg(us / 1000, 3, 10, QLatin1Char('0'));
    if (us % 1000 != 0)
        text += QStringLiteral("%1").arg(us % 1000, 3, 10, QLatin1Char('0'));
    if (utc)
        text += u'Z';
    return text;
}

std::optional<DateTime> DateTime::parseIso(const QString& text) {
    // Date in extended or basic form; time as HH, HH:MM or HH:MM:SS (or without colons); a fraction
    // of any length, of which microseconds are kept; zone Z or +HH, +HHMM, +HH:MM.
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
        R"(( ?[zZ]|[+-]\d\d(?::?\d\d)?)?)?$)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int year = m.captured(1).toInt();
    const QDate date(year, m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
    const qint64 days = QDate(1970, 1, 1).daysTo(date);
    qint64 micros = days * kMicrosPerDay + (hour * 3600LL + minute * 60 + second) * kMicrosPerSecond +
                    fraction.toLongLong();
    const QString zone = m.captured(8).trimmed();
    if (zone.isEmpty())
        return DateTime{micros, false};
    if (zone.compare(u"z", Qt::CaseInsensitive) != 0) {
        const QString digits = zone.mid(1).remove(u':');
        const int offH = digits.left(2).toInt();
        const int offM = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (offM > 59)
            return std::nullopt;
        const qint64 offset = (offH * 3600LL + offM * 60) * kMicrosPerSecond;
        micros += zone.startsWith(u'-') ? offset : -offset;
    }
    return DateTime{micros, true};
}

} // namespace veltrin
