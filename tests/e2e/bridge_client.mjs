// A browser extension's end of the bridge, written with the "ws" package rather than Qt, driven line by
// line by the test: every line read from standard input is sent as one text message, and every message
// that arrives is printed as one line, exactly as it came. What happens to the connection itself is
// printed as a JSON line with an "event" member: "open", "refused" (the HTTP status and body length of a
// refused handshake), "closed" or "error".
//
//   node bridge_client.mjs <node_modules directory holding ws> <url> [origin]
//
// Without an origin the handshake carries no Origin header at all.
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';

const [modules, url, origin] = process.argv.slice(2);
const WebSocket = createRequire(import.meta.url)(`${modules}/ws`);

const report = (event) => console.log(JSON.stringify(event));
const socket = new WebSocket(url, origin ? { origin } : {});

socket.on('unexpected-response', (request, response) => {
    let length = 0;
    response.on('data', (chunk) => { length += chunk.length; });
    response.on('end', () => {
        report({ event: 'refused', status: response.statusCode, bodyLength: length });
        process.exit(0);
    });
});
socket.on('error', (error) => {
    report({ event: 'error', message: error.message });
    process.exit(2);
});
socket.on('message', (data) => console.log(data.toString('utf8')));
socket.on('close', (code) => {
    report({ event: 'closed', code });
    process.exit(0);
});
socket.on('open', () => {
    report({ event: 'open' });
    const lines = createInterface({ input: process.stdin });
    lines.on('line', (line) => {
        if (line.trim())
            socket.send(line);
    });
    // The test is done with this connection once it closes our standard input.
    lines.on('close', () => socket.close());
});
