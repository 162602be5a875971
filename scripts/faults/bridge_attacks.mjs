// Three attacks on the app's bridge by another local process, with a paired extension timing "ping"
// round trips throughout. Prints one JSON summary.
//   guess:  one connection starts pairing and sends wrong codes as fast as the app answers, starting
//           again whenever a pairing ends; how many guesses it gets in, and what that means for a
//           six-digit code.
//   flood:  one connection sends 400 pings with ids of 250 kB (just under the app's message limit; a
//           bigger message closes the connection at once) and never reads a reply.
//   idle:   100 connections complete the handshake and then say nothing.
//   all:    the flood, then the idle connections, both while the bridge storm (bridge_storm.mjs) runs
//           alongside for the whole time; its summary is part of the result.
//
//   node bridge_attacks.mjs <directory holding node_modules/ws> <port> <plan.json> <attack> <seconds>
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const [modules, port, planPath, attack, secondsText] = process.argv.slice(2);
const WebSocket = createRequire(`${modules}/`)('ws');
const plan = JSON.parse(readFileSync(planPath, 'utf8'));
const seconds = Number(secondsText);
const url = `ws://127.0.0.1:${port}/extension`;
const attacker = 'chrome-extension://' + 'ponmlkjihgfedcba'.repeat(2);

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
        const started = await ask({ type: 'pair' });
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

const attacks = { guess: () => guess(stopAt), flood, idle, all };
if (!attacks[attack]) throw new Error(`no attack called ${attack}`);
const stopAt = Date.now() + seconds * 1000;
const timing = timePings(stopAt);
const result = await attacks[attack]();
if (attack !== 'guess') await new Promise((r) => setTimeout(r, Math.max(0, stopAt - Date.now())));
console.log(JSON.stringify({ attack, seconds, result, ping: await timing }));
