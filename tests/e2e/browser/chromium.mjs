// Debian's Chromium, headless, with the test extension loaded, driven line by line by the end-to-end suite.
// puppeteer-core never fetches a browser of its own: it starts /usr/bin/chromium.
//
//   node chromium.mjs <node_modules directory holding puppeteer-core> <extension directory>
//
// Prints {"event": "ready", "extensionId", "browser"} once the extension's service worker runs. Then every
// line read from standard input is one command, answered by one line with its "id", as soon as it is done
// (commands run side by side, so one that waits for the user holds back no other):
//   {"id", "call", "args"}  runs bridge[call](...args) in the service worker: {"id", "result"}
//   {"id", "visit"}         opens the URL in a tab and reports how the handshake of the page's first
//                           WebSocket went: {"id", "result": {"origin", "status", "error"}}, the Origin
//                           the page sent, the HTTP status of the answer (null when none came) and
//                           Chromium's error for a refused one
// A command that throws is answered {"id", "error"}. Closing standard input closes the browser once the
// commands under way are answered.
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';

const [modules, extension] = process.argv.slice(2);
const puppeteer = createRequire(`${modules}/`)('puppeteer-core');

const report = (message) => console.log(JSON.stringify(message));

const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true, // Chromium's own headless mode (--headless=new), the one that runs extensions
    enableExtensions: true, // in place of puppeteer's --disable-extensions; the extension comes from the flags
    args: [
        `--disable-extensions-except=${extension}`,
        `--load-extension=${extension}`,
        // Chromium refuses its sandbox to root; the suite runs as root in CI.
        ...(process.getuid() === 0 ? ['--no-sandbox'] : []),
    ],
});

async function shutDown(status) {
    await browser.close().catch(() => {});
    process.exit(status);
}

try {
    const target = await browser.waitForTarget(
        (t) => t.type() === 'service_worker' && t.url().startsWith('chrome-extension://'), { timeout: 20000 });
    const worker = await target.worker();
    if (!(await worker.evaluate(() => typeof globalThis.bridge === 'object')))
        throw new Error("the extension's service worker has no bridge");
    report({ event: 'ready', extensionId: new URL(target.url()).host, browser: await browser.version() });

    const commands = {
        call: ({ call, args = [] }) =>
            worker.evaluate((name, list) => globalThis.bridge[name](...list), call, args),
        visit: async ({ visit }) => {
            const page = await browser.newPage();
            try {
                const devtools = await page.createCDPSession();
                await devtools.send('Network.enable');
                // Chromium tells a refused handshake's status only in the error it reports for the socket.
                const handshake = new Promise((resolve) => {
                    let origin = null;
                    devtools.on('Network.webSocketWillSendHandshakeRequest', (e) => {
                        origin = e.request.headers.Origin ?? null;
                    });
                    devtools.on('Network.webSocketHandshakeResponseReceived', (e) => {
                        resolve({ origin, status: e.response.status });
                    });
                    devtools.on('Network.webSocketFrameError', (e) => {
                        const status = /Unexpected response code: (\d+)/.exec(e.errorMessage)?.[1];
                        resolve({ origin, status: status ? Number(status) : null, error: e.errorMessage });
                    });
                });
                await page.goto(visit);
                return await handshake;
            } finally {
                await page.close();
            }
        },
    };

    const underWay = new Set();
    const lines = createInterface({ input: process.stdin });
    lines.on('line', (line) => {
        if (!line.trim())
            return;
        const command = JSON.parse(line);
        const run = 'visit' in command ? commands.visit : commands.call;
        const answered = run(command).then(
            (result) => report({ id: command.id, result: result ?? null }),
            (error) => report({ id: command.id, error: String(error?.message ?? error) }));
        underWay.add(answered);
        answered.finally(() => underWay.delete(answered));
    });
    lines.on('close', async () => {
        await Promise.allSettled(underWay);
        await shutDown(0);
    });
} catch (error) {
    report({ event: 'error', message: String(error?.message ?? error) });
    await shutDown(2);
}
