// The vault file as it may be found on disk, with the right key in the keychain. Each input is loaded
// twice: as the file itself, and as the decrypted contents of a file sealed under the key, which the
// fuzzer could never reach by guessing a tag.
#include "core/vault.h"
#include "fuzz_support.h"
#include "support/memory_key_store.h"
#include "support/wait.h"

#include <QFile>
#include <QTemporaryDir>

using namespace veltrin;

namespace {
// 32 bytes of 0x2a; the seed files in fuzz/corpus/vault_load are sealed under this key.
const QString kKey = QString::fromLatin1(QByteArray(32, '\x2a').toBase64());

QString vaultFile() {
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("vault.json"));
}

// The failure of loading that file, or nothing when it loaded.
std::optional<VaultFailure> load(const QByteArray& fileText) {
    QFile file(vaultFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(fileText) != fileText.size())
        fuzz::fail("cannot write the vault file");
    file.close();
    auto vault = std::make_shared<Vault>(
        vaultFile(), std::make_unique<test::MemoryKeyStore>(std::make_shared<std::optional<QString>>(kKey)));
    try {
        test::wait(vault->load());
    } catch (const VaultException& e) {
        if (!vault->accounts.empty() || !vault->settings.empty())
            fuzz::fail("a failed load changed the vault");
        return e.kind;
    }
    for (size_t i = 1; i < vault->accounts.size(); ++i) {
        if (vault->accounts[i - 1]->order > vault->accounts[i]->order)
            fuzz::fail("loaded accounts are not in their order");
    }
    return std::nullopt;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const std::optional<VaultFailure> asFile = load(bytes);
    if (asFile == VaultFailure::fileMissing || asFile == VaultFailure::keyMissing)
        fuzz::fail("the file or the key went missing");

    const QString sealed = test::wait(Vault::seal(QByteArray::fromBase64(kKey.toLatin1()), bytes));
    const std::optional<VaultFailure> asContents = load(sealed.toUtf8());
    if (asContents && asContents != VaultFailure::badJson)
        fuzz::fail("a file sealed under the right key was not opened");
    return 0;
}
