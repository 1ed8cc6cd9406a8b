// The page bridge, in two halves that run in two script worlds of the top frame only.
//
// installPage() runs in the page's own world and defines the frozen window.__VEMRA__.
// installIsolated() runs in an isolated world of ours, the only world in which the native
// message handler exists, so neither page scripts nor iframes can post to it. The halves share
// the DOM but no JavaScript objects: they talk through two DOM events on the document, named
// at random per process, whose detail is JSON text (a string crosses worlds as it is).
// The invoke key is known to the isolated half only.
// The isolated half names its document with a random id sent with every call; the native side
// keeps it with each listener it approves, and a delivery carrying another document's id is
// dropped, so a document that commits while an event is on its way never sees the previous
// document's events.
//
// The backend embeds this file and calls one of the two functions with its names, and with the
// text that rejects a call which ended without an answer (the backend's own); node's test runner
// loads it as a module.
'use strict';

// A call id as the page half numbers them: a safe integer from 1 up (the backend's rule too).
function isCallId(id) {
  return Number.isSafeInteger(id) && id >= 1;
}

// names: { request, response } (DOM event names), noAnswer.
function installPage(win, names) {
  // Taken now, before any page script runs, so a page that replaces globals later does not
  // change how the bridge talks.
  const doc = win.document;
  const apply = win.Reflect.apply;
  const dispatch = win.EventTarget.prototype.dispatchEvent;
  const addListener = win.EventTarget.prototype.addEventListener;
  const CustomEventCtor = win.CustomEvent;
  const PromiseCtor = win.Promise;
  const parse = win.JSON.parse;
  const stringify = win.JSON.stringify;
  const setTimeoutFn = win.setTimeout;
  const freeze = win.Object.freeze;
  const define = win.Object.defineProperty;
  const keys = win.Object.keys;

  const pending = Object.create(null); // call id -> { resolve, reject }
  const listeners = Object.create(null); // handler id -> { event, handler }
  let nextId = 1;

  function send(text) {
    apply(dispatch, doc, [new CustomEventCtor(names.request, { detail: text })]);
  }

  function invoke(command, args) {
    return new PromiseCtor((resolve, reject) => {
      const id = nextId++;
      let text;
      try {
        text = stringify({ id, cmd: command, args: args === undefined ? {} : args });
      } catch (error) {
        reject(String((error && error.message) || error));
        return;
      }
      pending[id] = { resolve, reject };
      send(text);
    });
  }

  function deliver(event, payloadText) {
    let payload;
    try {
      payload = parse(payloadText);
    } catch (_) {
      return;
    }
    for (const id of keys(listeners)) {
      const entry = listeners[id];
      if (entry === undefined || entry.event !== event) continue;
      try {
        entry.handler({ event, id: Number(id), payload });
      } catch (error) {
        // Reported like an error of any other event handler, without stopping the others.
        setTimeoutFn(() => {
          throw error;
        }, 0);
      }
    }
  }

  apply(addListener, doc, [
    names.response,
    (domEvent) => {
      const text = domEvent.detail;
      if (typeof text !== 'string') return;
      let message;
      try {
        message = parse(text);
      } catch (_) {
        return;
      }
      if (message === null || typeof message !== 'object') return;
      if (typeof message.event === 'string') {
        deliver(message.event, message.payload);
        return;
      }
      const call = pending[message.id];
      if (call === undefined) return;
      delete pending[message.id];
      if (message.ok === true) call.resolve(message.value);
      else call.reject(typeof message.error === 'string' ? message.error : names.noAnswer);
    },
  ]);

  function unlisten(event, id) {
    if (listeners[id] === undefined) return;
    delete listeners[id];
    invoke('event.unlisten', { event, eventId: id }).catch(() => {});
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return PromiseCtor.reject('listen needs a handler function');
    }
    const id = nextId++;
    // Registered before the answer, so an event sent right after the native side has
    // registered the listener is not lost on the way.
    listeners[id] = { event, handler };
    return invoke('event.listen', { event, handler: id }).then(
      () => () => unlisten(event, id),
      (error) => {
        delete listeners[id];
        throw error;
      },
    );
  }

  define(win, '__VEMRA__', {
    value: freeze({ invoke, listen }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
}

// 128 random bits as hex text.
function randomDocumentId(win) {
  const bytes = new win.Uint8Array(16);
  win.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// names: { request, response, handler, key, deliver }, noAnswer.
function installIsolated(win, names) {
  const doc = win.document;
  const messageHandler = win.webkit.messageHandlers[names.handler];
  const post = (message) => messageHandler.postMessage(message);
  const documentId = randomDocumentId(win);

  function answer(text) {
    doc.dispatchEvent(new win.CustomEvent(names.response, { detail: text }));
  }

  doc.addEventListener(names.request, (domEvent) => {
    const text = domEvent.detail;
    if (typeof text !== 'string') return;
    let id;
    try {
      id = JSON.parse(text).id;
    } catch (_) {
      return;
    }
    if (!isCallId(id)) return;
    let reply;
    try {
      reply = post({ key: names.key, id, doc: documentId, call: text });
    } catch (error) {
      answer(JSON.stringify({ id, ok: false, error: String((error && error.message) || error) }));
      return;
    }
    Promise.resolve(reply).then(
      (replyText) => {
        if (typeof replyText === 'string') answer(replyText);
        else answer(JSON.stringify({ id, ok: false, error: names.noAnswer }));
      },
      (error) => answer(JSON.stringify({ id, ok: false, error: String((error && error.message) || error) })),
    );
  });

  // Called by the backend in this world to deliver an event to the document whose listener it
  // approved; the payload stays JSON text until the page half parses it.
  win[names.deliver] = (event, payloadText, documentFor) => {
    if (documentFor !== documentId) return;
    if (typeof event !== 'string' || typeof payloadText !== 'string') return;
    answer(JSON.stringify({ event, payload: payloadText }));
  };
}

if (typeof module === 'object' && module !== null) {
  module.exports = { installPage, installIsolated };
}
