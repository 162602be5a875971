// The extension's end of the Veltrin Auth bridge, as a companion extension talks to it: one WebSocket to
// the app on loopback, requests matched to their replies by "id" (the app may answer out of order), and
// the pairing token kept once the app hands it over. The end-to-end suite calls `bridge` from outside
// (an evaluate in this worker) where the extension's own pages would.
let socket = null;
let token = null;
let lastId = 0;
const waiting = new Map();

function connect(port) {
    return new Promise((resolve, reject) => {
        const opening = new WebSocket(`ws://127.0.0.1:${port}/`);
        opening.onopen = () => {
            socket = opening;
            resolve(true);
        };
        opening.onerror = () => reject(new Error(`no bridge answered on port ${port}`));
        opening.onmessage = (event) => {
            const reply = JSON.parse(event.data);
            waiting.get(reply.id)?.(reply);
            waiting.delete(reply.id);
        };
        // A request still waiting when the app goes away is answered here, so no caller waits for ever.
        opening.onclose = () => {
            for (const [id, settle] of waiting)
                settle({ id, error: 'closed' });
            waiting.clear();
        };
    });
}

// The app's reply without its "id". The token goes with every request once there is one.
function ask(type, members = {}) {
    const id = `r${++lastId}`;
    return new Promise((resolve) => {
        waiting.set(id, ({ id: _, ...reply }) => resolve(reply));
        socket.send(JSON.stringify({ id, type, ...(token ? { token } : {}), ...members }));
    });
}

globalThis.bridge = {
    connect,
    ping: () => ask('ping'),
    accounts: () => ask('accounts'),
    startPairing: () => ask('pair'),
    // The code the user read off the app's dialog. The token stays here; the caller learns only the outcome.
    async finishPairing(code) {
        const { token: received, ...reply } = await ask('pair', { code });
        if (typeof received !== 'string')
            return reply;
        token = received;
        return { paired: true };
    },
    code: (accountId) => ask('code', { accountId }),
    codes: (accountIds) => ask('codes', { accountIds }),
    setDomain: (accountId, domain) => ask('setDomain', { accountId, domain }),
    add: (uri, domain) => ask('add', { uri, domain }),
};
