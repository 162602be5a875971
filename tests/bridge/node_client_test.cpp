// The bridge as a client we did not write sees it: Node.js with the "ws" package (installed into
// build/node by scripts/setup.sh) pairs, lists the accounts and asks for a code.
#include "bridge/bridge_fixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

using namespace veltrin;
using namespace veltrin::test;

using BridgeNodeClient = BridgeTest;

// The script runs as a separate process, while the server answers from this test's own event loop.
// The pairing code reaches the script through its standard input, and its replies are read back
// from its standard output, one per line.
TEST_F(BridgeNodeClient, PairsListsAccountsAndGetsACode) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString modules = QStringLiteral(VELTRIN_SOURCE_DIR "/build/node");
    ASSERT_FALSE(node.isEmpty()) << "Node.js is not installed; scripts/setup.sh installs it";
    ASSERT_TRUE(QFileInfo::exists(modules + QStringLiteral("/node_modules/ws/package.json")))
        << "the ws package is missing; scripts/setup.sh installs it into " << modules.toStdString();

    // RFC 6238's secret at Unix time 59: "287082", one second left.
    const auto account = addAccount("Rfc", {.domains = {QStringLiteral("rfc.example")}},
                                    QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    // In microseconds. With 30-second steps, 59 s falls in step 1 (30 to 59), which ends at 60,
    // hence the one second left.
    now = 59'000'000;
    const QString origin = extensionOrigin('j');

    QProcess client;
    client.start(node, {QStringLiteral(VELTRIN_SOURCE_DIR "/tests/bridge/fixtures/ws_client.mjs"), modules,
                        QString::number(port), origin});
    ASSERT_TRUE(client.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([&] { return !host.shownCodes.isEmpty(); }, 20000))
        << client.readAllStandardError().toStdString();
    client.write((host.shownCodes.front() + u'\n').toUtf8());
    // Waiting has to run the event loop: a blocking waitForFinished() here would keep the server
    // in this thread from answering the script.
    const bool ended = waitUntil([&] { return client.state() == QProcess::NotRunning; }, 20000);
    if (!ended) {
        client.kill();
        client.waitForFinished(5000);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();

    // Without trimmed(), a final newline would give split() a fifth, empty line.
    const QList<QByteArray> lines = client.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], R"({"id":"r1","pending":true})");

    const Json paired = Json::parse(lines[1].toStdString());
    ASSERT_TRUE(paired.contains("token")) << paired.dump();
    const std::string token = paired["token"];
    // Compared as bytes, not as parsed JSON, so member order and spacing count too. The token
    // differs on each run and is therefore spliced in from the reply.
    EXPECT_EQ(lines[1], QByteArray(R"({"id":"r2","token":")") + QByteArray::fromStdString(token) + "\"}");
    EXPECT_EQ(server->pairedOrigins(), QStringList{origin});

    EXPECT_EQ(lines[2], QByteArray(R"({"id":"r3","accounts":[{"id":")") + account->id.toLatin1() +
                            R"(","type":"totp","issuer":"Rfc","label":"me","domains":["rfc.example"]}]})");
    EXPECT_EQ(lines[3], R"({"id":"r4","code":"287082","secondsLeft":1})");
}
