// Attacks on the app's bridge by another local process, with a paired extension timing "ping" round trips
// throughout. Prints one JSON summary.
//   guess:  one connection starts pairing and sends wrong codes as fast as the app answers, starting
//           again whenever a pairing ends; how many guesses it gets in, and what that means for a
//           six-digit code.
//   flood:  one connection sends 400 pings with ids of 250 kB (just under the app's message limit; a
//           bigger message closes the connection at once) and never reads a reply.
//   idle:   100 connections complete the handshake and then say nothing.
//   origins: handshakes as fast as the app takes them, each from a fresh random extension origin, closed
//           once upgraded; the app's resident memory is read every second, so growth per handshake shows.
//   pairing: a guesser that takes a fresh origin for every pairing it starts, and starts another one before
//           the last code a pairing allows, while the user's own browser starts pairing every 5 s: how many
//           codes are compared, how many starts show a code, and what the user's browser gets.
//   starts: one origin starts pairing over and over without a code; how many of the starts show a code.
//   takeover: the user's browser starts pairing, then another origin does; what the user's code gets then.
//   reconnect: a process of its own keeps 200 connections that never speak (each reopened as soon as it
//           is closed) while a paired extension reconnects once a second, as a browser does when its
//           service worker restarts, and asks for its accounts on each new connection; how many of those
//           connections are answered within 3 s.
//   all:    the flood, then the idle connections, both while the bridge storm (bridge_storm.mjs) runs
//           alongside for the whole time; its summary is part of the result.
//
//   node bridge_attacks.mjs <directory holding node_modules/ws> <port> <plan.json> <attack> <seconds>
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import net from 'node:net';

const [modules, port, planPath, attack, secondsText] = process.argv.slice(2);
const WebSocket = createRequire(`${modules}/`)('ws');
const plan = JSON.parse(readFileSync(planPath, 'utf8'));
const seconds = Number(secondsText);
const url = `ws://127.0.0.1:${port}/extension`;
const attacker = 'chrome-extension://' + 'ponmlkjihgfedcba'.repeat(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function randomOrigin() {
    return 'chrome-extension://' + [...randomBytes(32)].map((b) => String.fromCharCode(97 + (b & 15))).join('');
}

// A WebSocket handshake written by hand: far cheaper than a "ws" client when thousands are made.
function handshake(origin) {
    return `GET /extension HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
        `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n` +
        `Origin: ${origin}\r\n\r\n`;
}

// The program that listens on the bridge's port, for its resident memory.
function appPid() {
    const line = execFileSync('ss', ['-ltnpH', `sport = :${port}`], { encoding: 'utf8' });
    return Number(/pid=(\d+)/.exec(line)?.[1]);
}

function residentKb(pid) {
    try {
        return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    } catch {
        return null;
    }
}

function open(origin) {
    return new Promise((resolve) => {
        const socket = new WebSocket(url, { origin, maxPayload: 64 * 1024 * 1024 });
        socket.once('open', () => resolve(socket));
        socket.once('error', () => resolve(null));
        socket.once('unexpected-response', () => resolve(null));
    });
}

function asker(socket) {
    const waiting = new Map();
    let last = 0;
    socket.on('message', (data) => {
        const reply = JSON.parse(data.toString());
        waiting.get(reply.id)?.(reply);
        waiting.delete(reply.id);
    });
    socket.on('close', () => {
        for (const resolve of waiting.values()) resolve(null);
        waiting.clear();
    });
    return (request) =>
        new Promise((resolve) => {
            const id = `q${++last}`;
            waiting.set(id, resolve);
            socket.send(JSON.stringify({ id, ...request }));
        });
}

// A paired extension that lists its accounts once, as it does on connecting, then asks "ping" every
// 100 ms; round trips in milliseconds.
async function timePings(stopAt) {
    const pairing = plan.pairings[0];
    const socket = await open(pairing.origin);
    const ask = asker(socket);
    const samples = [];
    let unanswered = 0;
    const listed = await ask({ type: 'accounts', token: pairing.token });
    if (!listed?.accounts) throw new Error(`the paired extension was not answered: ${JSON.stringify(listed)}`);
    while (Date.now() < stopAt) {
        const start = process.hrtime.bigint();
        const reply = await Promise.race([ask({ type: 'ping' }), new Promise((r) => setTimeout(() => r(null), 2000))]);
        if (reply) samples.push(Number(process.hrtime.bigint() - start) / 1e6);
        else unanswered++;
        await new Promise((r) => setTimeout(r, 100));
    }
    socket.close();
    samples.sort((a, b) => a - b);
    const at = (q) => (samples.length ? Number(samples[Math.min(samples.length - 1, Math.floor(q * samples.length))].toFixed(1)) : null);
    return { samples: samples.length, unanswered, p50: at(0.5), p99: at(0.99), max: at(1) };
}

async function guess(stopAt) {
    const stats = { guesses: 0, pairingStarts: 0, startsRefused: 0, refusals: {}, matched: 0 };
    let socket = await open(attacker);
    let ask = asker(socket);
    while (Date.now() < stopAt) {
        if (!socket || socket.readyState !== WebSocket.OPEN) {
            socket = await open(attacker);
            if (!socket) break;
            ask = asker(socket);
        }
        // A start may wait for the user's yes, which nobody gives here: after 2 s it counts as refused.
        const started = await Promise.race([ask({ type: 'pair' }),
                                            sleep(2000).then(() => ({ error: 'unanswered' }))]);
        if (!started) continue;
        if (!started.pending) {
            stats.startsRefused++;
            const code = started.error ?? 'other';
            stats.refusals[code] = (stats.refusals[code] ?? 0) + 1;
            // An attacker keeps asking; a short pause keeps this client from only measuring itself.
            await new Promise((r) => setTimeout(r, 50));
            continue;
        }
        stats.pairingStarts++;
        for (let i = 0; i < 3 && Date.now() < stopAt; i++) {
            const code = String(Math.floor(Math.random() * 1e6)).padStart(6, '0');
            const reply = await ask({ type: 'pair', code });
            if (!reply) break;
            stats.guesses++;
            if (reply.token) stats.matched++;
            if (reply.error !== 'wrongCode') break; // the pairing ended
        }
    }
    socket?.close();
    const perSecond = stats.guesses / seconds;
    // Half of the million codes: the expected work for a 50 % chance.
    stats.guessesPerSecond = Number(perSecond.toFixed(2));
    stats.hoursToHalfChance = perSecond > 0 ? Number((500000 / perSecond / 3600).toFixed(2)) : null;
    return stats;
}

async function flood() {
    const socket = await open(attacker);
    if (!socket) return { opened: false };
    socket._socket.pause(); // never read a reply
    const id = 'x'.repeat(250 * 1000);
    let sent = 0;
    for (let i = 0; i < 400 && socket.readyState === WebSocket.OPEN; i++) {
        socket.send(JSON.stringify({ id: `${id}${i}`, type: 'ping' }));
        sent++;
        await new Promise((r) => setTimeout(r, 5));
    }
    const closed = await new Promise((resolve) => {
        if (socket.readyState !== WebSocket.OPEN) return resolve(true);
        socket.once('close', () => resolve(true));
        setTimeout(() => resolve(false), 3000);
    });
    socket._socket.resume();
    socket.terminate();
    return { sent, closedByApp: closed };
}

async function idle() {
    const sockets = [];
    for (let i = 0; i < 100; i++) sockets.push(await open(attacker));
    const opened = sockets.filter(Boolean);
    await new Promise((r) => setTimeout(r, 2000));
    const held = opened.filter((s) => s.readyState === WebSocket.OPEN).length;
    for (const s of opened) s.terminate();
    return { attempted: 100, opened: opened.length, heldAfter2s: held };
}

async function origins(stopAt) {
    const pid = appPid();
    const memory = [{ handshakes: 0, kB: residentKb(pid) }];
    let handshakes = 0;
    let refused = 0;
    const sampler = setInterval(() => memory.push({ handshakes, kB: residentKb(pid) }), 1000);
    // Fewer at once than the app keeps connections, so none has to wait for a place.
    const worker = async () => {
        while (Date.now() < stopAt) {
            const upgraded = await new Promise((resolve) => {
                const s = net.connect(Number(port), '127.0.0.1');
                let head = '';
                s.setEncoding('latin1');
                s.on('connect', () => s.write(handshake(randomOrigin())));
                s.on('data', (chunk) => {
                    head += chunk;
                    if (head.includes('\r\n\r\n')) {
                        s.destroy();
                        resolve(head.startsWith('HTTP/1.1 101 '));
                    }
                });
                s.on('error', () => resolve(false));
                s.on('close', () => resolve(false));
            });
            if (upgraded) handshakes++;
            else refused++;
        }
    };
    await Promise.all(Array.from({ length: 8 }, worker));
    clearInterval(sampler);
    await sleep(1000);
    memory.push({ handshakes, kB: residentKb(pid) });
    // Growth over the second half, after the allocator has warmed up.
    const half = memory[Math.floor(memory.length / 2)];
    const last = memory.at(-1);
    const perHandshake = last.handshakes > half.handshakes
        ? Number((((last.kB - half.kB) * 1024) / (last.handshakes - half.handshakes)).toFixed(1))
        : null;
    const every = Math.max(1, Math.floor(memory.length / 8));
    return {
        handshakes, refused, handshakesPerSecond: Math.round(handshakes / seconds),
        residentKb: memory.filter((_, i) => i % every === 0 || i === memory.length - 1),
        bytesPerHandshakeInSecondHalf: perHandshake,
    };
}

// The idle side of "reconnect", run as a process of its own so that its 200 sockets do not slow the
// extension's side down: connections that finish the handshake, or wait for it, and never send a frame.
function holdIdle(count, stopAt) {
    let opened = 0;
    let upgraded = 0;
    const one = () => {
        if (Date.now() >= stopAt) return;
        const s = net.connect(Number(port), '127.0.0.1');
        opened++;
        let head = '';
        s.setEncoding('latin1');
        s.on('connect', () => s.write(handshake(attacker)));
        s.on('data', (chunk) => {
            if (head.includes('\r\n\r\n')) return;
            head += chunk;
            if (head.includes('\r\n\r\n') && head.startsWith('HTTP/1.1 101 ')) upgraded++;
        });
        s.on('error', () => {});
        s.on('close', one);
        setTimeout(() => s.destroy(), Math.max(0, stopAt - Date.now())).unref();
    };
    for (let i = 0; i < count; i++) one();
    return new Promise((resolve) =>
        setTimeout(() => resolve({ opened, upgraded }), Math.max(0, stopAt - Date.now())));
}

function openPaired(pairing) {
    return new Promise((resolve) => {
        const socket = new WebSocket(url, { origin: pairing.origin });
        socket.once('open', () => resolve(socket));
        socket.once('error', () => resolve(null));
        socket.once('unexpected-response', () => resolve(null));
    });
}

async function reconnect(stopAt) {
    const script = new URL(import.meta.url).pathname;
    const holder = spawn(process.execPath, [script, modules, port, planPath, 'hold-idle', String(seconds)],
                         { stdio: ['ignore', 'pipe', 'inherit'] });
    let holderOutput = '';
    holder.stdout.on('data', (chunk) => (holderOutput += chunk));
    const held = new Promise((resolve) => holder.on('close', () => resolve(JSON.parse(holderOutput || '{}'))));
    // The idle connections take their places first.
    await sleep(3000);

    const pairing = plan.pairings[1];
    const trials = [];
    while (Date.now() + 3500 < stopAt) {
        const started = Date.now();
        const within = (promise) =>
            Promise.race([promise, sleep(Math.max(0, started + 3000 - Date.now())).then(() => null)]);
        // One connection each time: a service worker that finds its connection closed may not try again soon.
        const opening = openPaired(pairing);
        const socket = await within(opening);
        if (!socket) opening.then((late) => late?.terminate());
        let outcome = 'not opened';
        let served = null;
        if (socket) {
            const reply = await within(asker(socket)({ type: 'accounts', token: pairing.token }));
            if (reply?.accounts) {
                served = Date.now() - started;
                outcome = 'served';
            } else {
                outcome = socket.readyState === WebSocket.OPEN ? 'no answer' : 'closed';
            }
            socket.terminate();
        }
        trials.push({ served, outcome });
        await sleep(Math.max(0, started + 1000 - Date.now()));
    }
    const times = trials.filter((t) => t.served !== null).map((t) => t.served).sort((a, b) => a - b);
    const outcomes = {};
    for (const t of trials) outcomes[t.outcome] = (outcomes[t.outcome] ?? 0) + 1;
    return {
        reconnections: trials.length,
        servedWithin3s: times.length,
        servedMs: times.length ? { p50: times[Math.floor(times.length / 2)], max: times.at(-1) } : null,
        outcomes,
        idle: await held,
    };
}

// Opens a connection of the origin and starts pairing; the reply, or "unanswered" when none comes in 2 s
// (a start may wait for the user's yes, which nobody gives here).
async function startPairing(origin) {
    const socket = await open(origin);
    if (!socket) return { socket, reply: { error: 'not opened' } };
    const reply = await Promise.race([asker(socket)({ type: 'pair' }),
                                      sleep(2000).then(() => ({ error: 'unanswered' }))]);
    return { socket, reply: reply ?? { error: 'closed' } };
}

// A refusal's error and message with its numbers left out, so that waits of different lengths count together.
function refusal(reply) {
    return `${reply.error}: ${reply.message ?? ''}`.replace(/[0-9]+/g, 'N');
}

async function pairing(stopAt) {
    const stats = { codesCompared: 0, startsShowingACode: 0, startsRefused: {}, owner: [] };
    const held = [];
    // The user's own browser, every 5 s from 2.5 s on: what its start gets.
    const owner = async () => {
        const origin = randomOrigin();
        await sleep(2500);
        while (Date.now() + 2500 < stopAt) {
            const { socket, reply } = await startPairing(origin);
            stats.owner.push(reply.pending ? 'code shown' : refusal(reply));
            held.push(socket);
            await sleep(5000);
        }
    };
    const owning = owner();
    let pending = null; // the guesser's pairing: its connection and the codes it still allows
    while (Date.now() < stopAt) {
        if (!pending || pending.left === 1) {
            // A new start, before the last code of the pending pairing is spent.
            const { socket, reply } = await startPairing(randomOrigin());
            held.push(socket);
            if (reply.pending) {
                stats.startsShowingACode++;
                pending = { socket, left: 3 };
                continue;
            }
            const why = refusal(reply);
            stats.startsRefused[why] = (stats.startsRefused[why] ?? 0) + 1;
            if (!pending) {
                await sleep(50);
                continue;
            }
        }
        const code = String(Math.floor(Math.random() * 1e6)).padStart(6, '0');
        const reply = await asker(pending.socket)({ type: 'pair', code });
        if (reply && (reply.error === 'wrongCode' || reply.token || reply.message?.startsWith('Three')))
            stats.codesCompared++;
        if (reply?.error === 'wrongCode') pending.left--;
        else pending = null;
    }
    await owning;
    for (const socket of held) socket?.terminate();
    return stats;
}

// One origin starting pairing again and again without ever sending a code: how many starts show a code.
async function starts(stopAt) {
    const origin = randomOrigin();
    const stats = { starts: 0, startsShowingACode: 0, other: {} };
    const held = [];
    while (Date.now() < stopAt) {
        const { socket, reply } = await startPairing(origin);
        held.push(socket);
        stats.starts++;
        if (reply.pending) stats.startsShowingACode++;
        else stats.other[refusal(reply)] = (stats.other[refusal(reply)] ?? 0) + 1;
    }
    for (const socket of held) socket?.terminate();
    return stats;
}

// The user's browser starts pairing, then another origin starts: whether the user's browser's code is still
// compared with its own pairing's.
async function takeover() {
    const user = await startPairing(randomOrigin());
    const other = await startPairing(randomOrigin());
    const code = await asker(user.socket)({ type: 'pair', code: '000000' });
    user.socket?.terminate();
    other.socket?.terminate();
    return {
        userStart: user.reply.pending ? 'code shown' : refusal(user.reply),
        otherStart: other.reply.pending ? 'code shown' : refusal(other.reply),
        userCodeThen: code?.error ? refusal(code) : 'paired',
    };
}

function storm() {
    const script = new URL('./bridge_storm.mjs', import.meta.url).pathname;
    const child = spawn(process.execPath, [script, modules, port, planPath, String(seconds)],
                        { stdio: ['ignore', 'pipe', 'inherit'] });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    return new Promise((resolve) => child.on('close', () => resolve(JSON.parse(output))));
}

async function all() {
    const storming = storm();
    await new Promise((r) => setTimeout(r, 2000));
    const flooded = await flood();
    const idled = await idle();
    return { flood: flooded, idle: idled, storm: await storming };
}

const attacks = {
    guess: () => guess(stopAt), flood, idle, all, origins: () => origins(stopAt), reconnect: () => reconnect(stopAt),
    pairing: () => pairing(stopAt), starts: () => starts(stopAt), takeover,
};
const stopAt = Date.now() + seconds * 1000;
if (attack === 'hold-idle') {
    console.log(JSON.stringify(await holdIdle(200, stopAt)));
    process.exit(0);
}
if (!attacks[attack]) throw new Error(`no attack called ${attack}`);
const timing = timePings(stopAt);
const result = await attacks[attack]();
// The others end early and leave the pings to time the rest.
if (!['guess', 'origins', 'reconnect', 'pairing', 'starts'].includes(attack))
    await new Promise((r) => setTimeout(r, Math.max(0, stopAt - Date.now())));
console.log(JSON.stringify({ attack, seconds, result, ping: await timing }));
