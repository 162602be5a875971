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

// The proleptic Gregorian calendar with ISO 8601's year numbering (year 0 is 1 BC, year -1 is 2 BC),
// which QDate does not use (it has no year 0), so that every year the reader takes is written back the same.
// Days counted from 1970-01-01 (H. Hinnant's days_from_civil and civil_from_days).
qint64 daysFromCivil(qint64 y, int m, int d) {
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    qint64 year;
    int month;
    int day;
};

Civil civilFromDays(qint64 z) {
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2), month, day};
}

bool isLeap(qint64 y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

int daysInMonth(qint64 y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// About 273,000 years either side of 1970: far beyond any real date, and far enough inside the range
// of 64-bit microseconds that an offset or a day's time added to it cannot overflow.
constexpr qint64 kMaxDays = 100'000'000;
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
    const Civil date = civilFromDays(days);
    const qint64 secs = inDay / kMicrosPerSecond;
    const qint64 us = inDay % kMicrosPerSecond;
    // Years outside 0 to 9999 take ISO 8601's expanded form: a sign, then at least four digits.
    const QString digits =
        QStringLiteral("%1").arg(date.year < 0 ? -date.year : date.year, 4, 10, QLatin1Char('0'));
    const QString year = date.year < 0 ? u'-' + digits : date.year > 9999 ? u'+' + digits : digits;
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                       .arg(year)
                       .arg(date.month, 2, 10, QLatin1Char('0'))
                       .arg(date.day, 2, 10, QLatin1Char('0'))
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
    const qint64 year = m.captured(1).toLongLong();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;
    const qint64 days = daysFromCivil(year, month, day);
    if (days > kMaxDays || days < -kMaxDays)
        return std::nullopt;
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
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
