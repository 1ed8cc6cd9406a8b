// The page bridge script (platform/gtk/bridge.js): both halves installed on fake windows that
// share one document, as the page's world and our isolated world share the DOM in WebKit.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { installPage, installIsolated } = require(path.join(__dirname, '..', '..', 'platform', 'gtk', 'bridge.js'));

const NO_ANSWER = 'The command ended without an answer';
const NAMES = { request: 'vemra-call-test', response: 'vemra-answer-test', noAnswer: NO_ANSWER };
const KEY = 'f00d'.repeat(16);

// A native side that answers like the backend: JSON text {id, ok, value|error}.
function nativeAnswer(message) {
  const call = JSON.parse(message.call);
  if (call.cmd === 'fail') return Promise.resolve(JSON.stringify({ id: call.id, ok: false, error: 'it failed' }));
  if (call.cmd === 'event.listen') {
    if (call.args.event === 'refused') {
      return Promise.resolve(JSON.stringify({ id: call.id, ok: false, error: 'Command event.listen not allowed by ACL' }));
    }
    return Promise.resolve(JSON.stringify({ id: call.id, ok: true, value: call.args.handler }));
  }
  return Promise.resolve(JSON.stringify({ id: call.id, ok: true, value: { cmd: call.cmd, args: call.args } }));
}

function setup(reply = nativeAnswer) {
  const document = new EventTarget();
  // Everything a page script listening on the document could read.
  const visibleToPage = [];
  for (const type of [NAMES.request, NAMES.response]) {
    document.addEventListener(type, (event) => visibleToPage.push(event.detail));
  }
  const posted = [];
  const thrown = [];
  const messageHandler = {
    postMessage(message) {
      posted.push(message);
      return reply(message);
    },
  };
  const base = {
    document,
    EventTarget,
    CustomEvent,
    Promise,
    JSON,
    Reflect,
    Object,
    Uint8Array,
    crypto: globalThis.crypto,
    // The page half rethrows a listener's error from a timer; collected here instead.
    setTimeout: (fn) => {
      try {
        fn();
      } catch (error) {
        thrown.push(error);
      }
    },
  };
  const isolated = { ...base, webkit: { messageHandlers: { h: messageHandler } } };
  const page = { ...base };
  installIsolated(isolated, { ...NAMES, handler: 'h', key: KEY, deliver: '__deliver' });
  installPage(page, NAMES);
  // Delivers as the native side does: to the document that sent the calls.
  const documentId = () => (posted.length > 0 ? posted[0].doc : undefined);
  const deliver = (event, payload) => isolated.__deliver(event, payload, documentId());
  const deliverTo = (doc, event, payload) => isolated.__deliver(event, payload, doc);
  return { api: page.__VEMRA__, page, document, posted, visibleToPage, thrown, deliver, deliverTo, documentId };
}

const settle = (promise) =>
  promise.then(
    (value) => ({ resolved: value }),
    (error) => ({ rejected: error }),
  );
const tick = () => new Promise((resolve) => setImmediate(resolve));

test('window.__VEMRA__ is frozen and cannot be replaced', () => {
  const { api, page } = setup();
  assert.deepEqual(Object.keys(api).sort(), ['invoke', 'listen']);
  assert.ok(Object.isFrozen(api));
  const descriptor = Object.getOwnPropertyDescriptor(page, '__VEMRA__');
  assert.equal(descriptor.writable, false);
  assert.equal(descriptor.configurable, false);
  assert.throws(() => {
    page.__VEMRA__ = {};
  }, TypeError);
  assert.throws(() => {
    api.invoke = () => {};
  }, TypeError);
  assert.equal(page.__VEMRA__, api);
});

test('invoke carries the key, the command and the arguments, and resolves with the value', async () => {
  const { api, posted } = setup();
  const cases = [
    { args: { title: 'Hi', body: 'é\u2028</script>' }, sent: { title: 'Hi', body: 'é\u2028</script>' } },
    { args: undefined, sent: {} },
    { args: [1, 2], sent: [1, 2] },
    { args: null, sent: null },
  ];
  for (const { args, sent } of cases) {
    const value = await api.invoke('notify', args);
    assert.deepEqual(value, { cmd: 'notify', args: sent }, JSON.stringify(args));
    const message = posted.at(-1);
    assert.equal(message.key, KEY);
    const call = JSON.parse(message.call);
    assert.equal(message.id, call.id);
    assert.equal(call.cmd, 'notify');
    assert.deepEqual(call.args, sent);
  }
});

test('every failure rejects with a text', async () => {
  const cases = [
    { name: 'native error', command: 'fail', reply: nativeAnswer, expected: 'it failed' },
    { name: 'reply that is not text', command: 'x', reply: () => Promise.resolve(undefined), expected: NO_ANSWER },
    { name: 'reply promise rejected', command: 'x', reply: () => Promise.reject(new Error('gone')), expected: 'gone' },
    {
      name: 'handler throws',
      command: 'x',
      reply: () => {
        throw new Error('no handler');
      },
      expected: 'no handler',
    },
    {
      name: 'answer without an error text',
      command: 'x',
      reply: (m) => Promise.resolve(JSON.stringify({ id: m.id, ok: false })),
      expected: NO_ANSWER,
    },
  ];
  for (const { name, command, reply, expected } of cases) {
    const { api } = setup(reply);
    assert.deepEqual(await settle(api.invoke(command, {})), { rejected: expected }, name);
  }
});

test('arguments that cannot be serialised reject without reaching native code', async () => {
  const { api, posted } = setup();
  const circular = {};
  circular.self = circular;
  for (const args of [{ n: 1n }, circular]) {
    const outcome = await settle(api.invoke('notify', args));
    assert.equal(typeof outcome.rejected, 'string');
  }
  assert.equal(posted.length, 0);
});

test('answers arriving out of order settle their own calls', async () => {
  const pending = [];
  const { api } = setup((message) => new Promise((resolve) => pending.push({ message, resolve })));
  const first = api.invoke('first');
  const second = api.invoke('second');
  await tick();
  assert.equal(pending.length, 2);
  const answer = ({ message, resolve }, value) =>
    resolve(JSON.stringify({ id: message.id, ok: true, value }));
  answer(pending[1], 'two');
  answer(pending[0], 'one');
  assert.deepEqual(await Promise.all([first, second]), ['one', 'two']);
});

test('the invoke key never reaches what the page can see', async () => {
  const { api, visibleToPage } = setup();
  await api.invoke('notify', { a: 1 });
  await settle(api.invoke('fail'));
  assert.ok(visibleToPage.length >= 4);
  for (const detail of visibleToPage) assert.ok(!String(detail).includes(KEY), detail);
});

test('the isolated half drops requests that are not well formed', async () => {
  const { document, posted } = setup();
  const details = [
    { id: 1 },
    'not json',
    '{"id":"1","cmd":"x"}',
    '{"id":1.5,"cmd":"x"}',
    '{"id":-1,"cmd":"x"}',
    '{"id":0,"cmd":"x"}',
    '{"id":9007199254740992,"cmd":"x"}',
    '{"cmd":"x"}',
  ];
  for (const detail of details) document.dispatchEvent(new CustomEvent(NAMES.request, { detail }));
  await tick();
  assert.equal(posted.length, 0);
});

test('forged, repeated and malformed answers change nothing', async () => {
  const { api, document } = setup();
  const answer = (detail) => document.dispatchEvent(new CustomEvent(NAMES.response, { detail }));
  // None of these may throw or settle anything.
  for (const detail of [{ id: 1 }, 'not json', 'null', '42', JSON.stringify({ id: 999, ok: true, value: 1 })]) {
    answer(detail);
  }
  const value = await api.invoke('notify');
  const id = 1;
  answer(JSON.stringify({ id, ok: false, error: 'late' }));
  assert.deepEqual(value, { cmd: 'notify', args: {} });
});

test('events reach the listeners of their name, with the payload parsed', async () => {
  const { api, deliver, posted } = setup();
  const got = { a: [], b: [], other: [] };
  await api.listen('vemra:a', (e) => got.a.push(e));
  await api.listen('vemra:a', (e) => got.b.push(e.payload));
  await api.listen('vemra:other', (e) => got.other.push(e));
  const listenCall = JSON.parse(posted[0].call);
  assert.equal(listenCall.cmd, 'event.listen');
  assert.equal(listenCall.args.event, 'vemra:a');
  assert.equal(typeof listenCall.args.handler, 'number');

  deliver('vemra:a', JSON.stringify({ text: '</script>"\'', n: [1, 2] }));
  assert.equal(got.a.length, 1);
  assert.deepEqual(got.a[0], { event: 'vemra:a', id: listenCall.args.handler, payload: { text: '</script>"\'', n: [1, 2] } });
  assert.deepEqual(got.b, [{ text: '</script>"\'', n: [1, 2] }]);
  assert.equal(got.other.length, 0);

  // Not text, or not JSON: nothing is delivered.
  deliver('vemra:a', { text: 1 });
  deliver(7, '1');
  deliver('vemra:a', '{broken');
  assert.equal(got.a.length, 1);
});

test('unlisten stops delivery and tells native code', async () => {
  const { api, deliver, posted } = setup();
  const got = [];
  const unlisten = await api.listen('vemra:x', (e) => got.push(e.payload));
  deliver('vemra:x', '1');
  unlisten();
  unlisten();  // a second call does nothing more
  deliver('vemra:x', '2');
  await tick();
  assert.deepEqual(got, [1]);
  const calls = posted.map((m) => JSON.parse(m.call));
  const unlistens = calls.filter((c) => c.cmd === 'event.unlisten');
  assert.equal(unlistens.length, 1);
  assert.deepEqual(unlistens[0].args, { event: 'vemra:x', eventId: calls[0].args.handler });
});

test('a refused listen rejects and its handler never runs', async () => {
  const { api, deliver } = setup();
  const got = [];
  const outcome = await settle(api.listen('refused', (e) => got.push(e)));
  assert.deepEqual(outcome, { rejected: 'Command event.listen not allowed by ACL' });
  deliver('refused', '1');
  assert.equal(got.length, 0);
  assert.deepEqual(await settle(api.listen('vemra:x', 'not a function')), { rejected: 'listen needs a handler function' });
});

test('a listener that throws does not keep the others from their event', async () => {
  const { api, deliver, thrown } = setup();
  const got = [];
  await api.listen('vemra:x', () => {
    throw new Error('listener bug');
  });
  await api.listen('vemra:x', (e) => got.push(e.payload));
  deliver('vemra:x', '"ok"');
  assert.deepEqual(got, ['ok']);
  assert.equal(thrown.length, 1);
  assert.equal(thrown[0].message, 'listener bug');
});

test('every call names its document; another document\'s delivery is dropped', async () => {
  const first = setup();
  const second = setup();
  const got = [];
  await first.api.listen('vemra:x', (e) => got.push(e.payload));
  await first.api.invoke('notify');
  await second.api.invoke('notify');
  const doc = first.documentId();
  assert.match(doc, /^[0-9a-f]{32}$/);
  assert.ok(first.posted.every((m) => m.doc === doc));
  assert.notEqual(second.documentId(), doc);

  for (const other of [second.documentId(), undefined, '', doc.toUpperCase(), 'x']) {
    first.deliverTo(other, 'vemra:x', '"stale"');
  }
  assert.deepEqual(got, []);
  assert.deepEqual(first.visibleToPage.filter((t) => t.includes('stale')), []);
  first.deliverTo(doc, 'vemra:x', '"mine"');
  assert.deepEqual(got, ['mine']);
});
