#pragma once

#include "core/account.h"
#include "core/format_error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <vector>

namespace veltrin {

// A wrong password for an encrypted export; the message is shown as it stands.
class WrongPassword final : public FormatError {
public:
    using FormatError::FormatError;
};

// Another app's export, recognised from its content (never from the file's name).
struct OtherAppExport {
    // Shown to the user: "Aegis", "2FAS", "andOTP", "FreeOTP+", "Bitwarden" or "Ente Auth or another app"
    // (a text file of setup links).
    QString app;
    bool encrypted = false;

    // The reader's own; callers pass them back unchanged.
    enum class Format { aegis, twoFas, andOtp, freeOtpPlus, bitwardenJson, bitwardenCsv, links };
    Format format = Format::links;
    std::shared_ptr<const Json> document; // the JSON formats, as parsed when recognised
    QByteArray bytes;                     // the file itself
};

struct OtherAppEntries {
    // In the file's order, with fresh ids, in no vault, without websites.
    std::vector<Account> accounts;
    // One line per skipped entry of a kind we don't support: "Steam: Valve (alice)".
    QStringList unsupported;
    // One line per entry that broke a setup link's rule: "GitHub (bob): Digits must be 6, 7 or 8."
    QStringList unreadable;
};

// The largest file taken for an export: a thousand accounts with their icons fit many times over.
constexpr qsizetype kMaxOtherAppExportSize = 16 * 1024 * 1024;
// The most entries an import takes, far past anyone's list; a file holding more is refused, and reading
// stops there.
constexpr qsizetype kMaxOtherAppEntries = 10'000;
// An export's JSON: a thousand entries with all their fields take some tens of thousands of values, and
// this bounds the parsed tree of any file the size limit lets in to a few tens of megabytes.
constexpr JsonLimits kOtherAppJsonLimits{.depth = 64, .values = 1'000'000};

// Throws FormatError("That file isn't an export we can read.") when no format matches, and FormatError
// with a short, specific message when a recognised file is damaged or is a kind we cannot open.
OtherAppExport recogniseOtherAppExport(const QByteArray& bytes);

// Reads a picked file and recognises it: only a regular file is read, and never past the size limit.
// Throws FormatError as recogniseOtherAppExport does, or with the system's reason when it cannot be read.
// Takes as long as the file does to read: call it off the window's thread.
OtherAppExport recogniseOtherAppFile(const QString& path);

// Reads the entries on a worker thread while the event loop keeps running; an encrypted export is first
// opened with the password, its key derivation on a worker too; throws WrongPassword when the password does
// not open it and FormatError when the file is damaged. The password of an unencrypted export is ignored.
QCoro::Task<OtherAppEntries> readOtherAppExport(OtherAppExport file, QString password);

// The entries of an unencrypted export, or of an encrypted one from its decrypted contents: what
// readOtherAppExport does once the file is open. Throws FormatError(_damagedExport(file.app)) when the
// entries are not where the format keeps them. Private to this unit (other_apps_entries.cpp); declared
// here for its other file, the fuzz target and the tests.
OtherAppEntries _readOtherAppEntries(const OtherAppExport& file, QByteArrayView decrypted);
// "That <app> export is damaged."
QString _damagedExport(const QString& app);

} // namespace veltrin
