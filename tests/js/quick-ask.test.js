// The Quick Ask page (shell/quick-ask.html, quick-ask.css, quick-ask.js, quick-ask-logic.js): the
// rules of the logic module as tables, the markup and styles as shipped, and the page script run
// against fake elements, a fake page bridge and a fake layout of the text field.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const SHELL = path.join(__dirname, '..', '..', 'shell');
const HTML = fs.readFileSync(path.join(SHELL, 'quick-ask.html'), 'utf8');
const CSS = fs.readFileSync(path.join(SHELL, 'quick-ask.css'), 'utf8');

// The page's scripts are ES modules named .js, and shell/ holds only what the app embeds (no
// package.json), so a copy beside a package.json of type "module" is what node imports.
const MODULE_DIR = fs.mkdtempSync(path.join(os.tmpdir(), 'quick-ask-test-'));
fs.writeFileSync(path.join(MODULE_DIR, 'package.json'), '{"type": "module"}\n');
for (const name of ['quick-ask.js', 'quick-ask-logic.js']) {
  fs.copyFileSync(path.join(SHELL, name), path.join(MODULE_DIR, name));
}
test.after(() => fs.rmSync(MODULE_DIR, { recursive: true, force: true }));
const modules = Promise.all([
  import(pathToFileURL(path.join(MODULE_DIR, 'quick-ask-logic.js')).href),
  import(pathToFileURL(path.join(MODULE_DIR, 'quick-ask.js')).href),
]).then(([logic, page]) => ({ ...logic, ...page }));

// Rejections the page leaves unhandled: a failed resize or hide must leave none.
const unhandled = [];
process.on('unhandledRejection', (reason) => unhandled.push(reason));

// --- The page's markup and style sheet as shipped. ---

const markup = require('./markup.js');

const { parseTags } = markup;
const CSS_RULES = markup.parseCss(CSS);
const declarationsFor = (selector, rules = CSS_RULES) => markup.declarationsFor(selector, rules);

// --- Fake page ---

const LINE = 24;
const PADDING = 2;

// A text field with the layout the style sheet gives it: 24 px lines (only explicit line breaks;
// the fake does not wrap) and 2 px padding above and below. Its scroll height covers the content,
// or the set height when that is taller, as a real field's does.
class FakeField extends EventTarget {
  constructor() {
    super();
    this.content = '';
    this.pageWrites = 0;
    this.style = { height: '' };
    this.focused = false;
    this.selection = null;
  }
  get value() {
    return this.content;
  }
  set value(text) {
    this.content = String(text);
    this.pageWrites += 1;
    this.selection = null;
  }
  get scrollHeight() {
    const contentHeight = this.content.split('\n').length * LINE + 2 * PADDING;
    const set = this.style.height === 'auto' ? NaN : parseFloat(this.style.height);
    return Number.isNaN(set) ? contentHeight : Math.max(contentHeight, set);
  }
  focus() {
    this.focused = true;
  }
  select() {
    this.selection = [0, this.content.length];
  }
  // What the user does: the content changes, then "input" fires.
  type(text) {
    this.content = text;
    this.dispatchEvent(new Event('input'));
  }
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

const BUTTON_ATTRIBUTES = parseTags(HTML).find((t) => t.tag === 'button').attributes;

// bridge: 'fake' for one whose answers the test gives, null for none, or an object to install as is.
async function openPage({ bridge = 'fake' } = {}) {
  const { startQuickAsk } = await modules;
  const form = new EventTarget();
  const field = new FakeField();
  const send = { disabled: Object.hasOwn(BUTTON_ATTRIBUTES, 'disabled') };
  const byId = new Map([['bar', form], ['prompt', field], ['send', send]]);
  const calls = [];
  const win = new EventTarget();
  win.document = { getElementById: (id) => byId.get(id) || null };
  if (bridge === 'fake') {
    win.__VEMRA__ = {
      invoke(command, args) {
        return new Promise((resolve, reject) => calls.push({ command, args, resolve, reject }));
      },
    };
  } else if (bridge !== null) {
    win.__VEMRA__ = bridge;
  }
  startQuickAsk(win);

  const dispatch = (target, type, fields = {}) => {
    const event = new Event(type, { cancelable: true });
    Object.assign(event, fields);
    target.dispatchEvent(event);
    return event;
  };
  return {
    win,
    form,
    field,
    send,
    calls,
    commands: () => calls.map((c) => [c.command, c.args]),
    heights: () => calls.filter((c) => c.command === 'quick_ask_resize').map((c) => c.args.height),
    key: (fields) => dispatch(field, 'keydown', { shiftKey: false, keyCode: 0, ...fields }),
    clickSend: () => dispatch(form, 'submit'),
    focusWindow: () => win.dispatchEvent(new Event('focus')),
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

// --- Logic module ---

test('MAX_CHARS and clampText: at most 4000 UTF-16 code units, never half a character', async () => {
  const { MAX_CHARS, clampText } = await modules;
  assert.equal(MAX_CHARS, 4000);
  const emoji = '\u{1F642}'; // two code units
  const cases = [
    { name: 'empty', text: '', expected: '' },
    { name: 'short', text: ' hi \n', expected: ' hi \n' },
    { name: 'exactly 4000', text: 'a'.repeat(4000), expected: 'a'.repeat(4000) },
    { name: '4001', text: 'a'.repeat(4001), expected: 'a'.repeat(4000) },
    { name: 'a paste of 5000', text: 'b'.repeat(4000) + 'c'.repeat(1000), expected: 'b'.repeat(4000) },
    { name: '2000 emoji are 4000 units', text: emoji.repeat(2000), expected: emoji.repeat(2000) },
    { name: '2001 emoji', text: emoji.repeat(2001), expected: emoji.repeat(2000) },
    { name: 'emoji straddling the limit', text: 'a' + emoji.repeat(2000), expected: 'a' + emoji.repeat(1999) },
  ];
  for (const c of cases) {
    assert.equal(clampText(c.text), c.expected, c.name);
    assert.ok(clampText(c.text).length <= MAX_CHARS, c.name);
  }
});

test('keyAction: the first matching row decides', async () => {
  const { keyAction } = await modules;
  const cases = [
    // Composition first: neither sends nor hides.
    { key: 'Enter', shiftKey: false, text: 'hi', isComposing: true, keyCode: 13, action: 'none' },
    { key: 'Enter', shiftKey: false, text: 'hi', isComposing: false, keyCode: 229, action: 'none' },
    { key: 'Escape', shiftKey: false, text: 'hi', isComposing: true, keyCode: 27, action: 'none' },
    { key: 'Escape', shiftKey: false, text: '', isComposing: false, keyCode: 229, action: 'none' },
    { key: 'Enter', shiftKey: true, text: 'hi', isComposing: true, keyCode: 13, action: 'none' },
    // Escape hides, whatever the text and shift.
    { key: 'Escape', shiftKey: false, text: 'keep me', keyCode: 27, action: 'hide' },
    { key: 'Escape', shiftKey: true, text: '', keyCode: 27, action: 'hide' },
    // Other keys are the field's.
    { key: 'a', shiftKey: false, text: 'hi', keyCode: 65, action: 'none' },
    { key: 'Tab', shiftKey: false, text: 'hi', keyCode: 9, action: 'none' },
    { key: 'enter', shiftKey: false, text: 'hi', keyCode: 13, action: 'none' },
    // Shift+Enter is a line break, even in a blank field.
    { key: 'Enter', shiftKey: true, text: 'hi', keyCode: 13, action: 'newline' },
    { key: 'Enter', shiftKey: true, text: '', keyCode: 13, action: 'newline' },
    // Enter sends text that is not blank; isComposing absent counts as false.
    { key: 'Enter', shiftKey: false, text: 'hi', keyCode: 13, action: 'submit' },
    { key: 'Enter', shiftKey: false, text: '  hi\n', keyCode: 13, action: 'submit' },
    { key: 'Enter', shiftKey: false, text: '\u200B', keyCode: 13, action: 'submit' }, // not White_Space
    { key: 'Enter', shiftKey: false, text: '', keyCode: 13, action: 'none' },
    { key: 'Enter', shiftKey: false, text: ' \n\t \r\n', keyCode: 13, action: 'none' },
    { key: 'Enter', shiftKey: false, text: '\u3000\u00A0\u0085\u2028', keyCode: 13, action: 'none' },
  ];
  for (const { action, ...press } of cases) {
    assert.equal(keyAction(press), action, JSON.stringify(press));
  }
});

test('heightFor: 64 for one line, 24 more per line, at most four lines', async () => {
  const { heightFor } = await modules;
  const cases = [
    [-3, 64], [0, 64], [1, 64], [2, 88], [3, 112], [4, 136], [5, 136], [7, 136], [1000, 136], [NaN, 64],
  ];
  for (const [lines, height] of cases) assert.equal(heightFor(lines), height, `${lines} lines`);
});

// --- Markup and styles ---

test('quick-ask.html: head, one form with mark, field and send button, the module script last', () => {
  assert.match(HTML, /^<!DOCTYPE html>/i);
  const tags = parseTags(HTML);
  assert.deepEqual(tags.find((t) => t.tag === 'html').attributes, { lang: 'en' });
  assert.deepEqual(tags.filter((t) => t.tag === 'meta').map((t) => t.attributes), [{ charset: 'utf-8' }]);
  assert.equal(tags.find((t) => t.tag === 'title').text, 'Ask Mirl');
  assert.deepEqual(tags.filter((t) => t.tag === 'link').map((t) => t.attributes), [{ rel: 'stylesheet', href: 'quick-ask.css' }]);

  const body = parseTags(HTML.slice(HTML.indexOf('<body')));
  assert.deepEqual(body.map((t) => t.tag), ['body', 'form', 'svg', 'path', 'textarea', 'button', 'svg', 'path', 'script']);
  assert.ok(HTML.indexOf('</form>') < HTML.indexOf('<script'), 'the script comes after the form');
  const [, form, mark, markPath, field, button, arrow, arrowPath, script] = body;
  assert.deepEqual(form.attributes, { id: 'bar', autocomplete: 'off' });
  assert.deepEqual(mark.attributes, { class: 'mark', viewBox: '0 0 43 43', 'aria-hidden': 'true' });
  assert.deepEqual(Object.keys(markPath.attributes), ['d']);
  assert.deepEqual(field.attributes, {
    id: 'prompt', rows: '1', placeholder: 'Ask Mirl anything\u2026', 'aria-label': 'Ask Mirl',
  });
  assert.equal(field.text, '');
  assert.deepEqual(button.attributes, { id: 'send', type: 'submit', 'aria-label': 'Send to Mirl', disabled: '' });
  assert.equal(button.text, '', 'icon only');
  assert.deepEqual(arrow.attributes, {
    viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', 'stroke-width': '2.2',
    'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true',
  });
  assert.deepEqual(arrowPath.attributes, { d: 'M12 19V5M5 12l7-7 7 7' });
  assert.deepEqual(script.attributes, { type: 'module', src: 'quick-ask.js' });
});

test('quick-ask.html: the mark is one path of sixteen rays inside its 43 x 43 box', () => {
  const d = parseTags(HTML).find((t) => t.tag === 'path').attributes.d;
  assert.equal((d.match(/M/g) || []).length, 1, 'one outline');
  const points = [...d.matchAll(/(-?[\d.]+)[ ,](-?[\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
  for (const [x, y] of points) assert.ok(x >= 0 && x <= 43 && y >= 0 && y <= 43, `${x},${y} in the box`);
  const radius = ([x, y]) => Math.hypot(x - 21.5, y - 21.5);
  const outer = Math.max(...points.map(radius));
  const tips = points.filter((p) => radius(p) > outer - 0.5);
  assert.equal(tips.length, 16);
});

test('quick-ask.html: nothing the security policy would block (inline script or style, handler attributes)', () => {
  assert.equal(markup.assertNothingThePolicyBlocks(HTML), 1);
});

test('quick-ask.css: light and dark colours', () => {
  markup.assertColourPairs(CSS_RULES, {
    '--bg': ['#ffffff', '#18181a'],
    '--fg': ['#36363b', '#dedee2'],
    '--muted': ['#9d9ea4', '#797980'],
    '--border': ['#dedee2', '#36363b'],
    '--primary': ['#6d42cc', '#6d42cc'],
  });
});

// The page's height arithmetic relies on the 24 px line, the 2 px padding and the 96 px limit here.
test('quick-ask.css: transparent page, the bar, the field and the send button', () => {
  const cases = [
    { selector: '*', expected: { 'box-sizing': 'border-box' } },
    { selector: 'html', expected: { margin: '0', overflow: 'hidden', background: 'transparent' } },
    { selector: 'body', expected: { margin: '0', overflow: 'hidden', background: 'transparent' } },
    {
      selector: 'body',
      expected: {
        'font-family': '-apple-system, BlinkMacSystemFont, "Segoe UI", Inter, sans-serif',
        'font-size': '15px',
        'line-height': '24px',
      },
    },
    {
      selector: '#bar',
      expected: {
        height: '100%', display: 'flex', 'align-items': 'flex-start', gap: '12px',
        padding: '18px 14px 18px 18px', background: 'var(--bg)', border: '1px solid var(--border)',
        'border-radius': '16px',
      },
    },
    { selector: '.mark', expected: { width: '22px', height: '22px', 'margin-top': '3px', flex: 'none', fill: 'var(--primary)' } },
    {
      selector: '#prompt',
      expected: {
        'min-width': '0', 'max-height': '96px', padding: '2px 0', border: 'none', outline: 'none',
        resize: 'none', 'overflow-y': 'auto', background: 'transparent', color: 'var(--fg)', font: 'inherit',
      },
    },
    { selector: '#prompt::placeholder', expected: { color: 'var(--muted)' } },
    {
      selector: '#send',
      expected: {
        width: '28px', height: '28px', 'border-radius': '50%', border: 'none', background: 'var(--primary)',
        color: '#fff', cursor: 'pointer',
      },
    },
    { selector: '#send svg', expected: { width: '16px', height: '16px' } },
    { selector: '#send:disabled', expected: { opacity: '0.4', cursor: 'default' } },
  ];
  for (const { selector, expected } of cases) {
    const found = declarationsFor(selector);
    for (const [property, value] of Object.entries(expected)) {
      assert.equal(found[property], value, `${selector} { ${property} }`);
    }
  }
});

// --- The page script ---

test('at load: one resize to 64, the send button disabled, nothing else called', async () => {
  const page = await openPage();
  assert.deepEqual(page.commands(), [['quick_ask_resize', { height: 64 }]]);
  assert.equal(page.send.disabled, true);
  assert.equal(page.field.value, '');
  assert.equal(page.field.style.height, '28px');
  assert.equal(page.field.pageWrites, 0);
});

test('typing: the button follows blankness, the field and the window follow the lines', async () => {
  const cases = [
    { name: 'one word', text: 'hi', disabled: false, field: 28, window: 64 },
    { name: 'two lines', text: 'a\nb', disabled: false, field: 52, window: 88 },
    { name: 'three lines', text: 'a\nb\nc', disabled: false, field: 76, window: 112 },
    { name: 'four lines: the field stops at 96', text: 'a\nb\nc\nd', disabled: false, field: 96, window: 136 },
    { name: 'seven lines', text: '1\n2\n3\n4\n5\n6\n7', disabled: false, field: 96, window: 136 },
    { name: 'spaces only', text: '   ', disabled: true, field: 28, window: 64 },
    { name: 'spaces and line breaks only', text: ' \n\t\n ', disabled: true, field: 76, window: 112 },
    { name: 'text after blank lines', text: '\n\n x', disabled: false, field: 76, window: 112 },
  ];
  for (const c of cases) {
    const page = await openPage();
    page.field.type(c.text);
    assert.equal(page.send.disabled, c.disabled, c.name);
    assert.equal(page.field.style.height, `${c.field}px`, c.name);
    assert.deepEqual(page.heights(), [64, c.window], c.name);
    assert.equal(page.field.value, c.text, c.name);
    assert.equal(page.field.pageWrites, 0, `${c.name}: text within the limit is not written back`);
  }
});

test('deleting lines shrinks the field and the window again', async () => {
  const page = await openPage();
  for (const text of ['a\nb\nc\nd\ne', 'a\nb\nc', 'a', '']) page.field.type(text);
  assert.deepEqual(page.heights(), [64, 136, 112, 64, 64]);
  assert.equal(page.field.style.height, '28px');
  assert.equal(page.send.disabled, true);
});

test('a paste beyond 4000 code units is cut to the first 4000 at once', async () => {
  const page = await openPage();
  const emoji = '\u{1F600}';
  page.field.type('x'.repeat(4000) + 'y'.repeat(1000));
  assert.equal(page.field.value, 'x'.repeat(4000));
  assert.equal(page.field.pageWrites, 1);
  assert.equal(page.send.disabled, false);

  page.field.type(emoji.repeat(2500));
  assert.equal(page.field.value, emoji.repeat(2000));
  assert.equal(page.heights().length, 3, 'each input still resizes');
});

test('Enter with text sends the untrimmed text; success empties the field and shrinks the window', async () => {
  const page = await openPage();
  page.field.type('  what is due today?\nand tomorrow  ');
  const enter = page.key({ key: 'Enter', keyCode: 13 });
  assert.equal(enter.defaultPrevented, true, 'no line break');
  assert.deepEqual(page.calls.at(-1).command, 'quick_ask_submit');
  assert.deepEqual(page.calls.at(-1).args, { text: '  what is due today?\nand tomorrow  ' });
  assert.equal(page.field.value, '  what is due today?\nand tomorrow  ', 'kept until the answer');

  await page.answer(page.calls.length - 1, null);
  assert.equal(page.field.value, '');
  assert.equal(page.send.disabled, true);
  assert.equal(page.field.style.height, '28px');
  assert.deepEqual(page.heights(), [64, 88, 64]);
  assert.equal(page.calls.at(-1).command, 'quick_ask_resize');
});

test('a refused or failed submit keeps the text and changes nothing else', async (t) => {
  const refusals = {
    'refused by the native side': (page) => page.refuse(page.calls.length - 1, 'Type something to ask Mirl'),
    'too long on the native side': (page) => page.refuse(page.calls.length - 1, "That's too long for Quick Ask"),
  };
  for (const [name, refuse] of Object.entries(refusals)) {
    await t.test(name, async () => {
      const page = await openPage();
      page.field.type('question');
      page.key({ key: 'Enter', keyCode: 13 });
      const callsBefore = page.calls.length;
      await refuse(page);
      assert.equal(page.field.value, 'question');
      assert.equal(page.send.disabled, false);
      assert.equal(page.calls.length, callsBefore, 'no resize, no retry');
      assert.equal(page.field.pageWrites, 0);

      // The user can send again.
      page.clickSend();
      assert.deepEqual(page.calls.at(-1).args, { text: 'question' });
    });
  }
  const bridges = {
    'no page bridge': null,
    'invoke throws': { invoke() { throw new Error('bridge gone'); } },
    'invoke rejects': { invoke: () => Promise.reject(new Error('Not allowed')) },
  };
  for (const [name, bridge] of Object.entries(bridges)) {
    await t.test(name, async () => {
      const page = await openPage({ bridge });
      page.field.type('question');
      const enter = page.key({ key: 'Enter', keyCode: 13 });
      await settle();
      assert.equal(enter.defaultPrevented, true);
      assert.equal(page.field.value, 'question');
      assert.equal(page.send.disabled, false);
    });
  }
});

test('keys that neither send nor hide are left to the field', async () => {
  const presses = [
    { name: 'Shift+Enter', text: 'hi', key: 'Enter', shiftKey: true, keyCode: 13 },
    { name: 'Enter in a blank field', text: '', key: 'Enter', keyCode: 13 },
    { name: 'Enter in a field of spaces and line breaks', text: ' \n ', key: 'Enter', keyCode: 13 },
    { name: 'Enter while composing', text: 'hi', key: 'Enter', keyCode: 13, isComposing: true },
    { name: 'Enter taken by the input method', text: 'hi', key: 'Enter', keyCode: 229 },
    { name: 'Escape while composing', text: 'hi', key: 'Escape', keyCode: 27, isComposing: true },
    { name: 'Escape taken by the input method', text: 'hi', key: 'Process', keyCode: 229 },
    { name: 'a letter', text: 'hi', key: 'x', keyCode: 88 },
  ];
  for (const { name, text, ...press } of presses) {
    const page = await openPage();
    page.field.type(text);
    const callsBefore = page.calls.length;
    const event = page.key(press);
    assert.equal(event.defaultPrevented, false, name);
    assert.equal(page.calls.length, callsBefore, `${name}: nothing invoked`);
    assert.equal(page.field.value, text, name);
  }
});

test('Escape hides the bar and keeps the text, which is selected when the bar is focused again', async () => {
  const page = await openPage();
  page.field.type('half a question');
  const escape = page.key({ key: 'Escape', keyCode: 27 });
  assert.equal(escape.defaultPrevented, true);
  assert.deepEqual(page.commands().at(-1), ['quick_ask_hide', undefined]);
  await page.answer(page.calls.length - 1, null);
  assert.equal(page.field.value, 'half a question');
  assert.equal(page.field.focused, false);

  page.focusWindow();
  assert.equal(page.field.focused, true);
  assert.deepEqual(page.field.selection, [0, 'half a question'.length]);
});

test('the send button submits the form: default prevented, blank text sends nothing', async () => {
  const page = await openPage();
  const blank = page.clickSend();
  assert.equal(blank.defaultPrevented, true, 'the page is never reloaded');
  assert.deepEqual(page.commands(), [['quick_ask_resize', { height: 64 }]]);

  page.field.type(' hi ');
  const sent = page.clickSend();
  assert.equal(sent.defaultPrevented, true);
  assert.deepEqual(page.commands().at(-1), ['quick_ask_submit', { text: ' hi ' }]);
  await page.answer(page.calls.length - 1, null);
  assert.equal(page.field.value, '');
});

test('failed resizes and hides are ignored: no unhandled rejection, nothing on the page changes', async (t) => {
  const bridges = {
    'no page bridge': null,
    'invoke throws': { invoke() { throw new Error('bridge gone'); } },
    'invoke rejects': { invoke: () => Promise.reject(new Error('Could not resize')) },
  };
  for (const [name, bridge] of Object.entries(bridges)) {
    await t.test(name, async () => {
      unhandled.length = 0;
      const page = await openPage({ bridge });
      page.field.type('a\nb');
      page.key({ key: 'Escape', keyCode: 27 });
      await settle();
      await settle();
      assert.deepEqual(unhandled, []);
      assert.equal(page.field.value, 'a\nb');
      assert.equal(page.field.style.height, '52px');
      assert.equal(page.send.disabled, false);
    });
  }

  unhandled.length = 0;
  const page = await openPage();
  page.field.type('x');
  await page.refuse(0, 'Could not resize');
  await page.refuse(1, 'Not allowed');
  page.key({ key: 'Escape', keyCode: 27 });
  await page.refuse(2, 'Not allowed');
  assert.deepEqual(unhandled, []);
  assert.equal(page.field.value, 'x');
});
