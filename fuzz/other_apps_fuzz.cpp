// Other apps' exports as the user may pick them. Each input is recognised and, when it is a file we can
// read, read: unencrypted ones as they are, Aegis files whose scrypt is cheap with the password of the
// seeds (others would take as long as a real import). Then the input is read as the decrypted contents
// of each encrypted format, which the fuzzer could never reach by guessing a tag.
#include "core/other_apps.h"
#include "fuzz_support.h"
#include "support/wait.h"

#include <algorithm>

using namespace veltrin;

namespace {
// The password of the encrypted seeds (tests/core/fixtures/other_apps/make_fixtures.py).
const QString kPassword = QStringLiteral("correct horse ✓");
constexpr quint64 kMaxScryptWork = 1 << 13; // n * r * p

void check(const OtherAppEntries& entries) {
    for (const Account& account : entries.accounts) {
        if (account.secret.isEmpty())
            fuzz::fail("an account came out without a secret");
    }
}

// How deeply the value nests; the reader refuses past 64, so walks over what it keeps stay shallow.
int depthOf(const Json& value) {
    int deepest = 0;
    if (value.is_structured())
        for (const Json& inner : value)
            deepest = std::max(deepest, depthOf(inner));
    return value.is_structured() ? deepest + 1 : 0;
}

bool cheapToOpen(const OtherAppExport& file) {
    if (file.format != OtherAppExport::Format::aegis)
        return false;
    for (const Json& slot : file.document->at("header").at("slots")) {
        if (!slot.is_object() || !slot.contains("type") || slot["type"] != 1)
            continue;
        quint64 work = 1;
        for (const char* key : {"n", "r", "p"})
            work *= slot[key].get<quint64>();
        if (work > kMaxScryptWork)
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    try {
        const OtherAppExport file = recogniseOtherAppExport(bytes);
        if (file.document && depthOf(*file.document) > 64)
            fuzz::fail("a file nested past the bound was read");
        if (!file.encrypted || cheapToOpen(file))
            check(test::wait(readOtherAppExport(file, kPassword)));
    } catch (const FormatError&) {
        // WrongPassword included.
    }

    using Format = OtherAppExport::Format;
    for (const auto& [app, format] : {std::pair{"Aegis", Format::aegis}, std::pair{"2FAS", Format::twoFas},
                                      std::pair{"andOTP", Format::andOtp}}) {
        try {
            check(_readOtherAppEntries({QString::fromLatin1(app), true, format, nullptr, {}}, bytes));
        } catch (const FormatError&) {
        }
    }
    return 0;
}
