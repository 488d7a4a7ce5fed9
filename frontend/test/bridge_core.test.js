import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';

import { Channel, errorText, invoke, invokeOr, registerEventHandler } from '../src/bridge/core.js';
import { getCurrentWindow, keepForNextWindow } from '../src/bridge/window.js';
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

describe('invokeOr', () => {
  test('resolves with the value, falsy and null ones included, and sends the arguments', async () => {
    for (const value of [null, false, 0, '', 'text', [1]]) {
      const calls = installFakeBridge({ echo: () => value });
      assert.deepEqual(await invokeOr('echo', { key: 'v' }, 'fallback'), value);
      assert.deepEqual(JSON.parse(calls[0].text), { cmd: 'echo', args: { key: 'v' } });
    }
  });

  test('resolves with the fallback whatever made the call fail', async () => {
    installFakeBridge({
      refuses: () => {
        throw 'NOT_SIGNED_IN';
      },
    });
    assert.equal(await invokeOr('refuses', {}, 'fallback'), 'fallback');
    assert.equal(await invokeOr('no_such_command', {}, null), null);
    globalThis.webkit.messageHandlers.qv.postMessage = async () => 'not json';
    assert.deepEqual(await invokeOr('get_history', {}, []), []);
    removeFakeBridge();
    assert.equal(await invokeOr('get_history', {}, false), false);
  });
});

describe('errorText', () => {
  test('keeps a text, takes an Error by its message and anything else as a string', () => {
    assert.equal(errorText('NOT_SIGNED_IN'), 'NOT_SIGNED_IN');
    assert.equal(errorText(new TypeError('failed to fetch')), 'failed to fetch');
    assert.equal(errorText({ message: 'from a page' }), 'from a page');
    assert.equal(errorText(42), '42');
    assert.equal(errorText(undefined), 'undefined');
  });
});

describe('answers sent in parts', () => {
  // Answers every call with `envelope`, pushing `before` first and `after`
  // once the reply has been read.
  function answerWith(envelope, before = [], after = []) {
    globalThis.webkit = {
      messageHandlers: {
        qv: {
          postMessage: async () => {
            if (before.length > 0) push(before);
            if (after.length > 0) setTimeout(() => push(after), 5);
            return JSON.stringify(envelope);
          },
        },
      },
    };
  }

  const items = Array.from({ length: 6 }, (_, i) => ({ id: String(i), text: `a "quoted" ], {x} \\ é 🙂 ${i}` }));

  test('an array is its runs in order, whether pushed as items or as text, before or after the reply', async () => {
    const parts = [
      { answer: 7, part: 2, items: items.slice(4) },
      { answer: 7, part: 0, items: items.slice(0, 2) },
      { answer: 7, part: 1, text: JSON.stringify(items.slice(2, 4)) },
    ];
    const envelope = { okParts: { id: 7, parts: 3, items: true } };
    answerWith(envelope, parts);
    assert.deepEqual(await invoke('get_history'), items);
    answerWith(envelope, parts.slice(0, 1), parts.slice(1));
    assert.deepEqual(await invoke('get_history'), items);
  });

  test('a value sent whole is its text slices joined, and "__proto__" stays a plain key', async () => {
    const text = '{"__proto__":{"polluted":true},"image":"é🙂' + 'A'.repeat(50) + '"}';
    const slices = [text.slice(0, 10), text.slice(10, 31), text.slice(31)];
    answerWith(
      { okParts: { id: 3, parts: 3, items: false } },
      slices.map((slice, part) => ({ answer: 3, part, text: slice })),
    );
    const value = await invoke('capture_screen');
    assert.equal(Object.getPrototypeOf(value), Object.prototype);
    assert.ok(Object.hasOwn(value, '__proto__'));
    assert.deepEqual(JSON.stringify(value), text);
  });

  test('parts of other answers and parts past the count are left alone', async () => {
    answerWith({ okParts: { id: 5, parts: 1, items: true } }, [
      { answer: 4, part: 0, items: [9] },
      { answer: 5, part: 1, items: [8] },
      { answer: 5, part: 0, items: [1] },
    ]);
    assert.deepEqual(await invoke('get_history'), [1]);
  });

  test('parts that do not read as the value fail the call with its text', async () => {
    const cases = [
      [{ answer: 1, part: 0, text: '[1,' }],
      [{ answer: 1, part: 0, text: '{"a":1}' }],
      [{ answer: 1, part: 0, items: 'x' }],
    ];
    for (const parts of cases) {
      answerWith({ okParts: { id: 1, parts: 1, items: true } }, parts);
      await assert.rejects(
        invoke('get_history'),
        (error) => error === 'Invalid answer to get_history',
        JSON.stringify(parts),
      );
    }
    answerWith({ okParts: { id: 'x', parts: 1, items: true } });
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

describe('a page kept for the next window', () => {
  // Whether a promise settled within a few turns of the loop.
  const settles = (promise) =>
    Promise.race([
      promise.then(
        () => true,
        () => true,
      ),
      new Promise((resolve) => setTimeout(() => resolve(false), 50)),
    ]);

  test('what the page awaited of the window that went never settles; put away it asks nothing; reopened it asks again', async () => {
    const gates = [];
    const calls = installFakeBridge({ analyze: () => new Promise((_, fail) => gates.push(fail)), get_language: () => 'fr' });
    const seen = [];
    const order = [];
    let released = 0;
    globalThis.qvSharedPicture = { release: () => (released += 1) };
    globalThis.webkit.messageHandlers.qvpicture = { postMessage: () => new Promise((_, fail) => gates.push(fail)) };
    keepForNextWindow({ putAway: () => order.push('put away'), reopen: () => order.push('reopened') });

    const channel = new Channel((message) => seen.push(message));
    const analysis = invoke('analyze', { onEvent: channel });
    const band = getCurrentWindow().pictureBand();
    registerEventHandler('auth-changed', 1, (event) => seen.push(event.payload));

    globalThis.__qvPutAway();
    assert.deepEqual(order, ['put away']);
    assert.equal(released, 1);
    assert.equal(channel.closed, true);
    // Answers of the window that went, a failure included, reach nobody.
    gates[0]('the old window failed');
    gates[1](new Error('the old window went'));
    push([{ channel: channel.id, index: 0, message: 'late' }, { event: 'auth-changed', payload: 'late' }]);
    assert.equal(await settles(analysis), false);
    assert.equal(await settles(band), false);
    assert.deepEqual(seen, []);
    // Put away, it sends nothing.
    const asked = calls.length;
    assert.equal(await settles(invoke('get_language')), false);
    assert.equal(calls.length, asked);

    globalThis.__qvReopen();
    assert.deepEqual(order, ['put away', 'reopened']);
    assert.equal(await invoke('get_language'), 'fr');
    assert.equal(calls.length, asked + 1);
    delete globalThis.qvSharedPicture;
  });
});
