import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';

import { emit, emitTo, listen, once } from '../src/bridge/event.js';
import { getCurrentWindow } from '../src/bridge/window.js';
import { installFakeBridge, push, removeFakeBridge } from './fake_bridge.js';

afterEach(removeFakeBridge);

function eventBridge() {
  let nextId = 10;
  return installFakeBridge({
    'plugin:event|listen': () => nextId++,
    'plugin:event|unlisten': () => null,
    'plugin:event|emit': () => null,
    'plugin:event|emit_to': () => null,
  });
}

test('listen delivers events of its name until unlisten', async () => {
  const calls = eventBridge();
  const seen = [];
  const unlisten = await listen('auth-changed', (event) => seen.push(event));
  assert.deepEqual(calls[0], {
    cmd: 'plugin:event|listen',
    args: { event: 'auth-changed' },
    text: '{"cmd":"plugin:event|listen","args":{"event":"auth-changed"}}',
  });

  push([{ event: 'auth-changed' }, { event: 'other', payload: 1 }, { event: 'auth-changed', payload: { a: 1 } }]);
  assert.deepEqual(seen, [
    { event: 'auth-changed', id: 10, payload: null },
    { event: 'auth-changed', id: 10, payload: { a: 1 } },
  ]);

  await unlisten();
  await unlisten();
  assert.deepEqual(
    calls.filter((c) => c.cmd === 'plugin:event|unlisten').map((c) => c.args),
    [{ event: 'auth-changed', eventId: 10 }],
  );
  push([{ event: 'auth-changed' }]);
  assert.equal(seen.length, 2);
});

test('two listeners of one name both hear it; unlistening one keeps the other', async () => {
  eventBridge();
  const first = [];
  const second = [];
  const stopFirst = await listen('tick', (e) => first.push(e.payload));
  const stopSecond = await listen('tick', (e) => second.push(e.payload));
  push([{ event: 'tick', payload: 1 }]);
  await stopFirst();
  push([{ event: 'tick', payload: 2 }]);
  assert.deepEqual(first, [1]);
  assert.deepEqual(second, [1, 2]);
  await stopSecond();
});

test('once hears only the first event and stops listening', async () => {
  const calls = eventBridge();
  const seen = [];
  await once('ready', (e) => seen.push(e.payload));
  push([{ event: 'ready', payload: 'a' }, { event: 'ready', payload: 'b' }]);
  assert.deepEqual(seen, ['a']);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(calls.filter((c) => c.cmd === 'plugin:event|unlisten').length, 1);
});

test('a refused listen rejects with its text and registers nothing', async () => {
  installFakeBridge({
    'plugin:event|listen': () => {
      throw 'Command plugin:event|listen not allowed';
    },
  });
  const seen = [];
  await assert.rejects(listen('auth-changed', (e) => seen.push(e)), (e) => e === 'Command plugin:event|listen not allowed');
  push([{ event: 'auth-changed' }]);
  assert.deepEqual(seen, []);
});

test('emit and emitTo send the name, the target and the payload', async () => {
  const calls = eventBridge();
  await emit('auth-changed');
  await emit('progress', { step: 2 });
  await emitTo('main', 'auth-changed', 'x');
  assert.deepEqual(
    calls.map((c) => [c.cmd, c.args]),
    [
      ['plugin:event|emit', { event: 'auth-changed', payload: null }],
      ['plugin:event|emit', { event: 'progress', payload: { step: 2 } }],
      ['plugin:event|emit_to', { target: 'main', event: 'auth-changed', payload: 'x' }],
    ],
  );
});

test('closing the window asks the framework, whose refusal reaches the caller', async () => {
  const calls = installFakeBridge({
    'plugin:window|close': () => {
      throw 'Command plugin:window|close not allowed';
    },
  });
  await assert.rejects(getCurrentWindow().close(), (e) => e === 'Command plugin:window|close not allowed');
  assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [['plugin:window|close', {}]]);
});
