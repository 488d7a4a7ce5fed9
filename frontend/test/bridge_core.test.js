import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import { Channel, invoke } from '../src/bridge/core.js';
import { installFakeBridge, push, removeFakeBridge } from './fake_bridge.js';

afterEach(removeFakeBridge);

describe('invoke', () => {
  test('posts {cmd, args} and resolves with the command value', async () => {
    const values = [null, false, 0, 'text', [1, 'two'], { nested: { a: [] } }];
    for (const value of values) {
      const calls = installFakeBridge({ echo: () => value });
      assert.deepEqual(await invoke('echo', { key: 'v' }), value);
      assert.deepEqual(JSON.parse(calls[0].text), { cmd: 'echo', args: { key: 'v' } });
    }
  });

  test('sends an empty object when there are no arguments', async () => {
    const calls = installFakeBridge({ get_history: () => [] });
    await invoke('get_history');
    assert.equal(calls[0].text, '{"cmd":"get_history","args":{}}');
  });

  test('a command that answers nothing resolves with null', async () => {
    globalThis.webkit = { messageHandlers: { qv: { postMessage: async () => '{"ok":null}' } } };
    assert.equal(await invoke('clear_history'), null);
    globalThis.webkit.messageHandlers.qv.postMessage = async () => '{}';
    assert.equal(await invoke('clear_history'), null);
  });

  test('rejects with the error text itself, not an Error', async () => {
    installFakeBridge({
      analyze_with_claude: () => {
        throw 'NOT_SIGNED_IN';
      },
    });
    await assert.rejects(invoke('analyze_with_claude', {}), (error) => error === 'NOT_SIGNED_IN');
    await assert.rejects(invoke('no_such_command'), (error) => error === 'Command no_such_command not found');
  });

  test('bridge failures reject with plain strings', async () => {
    await assert.rejects(invoke('get_history'), (error) => typeof error === 'string');

    const replies = ['not json', '42', 'null'];
    for (const reply of replies) {
      globalThis.webkit = { messageHandlers: { qv: { postMessage: async () => reply } } };
      await assert.rejects(invoke('get_history'), (error) => error === 'Invalid answer to get_history');
    }

    globalThis.webkit.messageHandlers.qv.postMessage = async () => {
      throw new Error('web view gone');
    };
    await assert.rejects(invoke('get_history'), (error) => error === 'web view gone');
  });
});

describe('answers kept apart', () => {
  const realFetch = globalThis.fetch;
  afterEach(() => {
    globalThis.fetch = realFetch;
  });

  // Serves `parts` by path, each once, in the order `order` releases them.
  function serveParts(parts) {
    const fetched = [];
    let open = 0;
    let mostOpen = 0;
    globalThis.fetch = async (path, options) => {
      fetched.push({ path, options });
      open += 1;
      mostOpen = Math.max(mostOpen, open);
      // Later parts arrive first.
      await new Promise((resolve) => setTimeout(resolve, 20 - Number(path.split('/').pop())));
      open -= 1;
      if (!Object.hasOwn(parts, path)) return new Response('', { status: 404 });
      const body = parts[path];
      delete parts[path];
      return new Response(body, { headers: { 'Content-Type': 'application/json' } });
    };
    return { fetched, mostOpen: () => mostOpen };
  }

  function answerWith(envelope) {
    globalThis.webkit = {
      messageHandlers: { qv: { postMessage: async () => JSON.stringify(envelope) } },
    };
  }

  test('a value kept whole is fetched once, past every cache', async () => {
    const value = { text: 'a "quoted" ], {x} \\ é 🙂' };
    const server = serveParts({ '/.qv/answer/id/0': JSON.stringify(value) });
    answerWith({ okAt: '/.qv/answer/id/0' });
    assert.deepEqual(await invoke('get_history'), value);
    assert.deepEqual(server.fetched, [{ path: '/.qv/answer/id/0', options: { cache: 'no-store' } }]);
  });

  test('an array kept in runs is their items in order, a few runs fetched at a time', async () => {
    const items = Array.from({ length: 12 }, (_, i) => ({ id: String(i), text: `item ${i}` }));
    const parts = {};
    const paths = [];
    for (let i = 0; i < 6; i += 1) {
      paths.push(`/.qv/answer/id/${i}`);
      parts[paths[i]] = JSON.stringify(items.slice(2 * i, 2 * i + 2));
    }
    const server = serveParts(parts);
    answerWith({ okItems: paths });
    assert.deepEqual(await invoke('get_history'), items);
    assert.deepEqual(server.fetched.map((f) => f.path).sort(), [...paths].sort());
    assert.ok(server.mostOpen() > 1 && server.mostOpen() <= 4, String(server.mostOpen()));
  });

  test('a part that is missing, unreadable or not a run fails the call with its text', async () => {
    const cases = [
      { okAt: '/.qv/answer/id/9' },
      { okItems: ['/.qv/answer/id/0', '/.qv/answer/id/9'] },
      { okItems: ['/.qv/answer/id/1'] },
      { okItems: ['/.qv/answer/id/2'] },
    ];
    for (const envelope of cases) {
      serveParts({ '/.qv/answer/id/0': '[1]', '/.qv/answer/id/1': '{"a":1}', '/.qv/answer/id/2': '[1,' });
      answerWith(envelope);
      await assert.rejects(
        invoke('get_history'),
        (error) => error === 'Invalid answer to get_history',
        JSON.stringify(envelope),
      );
    }
    globalThis.fetch = async () => {
      throw new TypeError('Load failed');
    };
    answerWith({ okAt: '/.qv/answer/id/0' });
    await assert.rejects(invoke('get_history'), (error) => error === 'Invalid answer to get_history');
  });
});

describe('Channel', () => {
  test('travels as its marker object inside the arguments', async () => {
    const calls = installFakeBridge({ analyze_with_claude: () => 'done' });
    const channel = new Channel();
    await invoke('analyze_with_claude', { request: { language: '' }, onEvent: channel });
    assert.deepEqual(calls[0].args.onEvent, { __qv_channel__: channel.id });
    assert.notEqual(new Channel().id, channel.id);
  });

  test('hands messages on in index order, once each, whatever order they arrive in', async () => {
    let release;
    const gate = new Promise((resolve) => (release = resolve));
    installFakeBridge({ analyze: () => gate });
    const seen = [];
    const channel = new Channel((message) => seen.push(message));
    const call = invoke('analyze', { onEvent: channel });

    push([
      { channel: channel.id, index: 2, message: { type: 'delta', text: 'c' } },
      { channel: channel.id, index: 0, message: { type: 'delta', text: 'a' } },
    ]);
    assert.deepEqual(seen.map((m) => m.text), ['a']);
    push([
      { channel: channel.id, index: 0, message: { type: 'delta', text: 'again' } },
      { channel: channel.id, index: 1, message: { type: 'delta', text: 'b' } },
      { channel: channel.id, index: 3, message: { type: 'done', full_text: 'abc' } },
    ]);
    assert.deepEqual(seen.map((m) => m.text ?? m.full_text), ['a', 'b', 'c', 'abc']);

    release('ok');
    assert.equal(await call, 'ok');
  });

  test('is closed by the answer of its call: later messages go nowhere', async () => {
    installFakeBridge({ analyze: () => null });
    const seen = [];
    const channel = new Channel((message) => seen.push(message));
    await invoke('analyze', { onEvent: channel });
    assert.equal(channel.closed, true);
    push([{ channel: channel.id, index: 0, message: 'late' }]);
    assert.deepEqual(seen, []);
  });

  test('a failing handler does not stop the messages after it', () => {
    const seen = [];
    const channel = new Channel((message) => {
      seen.push(message);
      if (message === 0) throw new Error('handler broke');
    });
    const original = console.error;
    console.error = () => {};
    try {
      push([
        { channel: channel.id, index: 0, message: 0 },
        { channel: channel.id, index: 1, message: 1 },
        { channel: 999999, index: 0, message: 'unknown channel' },
        'not an item',
        null,
      ]);
    } finally {
      console.error = original;
    }
    assert.deepEqual(seen, [0, 1]);
    channel.close();
  });
});

describe('the page global scope', () => {
  test('holds no framework object, only the hidden fixed receiver', () => {
    const descriptor = Object.getOwnPropertyDescriptor(globalThis, '__qvReceive');
    assert.equal(typeof descriptor.value, 'function');
    assert.equal(descriptor.enumerable, false);
    assert.equal(descriptor.writable, false);
    assert.equal(descriptor.configurable, false);
    for (const name of ['__qv', 'qv', 'invoke', 'Channel', 'listen', 'emit']) {
      assert.equal(Object.hasOwn(globalThis, name), false, name);
    }
  });

  test('a batch may also arrive as JSON text', () => {
    const seen = [];
    const channel = new Channel((message) => seen.push(message));
    globalThis.__qvReceive(JSON.stringify([{ channel: channel.id, index: 0, message: { a: 1 } }]));
    assert.deepEqual(seen, [{ a: 1 }]);
    channel.close();
  });
});
