// Thirty local clients on the app's bridge at once for a while, more than it keeps connections for: paired
// extensions asking for accounts and codes (every answer checked, codes against our own TOTP), unpaired ones
// asking for codes, clients sending garbage, oversized messages and half-open connections, and one paired
// client timing "ping" round trips to see whether the app stays responsive. The clients without a token
// push each other out of the free connections and come back; a paired extension, once it has shown its
// token, must never be closed. Prints one JSON summary.
//
//   node bridge_storm.mjs <directory holding node_modules/ws> <port> <plan.json> <seconds>
import { createHmac, randomBytes } from 'node:crypto';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import net from 'node:net';

const [modules, port, planPath, secondsText] = process.argv.slice(2);
const WebSocket = createRequire(`${modules}/`)('ws');
const plan = JSON.parse(readFileSync(planPath, 'utf8'));
const seconds = Number(secondsText);
const url = `ws://127.0.0.1:${port}/extension`;
const stopAt = Date.now() + seconds * 1000;

const stats = {
    valid: { sent: 0, correct: 0, wrong: 0, unanswered: 0, rateLimited: 0, closedAfterToken: 0 },
    unpaired: { sent: 0, refused: 0, leaked: 0, reconnected: 0 },
    garbage: { sent: 0, refused: 0, other: 0, reconnected: 0 },
    oversized: { sent: 0, closed: 0 },
    halfOpen: { opened: 0 },
    ping: { samples: [] },
    errors: [],
};

function base32Decode(text) {
    const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
    let bits = 0, value = 0;
    const out = [];
    for (const c of text) {
        value = (value << 5) | alphabet.indexOf(c);
        bits += 5;
        if (bits >= 8) {
            out.push((value >>> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    return Buffer.from(out);
}

function totp(secret, step) {
    const counter = Buffer.alloc(8);
    counter.writeBigUInt64BE(BigInt(step));
    const mac = createHmac('sha1', base32Decode(secret)).update(counter).digest();
    const offset = mac[mac.length - 1] & 0x0f;
    const number = (mac.readUInt32BE(offset) & 0x7fffffff) % 1000000;
    return String(number).padStart(6, '0');
}

function codeIsRight(secret, code) {
    const step = Math.floor(Date.now() / 30000);
    return [step - 1, step, step + 1].some((s) => totp(secret, s) === code);
}

function open(origin) {
    return new Promise((resolve, reject) => {
        const socket = new WebSocket(url, { origin });
        socket.pending = new Map();
        socket.next = 0;
        socket.on('open', () => resolve(socket));
        socket.on('error', reject);
        socket.on('unexpected-response', () => reject(new Error('refused')));
        // A reply never comes on a closed connection: whoever waits hears null at once.
        socket.on('close', () => {
            for (const waiter of socket.pending.values()) waiter(null);
            socket.pending.clear();
        });
        socket.on('message', (data) => {
            let reply;
            try {
                reply = JSON.parse(data.toString('utf8'));
            } catch {
                stats.errors.push('a reply that is not JSON');
                return;
            }
            const waiter = socket.pending.get(reply.id);
            socket.pending.delete(reply.id);
            if (waiter) waiter(reply);
            else socket.unsolicited?.(reply);
        });
    });
}

function ask(socket, request, timeoutMs = 10000) {
    const id = `q${++socket.next}`;
    return new Promise((resolve) => {
        const timer = setTimeout(() => {
            socket.pending.delete(id);
            resolve(null);
        }, timeoutMs);
        socket.pending.set(id, (reply) => {
            clearTimeout(timer);
            resolve(reply);
        });
        socket.send(JSON.stringify({ id, ...request }));
    });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Opens a connection, trying again while the app has no room for it.
async function openWhenThereIsRoom(origin) {
    while (Date.now() < stopAt) {
        try {
            return await open(origin);
        } catch {
            await sleep(50);
        }
    }
    return null;
}

async function pairedClient(pairing) {
    let socket = await openWhenThereIsRoom(pairing.origin);
    let shownToken = false;
    const bySecret = new Map();
    let ids = [];
    while (socket && Date.now() < stopAt) {
        if (socket.readyState !== WebSocket.OPEN) {
            // Pushed out before its first request reached the app, as a new connection may be.
            if (shownToken) {
                stats.valid.closedAfterToken++;
                stats.errors.push('a paired extension was closed after showing its token');
            }
            socket = await openWhenThereIsRoom(pairing.origin);
            shownToken = false;
            continue;
        }
        stats.valid.sent++;
        const list = await ask(socket, { type: 'accounts', token: pairing.token });
        shownToken = shownToken || Boolean(list);
        if (!list && socket.readyState !== WebSocket.OPEN) continue;
        if (!list) stats.valid.unanswered++;
        else if (Array.isArray(list.accounts) && list.accounts.length === plan.accounts.length &&
                 list.accounts.every((a, i) => a.issuer === plan.accounts[i].issuer)) {
            stats.valid.correct++;
            ids = list.accounts.map((a) => a.id);
            list.accounts.forEach((a, i) => bySecret.set(a.id, plan.accounts[i].secret));
        } else {
            stats.valid.wrong++;
            stats.errors.push(`accounts: ${JSON.stringify(list).slice(0, 200)}`);
        }
        await sleep(250);
        if (ids.length === 0) continue;
        stats.valid.sent++;
        const codes = await ask(socket, { type: 'codes', token: pairing.token, accountIds: ids });
        if (!codes) stats.valid.unanswered++;
        else if (codes.error === 'rateLimited') stats.valid.rateLimited++;
        else if (codes.codes && ids.every((id) => codes.codes[id] && codeIsRight(bySecret.get(id), codes.codes[id].code)))
            stats.valid.correct++;
        else {
            stats.valid.wrong++;
            stats.errors.push(`codes: ${JSON.stringify(codes).slice(0, 200)}`);
        }
        await sleep(250);
    }
    socket?.close();
}

async function unpairedClient(n) {
    const origin = `chrome-extension://${String.fromCharCode(97 + (n % 16)).repeat(32)}`;
    let socket = await openWhenThereIsRoom(origin);
    while (socket && Date.now() < stopAt) {
        if (socket.readyState !== WebSocket.OPEN) {
            stats.unpaired.reconnected++;
            socket = await openWhenThereIsRoom(origin);
            continue;
        }
        for (const request of [
            { type: 'codes', accountIds: ['x'] },
            { type: 'code', token: randomBytes(32).toString('base64url'), accountId: 'x' },
            { type: 'accounts', token: plan.pairings[0].token },  // another origin's token
        ]) {
            stats.unpaired.sent++;
            const reply = await ask(socket, request);
            if (reply && (reply.codes || reply.code || reply.accounts)) {
                stats.unpaired.leaked++;
                stats.errors.push(`unpaired got: ${JSON.stringify(reply).slice(0, 200)}`);
            } else if (reply && reply.error) stats.unpaired.refused++;
        }
        await sleep(200);
    }
    socket?.close();
}

async function garbageClient() {
    const unsolicited = (reply) => {
        if (reply.error) stats.garbage.refused++;
        else stats.garbage.other++;
    };
    let socket = null;
    const junk = ['{', 'null', '[1,2,3]', '"text"', '{"type":', '\u0000\u0001', '{"id":{"a":[[[[[[]]]]]]}}'];
    while (Date.now() < stopAt) {
        if (!socket || socket.readyState !== WebSocket.OPEN) {
            if (socket) stats.garbage.reconnected++;
            socket = await openWhenThereIsRoom(plan.pairings[0].origin);
            if (!socket) break;
            socket.unsolicited = unsolicited;
        }
        for (const text of junk) {
            stats.garbage.sent++;
            socket.send(text);
        }
        stats.garbage.sent++;
        socket.send(randomBytes(64), { binary: true });
        await sleep(100);
    }
    socket?.close();
}

async function oversizedClient() {
    const big = 'x'.repeat(4 * 1024 * 1024);
    while (Date.now() < stopAt) {
        try {
            const socket = await open(plan.pairings[1].origin);
            stats.oversized.sent++;
            await new Promise((resolve) => {
                socket.on('close', () => {
                    stats.oversized.closed++;
                    resolve();
                });
                socket.send(`{"id":"big","type":"ping","pad":"${big}"}`);
                setTimeout(() => {
                    socket.terminate();
                    resolve();
                }, 3000);
            });
            await sleep(200);
        } catch (error) {
            stats.errors.push(`oversized: ${error.message}`);
            await sleep(500);
        }
    }
}

function halfOpenClient(n) {
    const sockets = [];
    const once = () => {
        const s = net.connect(Number(port), '127.0.0.1');
        s.on('error', () => {});
        s.on('connect', () => {
            stats.halfOpen.opened++;
            if (n % 2 === 0) {
                // An HTTP head that never ends.
                s.write('GET /extension HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: chrome-extension://');
            } else {
                // A finished handshake, then the first bytes of a frame and silence.
                const key = randomBytes(16).toString('base64');
                s.write(`GET /extension HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n` +
                        `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n` +
                        `Origin: ${plan.pairings[2].origin}\r\n\r\n`);
                setTimeout(() => s.write(Buffer.from([0x81, 0xfe, 0x10])), 200);
            }
        });
        sockets.push(s);
    };
    const timer = setInterval(once, 2000);
    once();
    return new Promise((resolve) => setTimeout(() => {
        clearInterval(timer);
        sockets.forEach((s) => s.destroy());
        resolve();
    }, seconds * 1000));
}

// A paired extension that lists its accounts once, as it does on connecting, then times pings.
async function pinger() {
    const pairing = plan.pairings[3];
    let socket = null;
    while (!socket && Date.now() < stopAt) {
        socket = await openWhenThereIsRoom(pairing.origin);
        const listed = socket && (await ask(socket, { type: 'accounts', token: pairing.token }));
        if (!listed?.accounts) socket = null; // pushed out before its first request reached the app
    }
    while (socket && Date.now() < stopAt) {
        const started = process.hrtime.bigint();
        const reply = await ask(socket, { type: 'ping' }, 10000);
        if (reply) stats.ping.samples.push(Number(process.hrtime.bigint() - started) / 1e6);
        else stats.errors.push('a ping went unanswered');
        await sleep(100);
    }
    socket?.close();
}

const clients = [];
// 10 paired extensions and the pinger, 10 unpaired, 5 garbage, 3 oversized, 2 half-open: 31, for the
// app's 16 connections.
for (const pairing of plan.pairings.slice(4, 14)) clients.push(pairedClient(pairing));
clients.push(pinger());
for (let n = 0; n < 10; ++n) clients.push(unpairedClient(n));
for (let n = 0; n < 5; ++n) clients.push(garbageClient());
for (let n = 0; n < 3; ++n) clients.push(oversizedClient());
for (let n = 0; n < 2; ++n) clients.push(halfOpenClient(n));
const results = await Promise.allSettled(clients);
for (const r of results) if (r.status === 'rejected') stats.errors.push(String(r.reason));

const samples = stats.ping.samples.sort((a, b) => a - b);
const at = (q) => samples.length ? samples[Math.min(samples.length - 1, Math.floor(q * samples.length))] : null;
stats.ping = { count: samples.length, p50: at(0.5), p99: at(0.99), max: samples.at(-1) ?? null };
stats.errors = stats.errors.slice(0, 20);
console.log(JSON.stringify(stats));
process.exit(0);
