#!/usr/bin/env node
// Node's URL parser over the same work as bench/url_parse.cpp: every WPT URL test input,
// against its base string when it has one, per pass.
//
//   node bench/url_parse_node.js [path/to/urltestdata.json] [seconds per measurement]
'use strict';
const fs = require('fs');
const path = require('path');

const dataPath = process.argv[2] ||
    path.join(__dirname, '..', 'tests', 'data', 'wpt-url', 'urltestdata.json');
const seconds = Number(process.argv[3] || 3);
const cases = JSON.parse(fs.readFileSync(dataPath, 'utf8'))
    .filter((c) => typeof c === 'object')
    .map((c) => ({input: c.input, base: c.base === null ? undefined : c.base, failure: !!c.failure}));
const valid = cases.filter((c) => !c.failure);

let sink = 0;

// `new URL` throws on failure; the exception is part of what the constructor costs.
function passConstructor(list) {
  for (const c of list) {
    try {
      sink += new URL(c.input, c.base).href.length;
    } catch {
      sink += 1;
    }
  }
}

// URL.parse returns null on failure, like our std::optional.
function passParse(list) {
  for (const c of list) {
    const url = URL.parse(c.input, c.base);
    sink += url === null ? 1 : url.href.length;
  }
}

function measure(name, pass, list) {
  for (let i = 0; i < 200; ++i) pass(list);  // warm up the JIT
  const limit = BigInt(Math.round(seconds * 1e9));
  const start = process.hrtime.bigint();
  let passes = 0;
  let elapsed = 0n;
  do {
    for (let i = 0; i < 20; ++i) pass(list);
    passes += 20;
    elapsed = process.hrtime.bigint() - start;
  } while (elapsed < limit);
  const usPerPass = Number(elapsed) / 1e3 / passes;
  const nsPerUrl = Number(elapsed) / passes / list.length;
  console.log(`${name.padEnd(34)} ${usPerPass.toFixed(1).padStart(8)} us/pass ` +
              `${nsPerUrl.toFixed(1).padStart(7)} ns/url  (${list.length} urls, ${passes} passes)`);
}

console.log(`node ${process.version}, ada ${process.versions.ada}`);
measure('new URL(input, base).href, all', passConstructor, cases);
measure('URL.parse(input, base).href, all', passParse, cases);
measure('URL.parse(input, base).href, valid', passParse, valid);
if (sink === 42) console.log('');  // keep the work observable
