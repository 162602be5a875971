// A backup file as the user may pick it, read with the right passphrase. Each input is read twice: as
// the file itself, and as the decrypted contents of a file made for it, which the fuzzer could never
// reach by guessing a tag. Files that ask for more key-derivation rounds than kMaxRounds are skipped:
// each run would take as long as a real restore.
#include "core/backup.h"
#include "core/crypto.h"
#include "fuzz_support.h"
#include "support/wait.h"

using namespace veltrin;

namespace {
const QString kPassphrase = QStringLiteral("correct horse battery staple");
constexpr quint64 kMaxRounds = 1000;

bool asksForManyRounds(const QString& text) {
    const Json file = Json::parse(text.toStdString(), nullptr, false);
    if (!file.is_object() || !file.contains("kdf") || !file["kdf"].is_object())
        return false;
    const Json& kdf = file["kdf"];
    const auto rounds = kdf.find("iterations");
    return rounds != kdf.end() && rounds->is_number_unsigned() && rounds->get<quint64>() > kMaxRounds;
}

// The message of the failure, or nothing when the backup was read.
std::optional<QString> import(const QString& text) {
    try {
        const AccountList accounts = test::wait(importBackup(text, kPassphrase));
        for (const AccountPtr& account : accounts) {
            if (!account)
                fuzz::fail("a backup gave an empty account");
        }
        return std::nullopt;
    } catch (const BackupException& e) {
        return e.message();
    }
}

// A backup file around the given contents, in the format the app writes, with one derivation round.
QString backupOf(const QByteArray& contents) {
    const QByteArray salt(16, '\x5a');
    const QByteArray key = pbkdf2Sha256(kPassphrase.toUtf8(), salt, 1);
    const Sealed sealed = aesGcmSeal(key, contents, "veltrin-auth-backup:v1");
    Json kdf = Json::object();
    kdf["name"] = "pbkdf2-hmac-sha256";
    kdf["iterations"] = 1;
    kdf["salt"] = salt.toBase64().toStdString();
    Json file = Json::object();
    file["format"] = "veltrin-auth-backup";
    file["v"] = 1;
    file["kdf"] = std::move(kdf);
    file["nonce"] = sealed.nonce.toBase64().toStdString();
    file["ct"] = sealed.ciphertext.toBase64().toStdString();
    file["mac"] = sealed.tag.toBase64().toStdString();
    return QString::fromStdString(file.dump(1));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QString text = QString::fromUtf8(bytes);
    if (!asksForManyRounds(text))
        (void)import(text);

    const std::optional<QString> failure = import(backupOf(bytes));
    if (failure && *failure != u"The backup unlocked but its contents are damaged.")
        fuzz::fail("a backup made with the right passphrase was not unlocked");
    return 0;
}
