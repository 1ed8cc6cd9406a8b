// Small readers for the built-in pages' own markup and style sheets, shared by their tests.
'use strict';

const assert = require('node:assert/strict');

// --- A small reader for our own markup: tags with quoted attributes, and the text inside them. ---

function parseAttributes(source) {
  const attributes = {};
  for (const match of source.matchAll(/([a-zA-Z-]+)(?:="([^"]*)")?/g)) {
    attributes[match[1]] = match[2] === undefined ? '' : match[2];
  }
  return attributes;
}

// Every start tag in document order, with the text up to the next tag.
function parseTags(html) {
  const tags = [];
  for (const match of html.matchAll(/<([a-zA-Z][a-zA-Z0-9]*)([^>]*)>([^<]*)/g)) {
    tags.push({ tag: match[1].toLowerCase(), attributes: parseAttributes(match[2]), text: match[3].trim() });
  }
  return tags;
}

// --- A small reader for our own style sheet: rules, one level of @-blocks. ---

function parseCss(css) {
  const rules = [];
  const source = css.replace(/\/\*[\s\S]*?\*\//g, '');
  let position = 0;
  const readBlock = (prelude, into) => {
    // position is just after "{"; reads declarations or nested rules up to the matching "}".
    const nested = [];
    let depth = 1;
    const start = position;
    while (depth > 0 && position < source.length) {
      if (source[position] === '{') depth += 1;
      if (source[position] === '}') depth -= 1;
      position += 1;
    }
    const inner = source.slice(start, position - 1);
    if (inner.includes('{')) {
      for (const match of inner.matchAll(/([^{}]+)\{([^{}]*)\}/g)) nested.push(rule(match[1], match[2]));
      into.push({ at: prelude.trim(), rules: nested });
    } else {
      into.push(rule(prelude, inner));
    }
  };
  const rule = (selector, body) => ({
    selectors: selector.split(',').map((s) => s.trim().replace(/\s+/g, ' ')),
    declarations: Object.fromEntries(
      body.split(';').map((d) => d.trim()).filter(Boolean).map((d) => {
        const colon = d.indexOf(':');
        return [d.slice(0, colon).trim(), d.slice(colon + 1).trim()];
      }),
    ),
  });
  while (position < source.length) {
    const open = source.indexOf('{', position);
    if (open < 0) break;
    const prelude = source.slice(position, open);
    position = open + 1;
    readBlock(prelude, rules);
  }
  return rules;
}

// The declarations of every rule that lists `selector`, later ones winning.
function declarationsFor(selector, rules) {
  const found = {};
  for (const r of rules) {
    if (r.selectors && r.selectors.includes(selector)) Object.assign(found, r.declarations);
  }
  return found;
}

// The page's colour variables as a light and a dark pair each: {name: [light, dark]}, the dark one
// taken from the dark colour-scheme block, or the light value when that block leaves it out. Also
// the root's color-scheme and whether there is a dark block at all.
function colourSets(rules) {
  const light = declarationsFor(':root', rules);
  const darkBlock = rules.find((r) => r.at === '@media (prefers-color-scheme: dark)');
  const dark = darkBlock ? declarationsFor(':root', darkBlock.rules) : {};
  const pairs = {};
  for (const [name, value] of Object.entries(light)) {
    if (name.startsWith('--')) pairs[name] = [value, dark[name] ?? value];
  }
  return { pairs, colorScheme: light['color-scheme'], hasDark: Boolean(darkBlock) };
}

// --- Checks both pages' tests make. ---

// Nothing in the page the security policy would block: no <style>, no style or handler
// attributes, and every script loaded from its own file. Returns the number of scripts.
function assertNothingThePolicyBlocks(html) {
  const tags = parseTags(html);
  assert.equal(tags.filter((t) => t.tag === 'style').length, 0);
  for (const t of tags) {
    assert.equal(t.attributes.style, undefined, `style attribute on <${t.tag}>`);
    for (const name of Object.keys(t.attributes)) assert.doesNotMatch(name, /^on/i, `<${t.tag} ${name}>`);
  }
  const scripts = [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)];
  for (const match of scripts) {
    assert.ok(parseAttributes(match[1]).src, 'script has a src');
    assert.equal(match[2].trim(), '', 'script has no inline text');
  }
  return scripts.length;
}

// The page follows the desktop's light or dark choice, and its colour variables are exactly
// `expected`: {name: [light, dark]}.
function assertColourPairs(rules, expected) {
  const colours = colourSets(rules);
  assert.ok(colours.hasDark, 'a dark colour set');
  assert.equal(colours.colorScheme, 'light dark');
  assert.deepEqual(colours.pairs, expected);
}

module.exports = {
  parseAttributes,
  parseTags,
  parseCss,
  declarationsFor,
  colourSets,
  assertNothingThePolicyBlocks,
  assertColourPairs,
};
