// Writes the CommonMark examples as JSON: [{markdown, html, section, number}, ...].
// The examples show tabs as "\u2192"; the written file has real tabs.
// On any failure it writes {"error": "..."} so that the test, not the build, reports it.
'use strict';
const fs = require('fs');
const path = require('path');
const outPath = process.argv[2];
const packageDir = path.join(__dirname, 'node_modules', 'commonmark-spec');
let out;
try {
  const tests = require(packageDir).tests;
  if (!Array.isArray(tests) || tests.length === 0) throw new Error('the package holds no examples');
  const tabs = (s) => s.replace(/\u2192/g, '\t');
  out = tests.map((t) => ({markdown: tabs(t.markdown), html: tabs(t.html), section: t.section, number: t.number}));
} catch (e) {
  out = {error: 'cannot load the CommonMark examples from ' + packageDir + ': ' + e.message};
}
fs.writeFileSync(outPath, JSON.stringify(out));
