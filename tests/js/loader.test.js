// The loader page (shell/index.html, loader.css, loader.js): the markup and styles as shipped, and
// the probe cycle run against a DOM built from the real markup, a fake page bridge and a fake clock.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const SHELL = path.join(__dirname, '..', '..', 'shell');
const { startLoader } = require(path.join(SHELL, 'loader.js'));
const HTML = fs.readFileSync(path.join(SHELL, 'index.html'), 'utf8');
const CSS = fs.readFileSync(path.join(SHELL, 'loader.css'), 'utf8');

const ORIGIN = 'https://app.example/';
const RETRY_DELAY_MS = 15000;
const OFFLINE_SCREEN = [
  "You're offline",
  "Vemra needs an internet connection. We'll reconnect automatically.",
  'Retry',
];
const TROUBLE_SCREEN = [
  'Vemra is having trouble',
  "We couldn't reach Vemra. This is usually temporary.",
  'Retry',
];

const markup = require('./markup.js');

const { parseTags } = markup;

function mainChildren(html) {
  const body = /<main[^>]*>([\s\S]*?)<\/main>/.exec(html);
  assert.ok(body, 'index.html has a main element');
  return parseTags(body[1]);
}

const CSS_RULES = markup.parseCss(CSS);
const declarationsFor = (selector, rules = CSS_RULES) => markup.declarationsFor(selector, rules);

// The states whose data-show elements loader.css reveals.
const REVEALED_STATES = ['loading', 'offline', 'trouble'].filter(
  (state) => declarationsFor(`#loader[data-state="${state}"] [data-show~="${state}"]`).display === 'revert',
);

// --- Fake page: elements from the real markup, a bridge whose answers the test gives, a clock. ---

class FakeElement extends EventTarget {
  constructor({ tag, attributes, text }) {
    super();
    this.tag = tag;
    this.attributes = { ...attributes };
    this.text = text;
  }
  getAttribute(name) {
    return Object.hasOwn(this.attributes, name) ? this.attributes[name] : null;
  }
  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }
  click() {
    this.dispatchEvent(new Event('click'));
  }
}

function fakeClock() {
  let now = 0;
  let nextId = 1;
  const timers = new Map();
  return {
    setTimeout(fn, ms) {
      const id = nextId++;
      timers.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    // Delays left on the pending timers.
    pending() {
      return [...timers.values()].map((t) => t.at - now);
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
  };
}

// Lets the page's promise callbacks run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// bridge: 'fake' for one the test answers, null for none, or an object to install as is.
function openPage({ onLine = false, bridge = 'fake', search = '' } = {}) {
  const clock = fakeClock();
  const [loaderTag] = parseTags(HTML).filter((t) => t.tag === 'main');
  const loader = new FakeElement(loaderTag);
  const children = mainChildren(HTML).map((t) => new FakeElement(t));
  const byId = new Map([[loader.getAttribute('id'), loader]]);
  for (const child of children) if (child.getAttribute('id')) byId.set(child.getAttribute('id'), child);

  const calls = [];
  const navigations = [];
  const win = new EventTarget();
  Object.assign(win, {
    document: { getElementById: (id) => byId.get(id) || null },
    navigator: { onLine },
    location: {
      search,
      // Throws on text that is no URL, as the real one does.
      replace: (url) => navigations.push({ how: 'replace', url: new URL(url).href }),
      assign: (url) => navigations.push({ how: 'assign', url }),
    },
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
  });
  if (bridge === 'fake') {
    win.__VEMRA__ = {
      invoke(command, args) {
        return new Promise((resolve, reject) => calls.push({ command, args, resolve, reject }));
      },
    };
  } else if (bridge !== null) {
    win.__VEMRA__ = bridge;
  }

  startLoader(win);
  return {
    win,
    clock,
    calls,
    navigations,
    state: () => loader.getAttribute('data-state'),
    retry: () => byId.get('retry').click(),
    online: () => win.dispatchEvent(new Event('online')),
    // What the page shows: the elements' texts, the icon as "[icon]", in document order.
    visible: () =>
      children
        .filter((el) => {
          const show = el.getAttribute('data-show');
          if (show === null) return true;
          const state = loader.getAttribute('data-state');
          return show.split(/\s+/).includes(state) && REVEALED_STATES.includes(state);
        })
        .map((el) => (el.tag === 'img' ? '[icon]' : el.text)),
    async answer(index, value) {
      calls[index].resolve(value);
      await settle();
    },
    async refuse(index, error) {
      calls[index].reject(error);
      await settle();
    },
  };
}

// --- Markup and styles ---

test('index.html: head, the main element and its children as listed, the classic script last', () => {
  const tags = parseTags(HTML);
  assert.match(HTML, /^<!DOCTYPE html>/i);
  assert.deepEqual(tags.find((t) => t.tag === 'html').attributes, { lang: 'en' });
  const metas = tags.filter((t) => t.tag === 'meta').map((t) => t.attributes);
  assert.deepEqual(metas, [{ charset: 'utf-8' }, { name: 'viewport', content: 'width=device-width, initial-scale=1' }]);
  assert.equal(tags.find((t) => t.tag === 'title').text, 'Vemra');
  assert.deepEqual(tags.filter((t) => t.tag === 'link').map((t) => t.attributes), [{ rel: 'stylesheet', href: 'loader.css' }]);

  const bodyTags = parseTags(HTML.slice(HTML.indexOf('<body')));
  assert.deepEqual(
    bodyTags.map((t) => t.tag),
    ['body', 'main', 'img', 'h1', 'h1', 'p', 'p', 'button', 'script'],
  );
  assert.deepEqual(bodyTags.find((t) => t.tag === 'main').attributes, { id: 'loader', 'data-state': 'loading' });
  assert.deepEqual(
    mainChildren(HTML).map(({ tag, attributes, text }) => ({ tag, attributes, text })),
    [
      { tag: 'img', attributes: { src: 'vemra-icon.png', alt: '', width: '48', height: '48' }, text: '' },
      { tag: 'h1', attributes: { 'data-show': 'offline' }, text: OFFLINE_SCREEN[0] },
      { tag: 'h1', attributes: { 'data-show': 'trouble' }, text: TROUBLE_SCREEN[0] },
      { tag: 'p', attributes: { 'data-show': 'offline' }, text: OFFLINE_SCREEN[1] },
      { tag: 'p', attributes: { 'data-show': 'trouble' }, text: TROUBLE_SCREEN[1] },
      { tag: 'button', attributes: { id: 'retry', type: 'button', 'data-show': 'offline trouble' }, text: 'Retry' },
    ],
  );
  // Neither deferred nor a module: it runs when the parser reaches it, after the markup.
  assert.deepEqual(bodyTags.at(-1).attributes, { src: 'loader.js' });
});

test('index.html: nothing the security policy would block (inline script or style, handler attributes)', () => {
  markup.assertNothingThePolicyBlocks(HTML);
});

test('loader.css: data-show elements hidden, revealed in their own state, icon pulsing while loading', () => {
  assert.equal(declarationsFor('[data-show]').display, 'none');
  // "loading" reveals nothing: the icon alone.
  assert.deepEqual(REVEALED_STATES, ['offline', 'trouble']);
  assert.equal(declarationsFor('#loader[data-state="loading"] img').animation, 'pulse 1.2s ease-in-out infinite');
  const animated = CSS_RULES.flatMap((r) => (r.selectors ? r.selectors.map((s) => [s, r.declarations]) : []))
    .filter(([, d]) => d.animation !== undefined || d['animation-name'] !== undefined)
    .map(([s]) => s);
  assert.deepEqual(animated, ['#loader[data-state="loading"] img'], 'only the loading state animates');

  const keyframes = CSS_RULES.filter((r) => r.at === '@keyframes pulse');
  assert.equal(keyframes.length, 1);
  assert.deepEqual(keyframes[0].rules.map((r) => [r.selectors, r.declarations]), [[['50%'], { opacity: '0.4' }]]);
});

test('loader.css: light and dark colours', () => {
  markup.assertColourPairs(CSS_RULES, {
    '--bg': ['#fff', '#18181a'],
    '--fg': ['#36363b', '#dedee2'],
    '--heading': ['#18181a', '#fafafa'],
    '--muted': ['#58585e', '#9d9ea4'],
    '--primary': ['#6d42cc', '#6d42cc'],
  });
});

// --- The probe cycle ---

test('first run: loading, the icon alone, one probe_web_app call without arguments', () => {
  const page = openPage();
  assert.equal(page.state(), 'loading');
  assert.deepEqual(page.visible(), ['[icon]']);
  assert.deepEqual(page.calls.map((c) => [c.command, c.args]), [['probe_web_app', undefined]]);
  assert.deepEqual(page.clock.pending(), []);
});

test('"ok" replaces the page with the origin, arms nothing and ends the cycle', async () => {
  const page = openPage();
  await page.answer(0, { status: 'ok', origin: ORIGIN });
  assert.deepEqual(page.navigations, [{ how: 'replace', url: ORIGIN }]);
  assert.deepEqual(page.clock.pending(), []);
  // The page may still be up until the web origin commits: nothing else may probe from it.
  page.online();
  page.retry();
  page.clock.advance(RETRY_DELAY_MS * 2);
  assert.equal(page.calls.length, 1);
});

test('answers that are not "ok": the screen, and one retry 15000 ms later', async (t) => {
  const cases = [
    { name: 'offline, no network', answer: { status: 'offline', origin: ORIGIN }, onLine: false, state: 'offline' },
    { name: 'offline, network up', answer: { status: 'offline', origin: ORIGIN }, onLine: true, state: 'trouble' },
    { name: 'trouble, no network', answer: { status: 'trouble', origin: ORIGIN }, onLine: false, state: 'trouble' },
    { name: 'trouble, network up', answer: { status: 'trouble', origin: ORIGIN }, onLine: true, state: 'trouble' },
    { name: 'rejected call', reject: 'Command probe_web_app not allowed by ACL', onLine: false, state: 'trouble' },
    { name: 'unknown status', answer: { status: 'maybe', origin: ORIGIN }, onLine: false, state: 'trouble' },
    { name: 'ok without origin', answer: { status: 'ok' }, onLine: false, state: 'trouble' },
    { name: 'ok with empty origin', answer: { status: 'ok', origin: '' }, onLine: false, state: 'trouble' },
    { name: 'ok with an origin that is no URL', answer: { status: 'ok', origin: 'no url' }, onLine: false, state: 'trouble' },
    { name: 'null answer', answer: null, onLine: false, state: 'trouble' },
    { name: 'bare text', answer: 'offline', onLine: false, state: 'trouble' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = openPage({ onLine: c.onLine });
      if (c.reject !== undefined) await page.refuse(0, c.reject);
      else await page.answer(0, c.answer);

      assert.equal(page.state(), c.state);
      assert.deepEqual(page.visible(), ['[icon]', ...(c.state === 'offline' ? OFFLINE_SCREEN : TROUBLE_SCREEN)]);
      assert.deepEqual(page.navigations, []);
      assert.deepEqual(page.clock.pending(), [RETRY_DELAY_MS]);

      page.clock.advance(RETRY_DELAY_MS - 1);
      assert.equal(page.calls.length, 1);
      page.clock.advance(1);
      assert.equal(page.calls.length, 2);
      assert.equal(page.state(), 'loading');
      assert.deepEqual(page.visible(), ['[icon]']);
      assert.deepEqual(page.clock.pending(), []);
    });
  }
});

test('no page bridge, or one that throws: trouble and a retry', async (t) => {
  const bridges = {
    missing: null,
    'invoke throws': {
      invoke() {
        throw new Error('bridge gone');
      },
    },
    'invoke is not a function': {},
  };
  for (const [name, bridge] of Object.entries(bridges)) {
    await t.test(name, async () => {
      const page = openPage({ bridge });
      await settle();
      assert.equal(page.state(), 'trouble');
      assert.deepEqual(page.visible(), ['[icon]', ...TROUBLE_SCREEN]);
      assert.deepEqual(page.clock.pending(), [RETRY_DELAY_MS]);
    });
  }
});

test('"Retry" and the "online" event cancel the pending retry and probe at once', async (t) => {
  for (const trigger of ['retry', 'online']) {
    await t.test(trigger, async () => {
      const page = openPage();
      await page.answer(0, { status: 'offline', origin: ORIGIN });
      page.clock.advance(5000);

      page[trigger]();
      assert.equal(page.calls.length, 2);
      assert.equal(page.state(), 'loading');
      assert.deepEqual(page.clock.pending(), [], 'the armed retry is cancelled');

      // The next automatic attempt counts from the end of this probe.
      page.clock.advance(3000);
      await page.answer(1, { status: 'trouble', origin: ORIGIN });
      assert.deepEqual(page.clock.pending(), [RETRY_DELAY_MS]);
      page.clock.advance(RETRY_DELAY_MS);
      assert.equal(page.calls.length, 3);
    });
  }
});

test('many failures in a row keep a single retry timer', async () => {
  const page = openPage();
  for (let i = 0; i < 25; i += 1) {
    if (i % 2) await page.refuse(i, 'no');
    else await page.answer(i, { status: 'offline', origin: ORIGIN });
    assert.deepEqual(page.clock.pending(), [RETRY_DELAY_MS]);
    page.clock.advance(RETRY_DELAY_MS);
    assert.equal(page.calls.length, i + 2);
  }
});

test('overlapping probes: the one that ends last sets the screen, one retry stays armed', async () => {
  const page = openPage({ onLine: false });
  page.online(); // a second probe while the first still waits
  assert.equal(page.calls.length, 2);

  await page.answer(1, { status: 'offline', origin: ORIGIN });
  assert.equal(page.state(), 'offline');
  page.clock.advance(4000);
  await page.answer(0, { status: 'trouble', origin: ORIGIN });
  assert.equal(page.state(), 'trouble');
  assert.deepEqual(page.clock.pending(), [RETRY_DELAY_MS]);

  page.clock.advance(RETRY_DELAY_MS);
  assert.equal(page.calls.length, 3);
});

test('overlapping probes: a failure that ends after "ok" changes nothing', async () => {
  const page = openPage();
  page.online();
  await page.answer(0, { status: 'offline', origin: ORIGIN });
  await page.answer(1, { status: 'ok', origin: ORIGIN });
  assert.deepEqual(page.navigations, [{ how: 'replace', url: ORIGIN }]);
  assert.deepEqual(page.clock.pending(), [], 'the retry armed by the first probe is cancelled');

  const late = openPage();
  late.online();
  late.online();
  await late.answer(1, { status: 'ok', origin: ORIGIN });
  await late.refuse(0, 'late');
  await late.answer(2, { status: 'offline', origin: ORIGIN });
  assert.equal(late.state(), 'loading');
  assert.deepEqual(late.clock.pending(), []);
  assert.equal(late.navigations.length, 1);
});

// --- Opened on the trouble screen, after the window stopped reloading a page that kept ending ---

test('"?screen=trouble": the trouble screen, no probe and no timer until "Retry"', async () => {
  const page = openPage({ search: '?screen=trouble', onLine: true });
  assert.equal(page.state(), 'trouble');
  assert.deepEqual(page.visible(), ['[icon]', ...TROUBLE_SCREEN]);
  assert.deepEqual(page.calls, []);
  assert.deepEqual(page.clock.pending(), []);
  // Neither time nor the network hands the window back to the page on their own.
  page.online();
  page.clock.advance(RETRY_DELAY_MS * 4);
  assert.deepEqual(page.calls, []);

  page.retry();
  assert.equal(page.calls.length, 1);
  assert.equal(page.state(), 'loading');
  // From "Retry" on, the usual cycle: a failed probe arms the retry, "online" probes at once.
  await page.answer(0, { status: 'trouble', origin: ORIGIN });
  assert.equal(page.state(), 'trouble');
  assert.deepEqual(page.clock.pending(), [RETRY_DELAY_MS]);
  page.online();
  assert.equal(page.calls.length, 2);
  await page.answer(1, { status: 'ok', origin: ORIGIN });
  assert.deepEqual(page.navigations, [{ how: 'replace', url: ORIGIN }]);
});

test('any other query starts with a probe, as without one', async (t) => {
  for (const search of ['', '?', '?screen=offline', '?screen=loading', '?screen=Trouble', '?other=trouble', '?screen']) {
    await t.test(JSON.stringify(search), () => {
      const page = openPage({ search });
      assert.equal(page.state(), 'loading');
      assert.equal(page.calls.length, 1);
    });
  }
});
