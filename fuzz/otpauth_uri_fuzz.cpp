// Setup links as pasted, scanned or sent by the browser extension.
#include "core/format_error.h"
#include "core/otpauth_uri.h"
#include "fuzz_support.h"

using namespace veltrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    std::optional<Account> account;
    try {
        account = parseOtpauthUri(text);
    } catch (const FormatError&) {
        return 0;
    }
    // Whatever the reader accepts, the export writes as a link the reader takes back with the same code
    // settings (names may move between issuer and label: the link cannot always tell them apart).
    try {
        const Account again = parseOtpauthUri(toOtpauthUri(*account));
        const bool totp = account->type == OtpType::totp;
        if (again.type != account->type || again.secret != account->secret ||
            again.algorithm != account->algorithm || again.digits != account->digits ||
            (totp ? again.period != account->period : again.counter != account->counter))
            fuzz::fail("the exported link reads back with other code settings");
    } catch (const FormatError&) {
        fuzz::fail("the exported link does not read back");
    }
    return 0;
}
