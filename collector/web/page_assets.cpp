/*
 * Holds the browser's half of the page as three constant texts that refer to each other by name.
 * The HTML gives the frame with places marked by ids, the style dresses it, and the script fills
 * the places from /live.json and /days.json. An id, class or JSON key changed in one of them must
 * be changed in the others and in the code that makes the JSON. Each text is a raw string literal,
 * so backslashes reach the browser as written, and a closing bracket directly followed by a double
 * quote would end it early.
 */
#include "collector/web/page_assets.h"

// The dashes and the ellipsis stand until the first answer is in. The script looks its ids up
// without checking that they exist, so a removed id makes the update throw halfway and the rest of
// it is lost. The script element comes last in the body because the script runs at once and needs
// the elements above it.
const char* const PA_INDEX_HTML = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tarvex: the day</title>
<link rel="stylesheet" href="/page.css">
</head>
<body>
<header>
<h1>Tarvex collector</h1>
<p id="status" class="status">&hellip;</p>
</header>
<main>
<section>
<h2>Now</h2>
<dl class="figures">
<div><dt>Terminals connected</dt><dd id="terminals">&ndash;</dd></div>
<div><dt>Rows today</dt><dd id="rows-today">&ndash;</dd></div>
<div><dt>Last scan</dt><dd id="last-row">&ndash;</dd></div>
<div><dt>Collector</dt><dd id="listening">&ndash;</dd></div>
</dl>
</section>
<section>
<h2>Terminals</h2>
<table>
<thead><tr><th>Address</th><th>Rows since it connected</th><th>Last scan</th></tr></thead>
<tbody id="terminal-rows"></tbody>
</table>
</section>
<section>
<h2>Last rows of <span id="table-name"></span></h2>
<p id="rows-error" class="error" hidden></p>
<div class="scroll"><table>
<thead id="row-head"></thead>
<tbody id="row-body"></tbody>
</table></div>
</section>
<section>
<h2>Downloads</h2>
<p><a id="workbook" href="/workbook.xlsx">Today's workbook</a> (as last written)</p>
<p>CSV of a day (a cell that a spreadsheet would run as a formula starts with '):</p>
<ul id="days"></ul>
</section>
</main>
<footer><span id="updated"></span></footer>
<script src="/page.js"></script>
</body>
</html>
)";

// Cells keep their spaces (white-space: pre), so padded texts show as they are; the scroll box
// takes the width this costs. tabular-nums gives digits one width, so the large figures do not
// shift as they count up.
const char* const PA_STYLE_CSS = R"(body { font-family: sans-serif; margin: 0; color: #1d2733; background: #f4f6f8; }
header { background: #24425e; color: #fff; padding: 0.8em 1.2em; }
h1 { font-size: 1.3em; margin: 0; }
.status { margin: 0.3em 0 0; font-size: 1.1em; }
main { padding: 0.5em 1.2em; }
section { background: #fff; border-radius: 6px; padding: 0.6em 1em; margin: 0.8em 0; }
h2 { font-size: 1.05em; margin: 0.2em 0 0.5em; }
.figures { display: flex; flex-wrap: wrap; gap: 1.5em; margin: 0; }
.figures dt { font-size: 0.85em; color: #5b6b7b; }
.figures dd { margin: 0; font-size: 1.6em; font-variant-numeric: tabular-nums; }
table { border-collapse: collapse; font-size: 0.9em; }
th, td { text-align: left; padding: 0.2em 0.7em; border-bottom: 1px solid #e1e6eb; white-space: pre; }
td { font-family: monospace; }
.scroll { overflow-x: auto; }
.error { color: #a01818; }
.stale { color: #a01818; }
footer { padding: 0 1.2em 1em; font-size: 0.8em; color: #5b6b7b; }
)";

// The marker @POLL_MS@ must become a number before the script is served; as it stands it is not
// JavaScript. poll sets its timer after the answer or failure, so its requests do not overlap, and
// a failed fetch keeps the old figures and marks them stale. Values enter through textContent, so
// markup in a scanned text stays text. The answer's last row is laid out on top. With terminals
// 512 and 500 listed, an extra line says "and 12 more". listDays shows 20240303 as 2024-03-03, and
// sets its next round even after a failure.
const char* const PA_SCRIPT_JS = R"('use strict';
const kPollMs = @POLL_MS@;
let polls = 0;

function text(id, value) {
  document.getElementById(id).textContent = value;
}

function cells(row, values, tag) {
  for (const value of values) {
    const cell = document.createElement(tag);
    cell.textContent = value;
    row.appendChild(cell);
  }
}

function show(live) {
  text('status', live.status);
  text('terminals', live.listening ? String(live.terminals) : '0');
  text('rows-today', Number(live.rowsToday).toLocaleString('en-US'));
  text('last-row', live.lastRow || '\u2013');
  text('listening', live.listening ? 'listening' : 'stopped');
  text('table-name', live.table);
  const terminals = document.getElementById('terminal-rows');
  terminals.replaceChildren();
  for (const t of live.connected) {
    const row = document.createElement('tr');
    cells(row, [t.address, String(t.rows), t.last || '\u2013'], 'td');
    terminals.appendChild(row);
  }
  if (live.connected.length === 0) {
    const row = document.createElement('tr');
    cells(row, ['none connected', '', ''], 'td');
    terminals.appendChild(row);
  }
  if (live.terminals > live.connected.length) {
    const row = document.createElement('tr');
    cells(row, ['and ' + (live.terminals - live.connected.length) + ' more', '', ''], 'td');
    terminals.appendChild(row);
  }
  const head = document.getElementById('row-head');
  head.replaceChildren();
  const headRow = document.createElement('tr');
  cells(headRow, live.columns, 'th');
  head.appendChild(headRow);
  const body = document.getElementById('row-body');
  body.replaceChildren();
  for (let i = live.rows.length - 1; i >= 0; --i) {
    const row = document.createElement('tr');
    cells(row, live.rows[i], 'td');
    body.appendChild(row);
  }
  const error = document.getElementById('rows-error');
  error.hidden = !live.rowsError;
  error.textContent = live.rowsError ? 'The rows cannot be read: ' + live.rowsError : '';
  document.getElementById('updated').classList.remove('stale');
  text('updated', 'brought up to date at ' + new Date().toLocaleTimeString('en-GB'));
}

async function poll() {
  try {
    const answer = await fetch('/live.json', {cache: 'no-store'});
    if (answer.ok) {
      show(await answer.json());
      document.body.dataset.polls = String(++polls);
    } else {
      throw new Error('answer ' + answer.status);
    }
  } catch (failure) {
    const updated = document.getElementById('updated');
    updated.classList.add('stale');
    updated.textContent = 'the collector does not answer (' + failure.message + '); trying again';
  }
  setTimeout(poll, kPollMs);
}

async function listDays() {
  try {
    const answer = await fetch('/days.json', {cache: 'no-store'});
    const days = (await answer.json()).days;
    const list = document.getElementById('days');
    list.replaceChildren();
    for (const day of days.slice().reverse()) {
      const item = document.createElement('li');
      const link = document.createElement('a');
      link.href = '/day/' + day + '.csv';
      link.textContent = day.slice(0, 4) + '-' + day.slice(4, 6) + '-' + day.slice(6, 8);
      link.className = 'day-csv';
      item.appendChild(link);
      list.appendChild(item);
    }
  } catch (failure) {
    // the next round lists them
  }
  setTimeout(listDays, 60000);
}

poll();
listDays();
)";
