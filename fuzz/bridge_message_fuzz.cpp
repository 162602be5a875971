// Messages of a paired browser extension, one per line of the input, each answered in turn by a fresh
// server over a vault of a few accounts. The extension's token is "t0k3n", so inputs built from the
// seeds get past the pairing check and reach every request.
#include "bridge/server.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "support/fake_bridge_host.h"
#include "support/memory_key_store.h"
#include "support/wait.h"

#include <QTemporaryDir>

using namespace veltrin;

namespace {
const QString kOrigin = QStringLiteral("chrome-extension://") + QString(32, u'a');
constexpr qsizetype kMaxMessages = 16;

std::shared_ptr<Vault> seededVault() {
    static QTemporaryDir dir;
    auto key =
        std::make_shared<std::optional<QString>>(QString::fromLatin1(QByteArray(32, '\x2a').toBase64()));
    auto vault = std::make_shared<Vault>(dir.filePath(QStringLiteral("vault.json")),
                                         std::make_unique<test::MemoryKeyStore>(key));
    const DateTime created = DateTime::fromUnixMicros(1'600'000'000'000'000);
    vault->accounts = {
        std::make_shared<Account>(
            QStringLiteral("a1"), QStringLiteral("ACME Co"), QStringLiteral("jane"),
            QStringLiteral("JBSWY3DPEHPK3PXP"),
            AccountOptions{.domains = {QStringLiteral("acme.example")}, .createdAt = created}),
        std::make_shared<Account>(QStringLiteral("a2"), QStringLiteral("Bank \"Quote\"\n"),
                                  QStringLiteral("\u00e9\u2028"), QStringLiteral("GEZDGNBVGY3TQOJQ"),
                                  AccountOptions{.type = OtpType::hotp,
                                                 .algorithm = OtpAlgorithm::sha512,
                                                 .digits = 8,
                                                 .counter = 7,
                                                 .createdAt = created,
                                                 .order = 1}),
    };
    Json pairing = Json::object();
    pairing["origin"] = toStd(kOrigin);
    pairing["token"] = "t0k3n";
    pairing["pairedAt"] = "2024-01-01T00:00:00.000Z";
    vault->settings["bridgePairings"] = Json::array({pairing});
    return vault;
}

// Every reply is a JSON object with its id first and the rest written as compact JSON, also where it is
// written by hand. The id keeps the text the request gave its numbers, so it is only read back.
void checkReply(const QString& reply) {
    const std::string text = reply.toStdString();
    const Json json = Json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("id"))
        fuzz::fail("a reply is not a JSON object with an id");
    Json rest = json;
    rest.erase("id");
    const std::string head = "{\"id\":";
    const std::string tail = rest.empty() ? "}" : "," + rest.dump().substr(1);
    if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail))
        fuzz::fail("a reply is not written as compact JSON with its id first");
    const std::string id = text.substr(head.size(), text.size() - head.size() - tail.size());
    if (Json::parse(id, nullptr, false) != json["id"])
        fuzz::fail("a reply's id is not one JSON value");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayList lines = fuzz::bytesOf(data, size).split('\n');
    if (lines.size() > kMaxMessages)
        return 0;
    test::FakeHost host;
    host.theVault = seededVault();
    // A quarter of a second per message: a burst of requests runs into the rate limit.
    qint64 now = 1'700'000'000'000'000;
    BridgeServer server(host, {}, [&now] { return now += 250'000; });
    for (const QByteArray& line : lines) {
        // An empty line stands for a binary message.
        const std::optional<QString> text =
            line.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromUtf8(line));
        checkReply(test::wait(server.handleMessage(kOrigin, text)));
    }
    return 0;
}
