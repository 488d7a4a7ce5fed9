// A stand-in for the web view's script-message handler: records every call and
// answers from a table of command bodies.
export function installFakeBridge(commands = {}) {
  const calls = [];
  globalThis.webkit = {
    messageHandlers: {
      qv: {
        async postMessage(text) {
          const { cmd, args } = JSON.parse(text);
          calls.push({ cmd, args, text });
          const body = commands[cmd];
          if (!body) return JSON.stringify({ err: `Command ${cmd} not found` });
          try {
            return JSON.stringify({ ok: (await body(args)) ?? null });
          } catch (error) {
            return JSON.stringify({ err: error });
          }
        },
      },
    },
  };
  return calls;
}

export function removeFakeBridge() {
  delete globalThis.webkit;
}

// What the native side does to push a batch of channel messages and events.
export function push(items) {
  globalThis.__qvReceive(JSON.parse(JSON.stringify(items)));
}
