// Google Authenticator transfer links. An input that starts with the link's scheme is the whole link;
// any other input is the payload the link carries, so the fuzzer works on the entries themselves.
#include "core/format_error.h"
#include "core/google_migration.h"
#include "fuzz_support.h"

#include <QUrl>

using namespace veltrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QString text =
        bytes.startsWith("otpauth-migration:")
            ? QString::fromUtf8(bytes)
            : QStringLiteral("otpauth-migration://offline?data=") +
                  QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(bytes.toBase64())));
    try {
        const std::vector<Account> accounts = parseGoogleMigration(text);
        if (accounts.empty())
            fuzz::fail("a transfer link was read as no accounts");
        for (const Account& account : accounts) {
            if (account.secret.isEmpty())
                fuzz::fail("an account came out without a secret");
        }
    } catch (const FormatError&) {
    }
    return 0;
}
