// An account's stored form as the vault and backups hold it.
#include "core/account.h"
#include "core/format_error.h"
#include "fuzz_support.h"

#include <stdexcept>

using namespace veltrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Json json = Json::parse(data, data + size, nullptr, false);
    if (json.is_discarded())
        return 0;
    std::optional<Account> account;
    try {
        account = Account::fromJson(json);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    // What was read is written back and read again unchanged.
    const Json stored = account->toJson();
    try {
        if (Account::fromJson(stored).toJson() != stored)
            fuzz::fail("an account changed on the way through its stored form");
    } catch (const std::invalid_argument&) {
        fuzz::fail("an account's stored form does not read back");
    }
    // Any account a file can hold has its code shown; a secret that is not base32 is the one refusal.
    try {
        (void)account->codeAt(DateTime::fromUnixMicros(1'700'000'000'000'000));
    } catch (const FormatError&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
