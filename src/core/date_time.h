#pragma once

#include <QString>

#include <optional>

namespace veltrin {

// A date-time with microsecond precision. A UTC value is an instant; a local value keeps its wall-clock
// fields as they were written (it only comes from stored text without a zone and is written back the same).
struct DateTime {
    qint64 micros = 0; // since 1970-01-01T00:00:00 (UTC for an instant, wall clock for a local value)
    bool utc = true;

    static DateTime nowUtc();
    static DateTime fromUnixMicros(qint64 micros) { return {micros, true}; }

    // The instant as microseconds since the Unix epoch; a local value is placed in the system time zone.
    qint64 unixMicros() const;
    // "2025-03-01T09:30:12.345Z", with three more digits when the microseconds are not zero.
    QString toIso() const;
    // ISO 8601: a date, optionally "T" or a space and a time with any fraction of a second, then "Z",
    // a numeric offset, or nothing for a local date-time. Nothing when the text is not such a date-time.
    static std::optional<DateTime> parseIso(const QString& text);

    bool operator==(const DateTime&) const = default;
};

} // namespace veltrin
